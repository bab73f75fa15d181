// OSC notes routed to a MIDI output: the route thread against a sink that
// records the instant of every message (the delivery times, the closing
// messages, the idle wakes as the kernel counts them, one thread after two
// switches, the cap on waiting messages), and the listener's routed
// branches end to end from oscsend and python3-liblo.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "osc/listener.hpp"
#include "osc/peers.hpp"
#include "osc/recording_sink.hpp"
#include "osc/route.hpp"
#include "osc/server.hpp"
#include "threads_named.hpp"

namespace {

namespace osc = orvane::osc;
namespace player = orvane::player;
namespace test = orvane::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::packed;

constexpr std::array<std::uint8_t, 3> kNoteOn60{0x90, 60, 100};
constexpr std::array<std::uint8_t, 3> kNoteOn62{0x90, 62, 100};

std::vector<std::uint32_t> bytes_of(const std::vector<test::SinkLog::Message>& got) {
  std::vector<std::uint32_t> out;
  for (const auto& m : got) out.push_back(m.bytes);
  return out;
}

// Waits until exactly `n` route threads run (they end by themselves).
bool route_threads_become(std::size_t n) {
  for (int i = 0; i < 400; ++i) {
    if (test::threads_named("osc route").size() == n) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(OscRoute, ALaterNoteWaitsWhileOneDueNowGoesFirst) {
  osc::LiveOut out;
  auto [sink, heard] = test::recording_sink();
  osc::route(out, std::move(sink));
  EXPECT_TRUE(out.routed.load());
  const auto start = Clock::now();
  out.send(start + 500ms, kNoteOn60);
  out.send(start, kNoteOn62);
  const auto got = heard->wait_for(2, 3s);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].bytes, packed(0x90, 62, 100));
  EXPECT_EQ(got[1].bytes, packed(0x90, 60, 100));
  EXPECT_LT(got[0].at - start, 100ms);
  // Never early; late by no more than a busy machine's wake-up.
  EXPECT_GE(got[1].at - start, 500ms);
  EXPECT_LT(got[1].at - start, 600ms);
  osc::route(out, nullptr);
  EXPECT_TRUE(heard->wait_closed(2s));
}

TEST(OscRoute, SwitchingOffSilencesThePortAndDropsWhatWaits) {
  osc::LiveOut out;
  auto [sink, heard] = test::recording_sink();
  osc::route(out, std::move(sink));
  out.send(Clock::now(), kNoteOn60);
  ASSERT_EQ(heard->wait_for(1, 2s).size(), 1u);
  out.send(Clock::now() + 300ms, kNoteOn62);  // still waiting when routing ends
  osc::route(out, nullptr);
  EXPECT_FALSE(out.routed.load());
  ASSERT_TRUE(heard->wait_closed(2s));
  auto want = test::closing_messages();
  want.insert(want.begin(), packed(0x90, 60, 100));
  EXPECT_EQ(bytes_of(heard->now()), want);
  // A message sent after routing ended goes nowhere.
  out.send(Clock::now(), kNoteOn62);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(heard->now().size(), 33u);
  EXPECT_TRUE(route_threads_become(0));
}

TEST(OscRoute, WithNothingArrivingTheThreadWakesFiveTimesASecond) {
  ASSERT_TRUE(route_threads_become(0));
  osc::LiveOut out;
  auto [sink, heard] = test::recording_sink();
  osc::route(out, std::move(sink));
  ASSERT_TRUE(route_threads_become(1));
  const pid_t tid = test::threads_named("osc route").front();
  // Windows' highest thread priority is a nice of -2 here, where allowed.
  if (::geteuid() == 0) {
    EXPECT_EQ(test::nice_of(tid), -2);
  }
  std::this_thread::sleep_for(100ms);
  const long before = test::voluntary_switches(tid);
  std::this_thread::sleep_for(2s);
  const long after = test::voluntary_switches(tid);
  // Ten 200 ms waits in two seconds, each one switch; the clock readings
  // of a busy machine may add or lose one.
  EXPECT_GE(after - before, 9);
  EXPECT_LE(after - before, 12);
  EXPECT_TRUE(heard->now().empty());
  osc::route(out, nullptr);
}

TEST(OscRoute, RoutingOnTwiceLeavesOneThreadAndClosesTheFirstPort) {
  ASSERT_TRUE(route_threads_become(0));
  osc::LiveOut out;
  auto [first, first_heard] = test::recording_sink();
  auto [second, second_heard] = test::recording_sink();
  osc::route(out, std::move(first));
  osc::route(out, std::move(second));
  ASSERT_TRUE(first_heard->wait_closed(2s));
  EXPECT_EQ(bytes_of(first_heard->now()), test::closing_messages());
  EXPECT_TRUE(route_threads_become(1));
  out.send(Clock::now(), kNoteOn60);
  ASSERT_EQ(second_heard->wait_for(1, 2s).size(), 1u);
  osc::route(out, nullptr);
  ASSERT_TRUE(second_heard->wait_closed(2s));
  EXPECT_EQ(second_heard->now().size(), 33u);
  EXPECT_TRUE(route_threads_become(0));
}

TEST(OscRoute, AtMost65536MessagesWait) {
  // An hour's worth of waiting messages, then one due now, then routing
  // off: the channel is read to its end before the thread sees it closed,
  // so what the port got tells whether the last one found room.
  struct Case {
    std::size_t waiting;
    bool room;
  };
  const Case cases[] = {{osc::kMostWaiting - 1, true}, {osc::kMostWaiting, false}};
  for (const Case& c : cases) {
    osc::LiveOut out;
    auto [sink, heard] = test::recording_sink();
    osc::route(out, std::move(sink));
    const auto later = Clock::now() + 1h;
    for (std::size_t i = 0; i < c.waiting; ++i) out.send(later, kNoteOn62);
    out.send(Clock::now(), kNoteOn60);
    osc::route(out, nullptr);
    ASSERT_TRUE(heard->wait_closed(60s));
    auto want = test::closing_messages();
    if (c.room) want.insert(want.begin(), packed(0x90, 60, 100));
    EXPECT_EQ(bytes_of(heard->now()), want) << c.waiting;
  }
}

// A server on channels of the test's own.
struct Server {
  Server() {
    auto [events_tx, events_rx] = player::make_mpsc<orvane_core::TimedEvent>();
    auto [commands_tx, commands_rx] = player::make_mpsc<player::Cmd>();
    events = std::move(events_rx);
    commands = std::move(commands_rx);
    auto started = osc::listen(0, {events_tx, commands_tx, std::make_shared<player::Clock>(48000.0, false), 960,
                                   velocity, std::make_shared<player::Stats>()});
    if (!started) ADD_FAILURE() << started.error();
    in.emplace(std::move(*started));
  }
  bool wait_handled(std::uint64_t n) const {
    for (int i = 0; i < 5000 && in->handled() < n; ++i) std::this_thread::sleep_for(1ms);
    return in->handled() >= n;
  }

  std::shared_ptr<player::VelocityMap> velocity = std::make_shared<player::VelocityMap>();
  player::MpscReceiver<orvane_core::TimedEvent> events;
  player::MpscReceiver<player::Cmd> commands;
  std::optional<osc::OscIn> in;
};

TEST(OscRouteServer, AllNotesOffWhileRoutingGoesToThePortOnly) {
  Server server;
  auto [sink, heard] = test::recording_sink();
  server.in->route(std::move(sink));
  ASSERT_EQ(test::send_typed(server.in->port(), {"/ov/all_notes_off"}).code, 0);
  const auto got = heard->wait_for(16, 3s);
  std::vector<std::uint32_t> want;
  for (std::uint8_t ch = 0; ch < 16; ++ch) want.push_back(packed(static_cast<std::uint8_t>(0xB0 | ch), 123, 0));
  EXPECT_EQ(bytes_of(got), want);
  EXPECT_FALSE(server.commands.try_recv());  // no AllSoundOff for the player
  EXPECT_FALSE(server.events.try_recv());
}

TEST(OscRouteServer, RoutedNoteOnsTakeTheTouchCurveWhenItShapesAllNotes) {
  Server server;
  server.velocity->table[64] = 90;
  auto [sink, heard] = test::recording_sink();
  server.in->route(std::move(sink));
  struct Case {
    bool all_notes;
    std::uint8_t velocity;  // what leaves for the port
    std::uint32_t counted;  // reshaped notes so far
  };
  const Case cases[] = {{true, 90, 1}, {false, 64, 1}, {true, 90, 2}};
  std::uint64_t handled = 0;
  for (const Case& c : cases) {
    server.velocity->all_notes = c.all_notes;
    ASSERT_EQ(test::send_typed(server.in->port(), {"/ov/note_on", "ii", "60", "64"}).code, 0);
    ASSERT_TRUE(server.wait_handled(++handled));
    const auto got = heard->wait_for(handled, 2s);
    ASSERT_EQ(got.size(), handled);
    EXPECT_EQ(got.back().bytes, packed(0x90, 60, c.velocity)) << c.all_notes;
    EXPECT_EQ(server.velocity->last.load() >> 16, c.counted) << c.all_notes;
  }
  EXPECT_EQ(server.velocity->last.load() & 0xFFFF, (64u << 8) | 90u);
  EXPECT_FALSE(server.events.try_recv());
}

TEST(OscRouteServer, ABundleHalfASecondAheadReachesThePortHalfASecondLater) {
  Server server;
  auto [sink, heard] = test::recording_sink();
  server.in->route(std::move(sink));
  char tag[64];
  const auto sent = Clock::now();
  std::snprintf(tag, sizeof tag, "%.6f", osc::osc_now() + 0.5);
  const auto run =
      test::run_child(test::python_peer({"bundle", std::to_string(server.in->port()), tag}), test::this_environment());
  ASSERT_EQ(run.code, 0) << run.out;
  const auto got = heard->wait_for(1, 3s);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, packed(0x90, 60, 100));
  EXPECT_GE(got[0].at - sent, 490ms);
  EXPECT_LT(got[0].at - sent, 650ms);
}

TEST(OscRouteServer, DroppingTheServerSilencesThePort) {
  std::shared_ptr<test::SinkLog> heard;
  {
    Server server;
    auto [sink, h] = test::recording_sink();
    heard = h;
    server.in->route(std::move(sink));
  }
  ASSERT_TRUE(heard->wait_closed(2s));
  EXPECT_EQ(bytes_of(heard->now()), test::closing_messages());
}

}  // namespace
