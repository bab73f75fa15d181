// The OSC server end to end on 127.0.0.1: liblo's oscsend plays notes,
// python3-liblo sends bundles, pings, render asks and limiting switches and
// hears the replies; the server runs on channels and a clock of the test's
// own. Every server takes an ephemeral port, so these run side by side.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fcntl.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "osc/arg_print.hpp"
#include "osc/listener.hpp"
#include "osc/peers.hpp"
#include "osc/server.hpp"
#include "player/player.hpp"
#include "temp_folder.hpp"
#include "test_engines.hpp"

namespace {

namespace osc = orvane::osc;
namespace player = orvane::player;
namespace test = orvane::test;
using orvane_core::EventKind;
using orvane_core::TimedEvent;
using namespace std::chrono_literals;

constexpr std::uint64_t kDelay = 960;  // 20 ms at 48 kHz

// The python peer's line run as user nobody (another user than the server's).
std::vector<std::string> as_nobody(std::vector<std::string> peer_args) {
  // Changing the user needs root, so tests check geteuid before they use this. setpriv then runs
  // the peer in its own place, and the exit code and output are the peer's.
  std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  const auto peer = test::python_peer(std::move(peer_args));
  argv.insert(argv.end(), peer.begin(), peer.end());
  return argv;
}

// The clock, stats and velocity map have initialisers, which run before the constructor's body, so
// listen gets finished objects though they are declared further down. `in` is declared last and so
// destroyed first, while everything it was given still exists.
struct Server {
  Server() {
    auto [events_tx, events_rx] = player::make_mpsc<TimedEvent>();
    auto [commands_tx, commands_rx] = player::make_mpsc<player::Cmd>();
    events = std::move(events_rx);
    commands = std::move(commands_rx);
    auto started = osc::listen(0, {events_tx, commands_tx, clock, kDelay, velocity, stats});
    if (!started) ADD_FAILURE() << started.error();
    in.emplace(std::move(*started));
  }

  std::uint16_t port() const { return in->port(); }
  // The sum lets a test wait for a message without knowing beforehand whether it will be taken or
  // refused.
  std::uint64_t counted() const { return in->handled() + in->ignored(); }

  // Waits until `n` messages have been counted, handled or ignored.
  bool wait_counted(std::uint64_t n, std::chrono::milliseconds most = 5000ms) const {
    const auto until = std::chrono::steady_clock::now() + most;
    while (counted() < n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    // Read once more after the loop, so a message counted just as the time ran out still passes.
    return counted() >= n;
  }

  // Takes only what is queued at this moment and does not wait, so call wait_counted first;
  // otherwise an empty result may only mean that the message has not arrived.
  std::vector<TimedEvent> drain() {
    std::vector<TimedEvent> got;
    while (auto e = events.try_recv()) got.push_back(*e);
    return got;
  }

  std::shared_ptr<player::Clock> clock = std::make_shared<player::Clock>(48000.0, false);
  std::shared_ptr<player::Stats> stats = std::make_shared<player::Stats>();
  std::shared_ptr<player::VelocityMap> velocity = std::make_shared<player::VelocityMap>();
  player::MpscReceiver<TimedEvent> events;
  player::MpscReceiver<player::Cmd> commands;
  std::optional<osc::OscIn> in;
};

// An empty `want` with `ignored` false describes a message that is taken and counted as handled
// but gives the player nothing.
struct NoteCase {
  std::vector<std::string> message;                      // oscsend's address, types and values
  std::vector<std::pair<std::uint8_t, EventKind>> want;  // channel, word
  bool ignored = false;
};

TEST(OscServer, OscsendPlaysNotesPedalsBendsAndLevels) {
  Server server;
  // Halves round up here, 60.5 to 61 and 99.5 to 100. Channels are sent as 1 to 16 and held to
  // that range, then counted from 0: 0 becomes channel 0 and 99 becomes 15. Values beyond their
  // range go to its edge, such as controller value 200 to 127, level -70 to -60 and bend -100000
  // to -8192, but a note off the keyboard is dropped. A note-on with velocity 0 arrives as a
  // note-off.
  const NoteCase cases[] = {
      {{"/ov/note_on", "ff", "60.5", "99.5"}, {{0, EventKind::note_on(61, 100)}}},
      {{"/ov/note_on", "ii", "-3", "300"}, {}},  // note 0 is off the keyboard
      {{"/ov/note_on", "i", "60"}, {}, true},
      {{"/ov/note_on", "iii", "60", "100", "0"}, {{0, EventKind::note_on(60, 100)}}},
      {{"/ov/note_on", "iii", "60", "100", "99"}, {{15, EventKind::note_on(60, 100)}}},
      {{"/ov/note_on", "sii", "x", "60", "100"}, {}, true},
      {{"/ov/note_on", "ii", "60", "0"}, {{0, EventKind::note_off(60)}}},
      {{"/ov/note_off", "ii", "60", "3"}, {{2, EventKind::note_off(60)}}},
      {{"/ov/cc", "iii", "64", "127", "2"}, {{1, EventKind::sustain(127)}}},
      {{"/ov/cc", "dd", "1.4", "200"}, {{0, EventKind::controller(1, 127)}}},
      {{"/ov/level", "ii", "-70", "2"}, {{1, EventKind::channel_level(-60.0f)}}},
      {{"/ov/level", "fi", "-6.5", "16"}, {{15, EventKind::channel_level(-6.5f)}}},
      {{"/ov/level", "i", "-6"}, {}, true},
      {{"/ov/bend", "i", "-8192"}, {{0, EventKind::bend(-8192)}}},
      {{"/ov/bend", "i", "8191"}, {{0, EventKind::bend(8191)}}},
      {{"/ov/bend", "ii", "0", "5"}, {{4, EventKind::bend(0)}}},
      {{"/ov/bend", "h", "-100000"}, {{0, EventKind::bend(-8192)}}},
      {{"/ov/bend", "T"}, {}, true},
      {{"/ov/nothing", "i", "1"}, {}, true},
  };
  // Running totals, because one server takes all the cases and its counters are not reset between
  // them.
  std::uint64_t counted = 0, ignored = 0;
  for (const auto& c : cases) {
    const std::uint64_t before = server.clock->now();
    const auto sent = test::send_typed(server.port(), c.message);
    ASSERT_EQ(sent.code, 0) << sent.out;
    ASSERT_TRUE(server.wait_counted(++counted)) << c.message[0];
    const std::uint64_t after = server.clock->now();
    if (c.ignored) ++ignored;
    EXPECT_EQ(server.in->ignored(), ignored) << c.message[0] << " " << c.message[1];
    const auto got = server.drain();
    // Asserted because the loop below indexes `want` by the events received.
    ASSERT_EQ(got.size(), c.want.size()) << c.message[0] << " " << c.message[1];
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].channel, c.want[k].first) << c.message[0];
      EXPECT_EQ(got[k].word, c.want[k].second) << c.message[0] << " " << c.message[1];
      // The listener reads the clock somewhere between the two readings of the test, so the
      // event's time must lie between them, each moved by the delay. With 1000 before and 1400
      // after, it is 1960 to 2360.
      EXPECT_GE(got[k].time, before + kDelay);
      EXPECT_LE(got[k].time, after + kDelay);
    }
  }
}

TEST(OscServer, AllNotesOffAndChannelsFromOscsend) {
  Server server;
  // The argument is more than the message needs, and it is still handled.
  ASSERT_EQ(test::send_typed(server.port(), {"/ov/all_notes_off", "i", "3"}).code, 0);
  ASSERT_EQ(test::send_typed(server.port(), {"/ov/channels", "isff", "1", "x", "2.5", "-0.5"}).code, 0);
  ASSERT_TRUE(server.wait_counted(2));
  // The command travels on its own channel, apart from the timed events, so both are looked at:
  // one AllSoundOff here and no event there.
  const auto cmd = server.commands.try_recv();
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(std::holds_alternative<player::AllSoundOff>(*cmd));
  EXPECT_TRUE(server.drain().empty());
  const auto channels = server.in->take_channels();
  ASSERT_TRUE(channels);
  // The text is left out of the list and the numbers are rounded with halves away from zero: 2.5
  // becomes 3 and -0.5 becomes -1.
  EXPECT_EQ(channels->numbers, (std::vector<std::int64_t>{1, 3, -1}));
  EXPECT_EQ(server.in->handled(), 2u);
}

TEST(OscServer, RoutedNoteBytesAsSent) {
  Server server;
  // The test's own channel stands where a route thread would read, so the bytes can be checked
  // without a sink or its timing.
  auto [tx, rx] = orvane_core::make_channel<osc::Routed>();
  {
    // The sender is put in place under the lock, and only then is `routed` raised, so a listener
    // that sees the flag finds a route to send to.
    const std::lock_guard lock(server.in->out()->mutex);
    server.in->out()->route = tx;
  }
  server.in->out()->routed = true;
  const std::vector<std::vector<std::string>> messages{{"/ov/note_on", "ii", "-3", "300"},
                                                       {"/ov/bend", "i", "-8192"},
                                                       {"/ov/bend", "i", "8191"},
                                                       {"/ov/bend", "i", "0"}};
  for (const auto& m : messages) ASSERT_EQ(test::send_typed(server.port(), m).code, 0);
  ASSERT_TRUE(server.wait_counted(messages.size()));
  std::vector<std::array<std::uint8_t, 3>> got;
  while (auto r = rx.try_recv()) got.push_back(r->bytes);
  // Here note -3 is held to 0 and velocity 300 to 127, where the player's path drops the note. A
  // bend is sent as bend + 8192, low seven bits first: -8192 gives 0, 0; 8191 gives 16383, so 127,
  // 127; and 0 gives 8192 = 64 * 128, so 0, 64.
  EXPECT_EQ(got,
            (std::vector<std::array<std::uint8_t, 3>>{{0x90, 0, 127}, {0xE0, 0, 0}, {0xE0, 127, 127}, {0xE0, 0, 64}}));
  EXPECT_TRUE(server.drain().empty());
}

// The clock position at the moment of `wall` (OSC seconds), from one pair of
// readings taken together.
struct ClockPair {
  double wall;
  std::uint64_t frames;
};
// The braces evaluate from left to right, wall time and then clock, with nothing between them, so
// the gap between the two readings stays small against the 2 ms allowed below.
ClockPair read_pair(const player::Clock& clock) { return {osc::osc_now(), clock.now()}; }

TEST(OscServer, BundleTimesDelayNotes) {
  Server server;
  struct Case {
    const char* name;
    double ahead;   // the bundle's date from now
    double expect;  // seconds beyond clock + delay
  };
  // A date that has passed and one two hours away are both expected to play as if undated, at
  // arrival plus the delay.
  const Case cases[] = {
      {"half a second ahead", 0.5, 0.5}, {"in the past", -10.0, 0.0}, {"two hours ahead", 7200.0, 0.0}};
  std::uint64_t counted = 0;
  for (const auto& c : cases) {
    // Read before the peer is started, so the time Python takes to start cannot shift the expected
    // position: the bundle's date is counted from this same instant.
    const ClockPair pair = read_pair(*server.clock);
    char tag[64];
    std::snprintf(tag, sizeof tag, "%.6f", pair.wall + c.ahead);
    const auto run =
        test::run_child(test::python_peer({"bundle", std::to_string(server.port()), tag}), test::this_environment());
    ASSERT_EQ(run.code, 0) << run.out;
    ASSERT_TRUE(server.wait_counted(++counted)) << c.name;
    const std::uint64_t received = server.clock->now();
    const auto got = server.drain();
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].word, EventKind::note_on(60, 100));
    if (c.expect > 0) {
      // 24,000 frames beyond the clock at the bundle's making, give or take 2 ms.
      const double want = static_cast<double>(pair.frames + kDelay) + c.expect * 48000.0;
      // With the clock at 1000 when the pair was read, the note is due at 1000 + 960 + 24,000 =
      // 25,960, and 96 frames either way are the 2 ms.
      EXPECT_NEAR(static_cast<double>(got[0].time), want, 96.0) << c.name;
    } else {
      // An undated note's position depends on when it arrived, which is only known to lie between
      // the pair and the reading after the count.
      EXPECT_GE(got[0].time, pair.frames + kDelay) << c.name;
      EXPECT_LE(got[0].time, received + kDelay) << c.name;
    }
  }
}

TEST(OscServer, PingIsAnsweredFromTheServersPortAndCountedNowhere) {
  Server server;
  const auto run =
      test::run_child(test::python_peer({"send", std::to_string(server.port()), "0.5", "/ov/ping", "i:7", "s:hi"}),
                      test::this_environment());
  ASSERT_EQ(run.code, 0) << run.out;
  const auto lines = test::lines_of(run.out);
  ASSERT_EQ(lines.size(), 1u) << run.out;
  // The reply puts a number and the program's name first, then gives back the ping's own arguments
  // unchanged, here 7 and hi, hence the types "isis".
  EXPECT_NE(lines[0].find(" /ov/pong isis " + std::to_string(server.port()) + " 11|Cantiva|7|hi"), std::string::npos)
      << lines[0];
  // Since a ping moves neither counter, wait_counted cannot be used for one; the test relies on
  // the peer having heard the reply before it ended.
  EXPECT_EQ(server.in->handled(), 0u);
  EXPECT_EQ(server.in->ignored(), 0u);
}

class OscRender : public test::TempFolderTest {
 protected:
  OscRender() : TempFolderTest("osc_render_") {}
};

TEST_F(OscRender, AsksFromThisUserAreTakenOthersIgnored) {
  Server server;
  const auto midi = dir_ / "part.mid";
  // The unnamed stream closes at the end of the statement, so the bytes are in the file before the
  // ask is sent. Four bytes are enough for the listener to take the ask.
  std::ofstream(midi) << "MThd";
  const std::string wav = (dir_ / "part.wav").string();
  const std::string port = std::to_string(server.port());

  auto run =
      test::run_child(test::python_peer({"send", port, "0.3", "/ov/render", "s:" + midi.string(), "s:" + wav, "i:5"}),
                      test::this_environment());
  ASSERT_EQ(run.code, 0) << run.out;
  ASSERT_TRUE(server.wait_counted(1));
  // Takes the ask out of the server, which leaves nothing for the later checks that take_render is
  // empty.
  auto ask = server.in->take_render();
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->id, 5);
  EXPECT_EQ(ask->wav, std::filesystem::path(wav));
  EXPECT_TRUE(test::lines_of(run.out).empty()) << run.out;  // the live application answers, not the listener

  EXPECT_EQ(server.in->ignored(), 0u);

  // A relative WAV path is refused with the sentence, to the asker.
  run = test::run_child(test::python_peer({"send", port, "1", "/ov/render", "s:" + midi.string(), "s:part.wav", "i:6"}),
                        test::this_environment());
  ASSERT_EQ(run.code, 0) << run.out;
  auto lines = test::lines_of(run.out);
  ASSERT_EQ(lines.size(), 1u) << run.out;
  EXPECT_NE(lines[0].find(" /ov/rendered isss "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(" 6|error|part.wav|" + std::string(osc::kRefusedFiles)), std::string::npos) << lines[0];
  // A refused ask is answered and dropped, so the application does not get to see it.
  EXPECT_FALSE(server.in->take_render());

  // The checks above have already run for every user; only the part that needs a second user is
  // left out.
  if (::geteuid() != 0) GTEST_SKIP() << "a sender of another user needs root to start (setpriv)";
  // Taken afresh so that the checks below measure only what the other user's ask adds, whatever
  // the refusal above was counted as.
  const std::uint64_t ignored = server.in->ignored(), counted = server.counted();
  run = test::run_child(as_nobody({"send", port, "0.5", "/ov/render", "s:" + midi.string(), "s:" + wav, "i:7"}),
                        test::this_environment());
  ASSERT_EQ(run.code, 0) << run.out;
  ASSERT_TRUE(server.wait_counted(counted + 1));
  EXPECT_EQ(server.in->ignored(), ignored + 1);
  EXPECT_FALSE(server.in->take_render());
  EXPECT_TRUE(test::lines_of(run.out).empty()) << run.out;  // no answer
}

// A video reads a file with this user's rights and writes into their
// Documents, and a cancel stops their job: both only from this user's
// programs.
TEST_F(OscRender, VideoAsksFromThisUserAreTakenOthersIgnored) {
  Server server;
  const auto midi = dir_ / "song.mid";
  std::ofstream(midi) << "MThd";
  const std::string port = std::to_string(server.port());
  auto run = test::run_child(test::python_peer({"send", port, "0.3", "/ov/make_video", "s:" + midi.string(), "s:T"}),
                             test::this_environment());
  ASSERT_EQ(run.code, 0) << run.out;
  // Sent after the first peer has ended, so the two asks have a fixed order, and they are taken in
  // that order below.
  run = test::run_child(test::python_peer({"send", port, "0.3", "/ov/cancel_video"}), test::this_environment());
  ASSERT_EQ(run.code, 0) << run.out;
  ASSERT_TRUE(server.wait_counted(2));
  auto ask = server.in->take_video();
  ASSERT_TRUE(ask);
  // Both messages come out of the same take_video, and this flag is what tells a cancel from a
  // request for a video.
  EXPECT_FALSE(ask->cancel);
  ASSERT_EQ(ask->args.size(), 2u);
  EXPECT_EQ(ask->args[0].s, midi.string());
  ask = server.in->take_video();
  ASSERT_TRUE(ask);
  EXPECT_TRUE(ask->cancel);
  EXPECT_EQ(server.in->ignored(), 0u);

  if (::geteuid() != 0) GTEST_SKIP() << "a sender of another user needs root to start (setpriv)";
  const std::uint64_t ignored = server.in->ignored(), counted = server.counted();
  for (const std::vector<std::string>& message : {std::vector<std::string>{"/ov/make_video", "s:" + midi.string()},
                                                  std::vector<std::string>{"/ov/cancel_video"}}) {
    std::vector<std::string> argv{"send", port, "0.3"};
    argv.insert(argv.end(), message.begin(), message.end());
    run = test::run_child(as_nobody(std::move(argv)), test::this_environment());
    ASSERT_EQ(run.code, 0) << run.out;
    EXPECT_TRUE(test::lines_of(run.out).empty()) << run.out;  // no answer
  }
  // The peers have ended by now, but the listener may still be working through their messages, so
  // both are waited for before the queue is said to be empty.
  ASSERT_TRUE(server.wait_counted(counted + 2));
  EXPECT_EQ(server.in->ignored(), ignored + 2);
  EXPECT_FALSE(server.in->take_video());
}

TEST_F(OscRender, AnswerArrivesAsISSSFromAnEphemeralPort) {
  Server server;
  const auto midi = dir_ / "part.mid";
  std::ofstream(midi) << "MThd";
  const std::string wav = (dir_ / "part.wav").string();
  // Runs beside the test instead of being waited for, because the answer is given further down and
  // the asker must still be listening then.
  test::PeerProgram asker(test::python_peer(
      {"send", std::to_string(server.port()), "3", "/ov/render", "s:" + midi.string(), "s:" + wav, "i:12"}));
  ASSERT_TRUE(server.wait_counted(1));
  const auto ask = server.in->take_render();
  ASSERT_TRUE(ask);
  // The test plays the application's part here: it took the ask and answers through it, and the
  // ask itself knows the asker, the id and the WAV path.
  ask->answer("done", "Cantiva wrote the part.");
  const auto line = asker.line(3000ms);
  ASSERT_FALSE(line.empty());
  // "<t> /ov/rendered isss <from port> 12|done|<wav>|<message>"
  std::istringstream in(line);
  std::string t, path, types;
  int from = 0;
  in >> t >> path >> types >> from;
  EXPECT_EQ(path, "/ov/rendered");
  EXPECT_EQ(types, "isss");
  EXPECT_NE(from, server.port());
  // A line that does not parse leaves `from` at 0, which would pass the comparison with the
  // server's port; this catches it.
  EXPECT_GT(from, 0);
  // Looked for in the whole line because the message contains blanks, at which the stream above
  // would stop.
  EXPECT_NE(line.find(" 12|done|" + wav + "|Cantiva wrote the part."), std::string::npos) << line;
}

// Keeps raising the limiter's reduction cell as the render thread would
// after every block, to the value the test sets.
class Limiter {
 public:
  // The thread holds its own share of the stats, so they outlive it whatever the test drops first.
  explicit Limiter(std::shared_ptr<player::Stats> stats)
      : thread_([this, stats = std::move(stats)](std::stop_token stop) {
          while (!stop.stop_requested()) {
            // The server empties this cell each period, so a value set once would show in one
            // report at most; it has to be raised again and again.
            player::raise_to(stats->reduction_db_2, db_.load());
            std::this_thread::sleep_for(2ms);
          }
        }) {}
  void set(float db) { db_.store(db); }

 private:
  // Declared before the thread, so it exists when the thread starts and is still there when the
  // jthread's destructor asks it to stop and joins it.
  std::atomic<float> db_{0.0f};
  std::jthread thread_;
};

std::vector<std::pair<std::string, float>> reports(const std::string& out) {
  std::vector<std::pair<std::string, float>> got;
  for (const auto& line : test::lines_of(out)) {
    std::istringstream in(line);
    std::string t, path, types, rest;
    int from = 0;
    in >> t >> path;
    // The peer marks the moment it switched reporting off with a line of its own, which has no
    // types or port; it is kept in the list to part the reports before it from those after.
    if (path == "off") {
      got.emplace_back("off", 0.0f);
      continue;
    }
    in >> types >> from >> rest;
    EXPECT_EQ(path, "/ov/limiting_db") << line;
    EXPECT_EQ(types, "fs") << line;
    // A report's arguments hold no blanks, so one word such as "3.3|Cantiva" carries them both,
    // and the number in front of the bar is read below.
    EXPECT_EQ(rest.substr(rest.find('|')), "|Cantiva") << line;
    got.emplace_back(path, std::stof(rest.substr(0, rest.find('|'))));
  }
  return got;
}

TEST(OscLimitingReport, TenthsWhileTheLimiterWorksThenOneZero) {
  Server server;
  Limiter limiter(server.stats);
  test::PeerProgram peer(test::python_peer({"limiting", std::to_string(server.port())}));
  // The switch must have arrived before the first value is set, or the early values would go by
  // unreported.
  ASSERT_TRUE(server.wait_counted(1));
  // Rounds to 0.0 in tenths, so it must bring no report; 0.05 is the first step that shows, as
  // 0.1, and 3.26 shows as 3.3. A report for this value would add a fourth run below.
  limiter.set(0.04f);
  std::this_thread::sleep_for(400ms);
  limiter.set(0.05f);
  std::this_thread::sleep_for(400ms);
  limiter.set(3.26f);
  std::this_thread::sleep_for(400ms);
  limiter.set(0.0f);
  const auto got = reports(peer.rest(10000ms));
  // Runs of 0.1, then of 3.3, then exactly one 0, then nothing.
  std::vector<float> runs;
  // Neighbouring equal values fold into one, so 0.1 0.1 3.3 3.3 3.3 0 becomes 0.1, 3.3, 0, however
  // many periods fit into each wait.
  for (const auto& [path, value] : got)
    if (runs.empty() || std::abs(runs.back() - value) > 1e-4f) runs.push_back(value);
  ASSERT_EQ(runs.size(), 3u) << peer.text();
  EXPECT_NEAR(runs[0], 0.1f, 1e-6f);
  EXPECT_NEAR(runs[1], 3.3f, 1e-6f);
  EXPECT_EQ(runs[2], 0.0f);
  EXPECT_EQ(got.back().second, 0.0f);
  // The folded list cannot tell one zero from several, so the entry before the last is looked at
  // too. Three runs mean at least three entries, so the index is in range.
  EXPECT_NE(got[got.size() - 2].second, 0.0f);
  EXPECT_GE(got.size(), 4u);
}

TEST(OscLimitingReport, SwitchedOffStopsAtOnceWithoutAZero) {
  Server server;
  Limiter limiter(server.stats);
  limiter.set(3.26f);
  const auto run =
      test::run_child(test::python_peer({"limiting_off", std::to_string(server.port())}), test::this_environment());
  ASSERT_EQ(run.code, 0) << run.out;
  const auto got = reports(run.out);
  std::size_t off = 0;
  while (off < got.size() && got[off].first != "off") ++off;
  // Exactly three reports must come before the mark, which also shows that reporting was running
  // when it was switched off.
  ASSERT_EQ(off, 3u) << run.out;
  for (std::size_t k = 0; k < off; ++k) EXPECT_NEAR(got[k].second, 3.3f, 1e-6f);
  // Only reports already on their way when the switch arrived (a running
  // report would send about six in the 0.6 s); never a 0.
  EXPECT_LE(got.size() - off - 1, 2u) << run.out;
  for (std::size_t k = off + 1; k < got.size(); ++k) EXPECT_NE(got[k].second, 0.0f) << run.out;
}

TEST(OscLimitingReport, FourTenthsIsOffSixTenthsOn) {
  Server server;
  Limiter limiter(server.stats);
  // A steady reduction well above a tenth, so silence after the first switch can only come from
  // the switch.
  limiter.set(1.0f);
  const std::string port = std::to_string(server.port());
  auto run =
      test::run_child(test::python_peer({"send", port, "0.5", "/ov/limiting", "f:0.4"}), test::this_environment());
  EXPECT_TRUE(test::lines_of(run.out).empty()) << run.out;
  run = test::run_child(test::python_peer({"send", port, "0.5", "/ov/limiting", "f:0.6"}), test::this_environment());
  EXPECT_GE(test::lines_of(run.out).size(), 2u) << run.out;
  // Switching off counts as handled as well, even when nothing was on.
  EXPECT_EQ(server.in->handled(), 2u);
}

TEST(OscLimitingReport, ThirtyTwoBytesOnTheWireAndNothingUnasked) {
  Server server;
  // Never asked: nothing is sent, and the cell is still taken every period.
  server.stats->reduction_db_2 = 5.0f;
  const auto until = std::chrono::steady_clock::now() + 2s;
  // The server takes the cell by setting it to zero, so a zero here is the sign that it was read.
  // Without this, a peak from before anyone asked would still be there for the first report.
  while (server.stats->reduction_db_2.load() != 0.0f && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(server.stats->reduction_db_2.load(), 0.0f);

  // A bare socket instead of the Python peer, because the size of the datagram and the port it
  // came from are what is checked.
  auto peer = osc::UdpSocket::bind_loopback(0);
  ASSERT_TRUE(peer);
  const osc::Arg on[] = {osc::Arg::of_int(1)};
  ASSERT_TRUE(peer->send_to({0x7F000001, server.port()}, osc::encode("/ov/limiting", on)));
  ASSERT_TRUE(server.wait_counted(1));
  Limiter limiter(server.stats);
  limiter.set(3.26f);
  pollfd p{peer->fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  std::vector<std::uint8_t> buf(256);
  sockaddr_in from{};
  socklen_t length = sizeof from;
  const ssize_t n = ::recvfrom(peer->fd(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
  // OSC pads each string with zeros to a multiple of four: the 15-letter address takes 16 bytes,
  // ",fs" takes 4, the float 4 and the 7-letter name 8, together 32.
  EXPECT_EQ(n, 32);
  EXPECT_EQ(ntohs(from.sin_port), server.port());  // from the server's own port
  osc::MessageList got;
  // A failed receive returns -1; held to 0 it gives an empty view instead of an enormous length,
  // and the size check below then fails.
  osc::element({buf.data(), static_cast<std::size_t>(std::max<ssize_t>(n, 0))}, std::nullopt, got, 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].address, "/ov/limiting_db");
  EXPECT_EQ(got[0].args, (std::vector<osc::Arg>{osc::Arg::of_float(3.3f), osc::Arg::of_str("Cantiva")}));
}

TEST(OscServerLife, ABusyPortIsTold) {
  // Holds its port for as long as this object lives, so it has to stay in scope until listen has
  // been tried.
  test::PeerProgram holder(test::python_peer({"hold"}));
  const std::string port = holder.line(5000ms);
  ASSERT_FALSE(port.empty());
  auto [tx, rx] = player::make_mpsc<TimedEvent>();
  auto [ctx, crx] = player::make_mpsc<player::Cmd>();
  const auto started = osc::listen(static_cast<std::uint16_t>(std::stoi(port)),
                                   {tx, ctx, std::make_shared<player::Clock>(48000.0, false), 0,
                                    std::make_shared<player::VelocityMap>(), std::make_shared<player::Stats>()});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "port " + port + " is in use by another program");
}

TEST(OscServerLife, DroppingAnIdleServerEndsBothThreadsAtOnce) {
  std::uint16_t port = 0;
  std::chrono::steady_clock::duration took{};
  {
    Server server;
    port = server.port();
    std::this_thread::sleep_for(150ms);  // both threads waiting
    const auto start = std::chrono::steady_clock::now();
    // Ends the listener alone, so the time measured does not include the channels and the rest of
    // the struct.
    server.in.reset();
    took = std::chrono::steady_clock::now() - start;
  }
  EXPECT_LT(took, 100ms);
  // Nothing listens there any more: the port binds again.
  EXPECT_TRUE(osc::UdpSocket::bind_loopback(port));
}

// Run in a process of its own: takes every descriptor left, so the waking
// datagram cannot be sent, and must still stop.
TEST(OscServerLife, DISABLED_StopsWithNoDescriptorsLeft) {
  ::alarm(10);  // a hang fails the case instead of the run
  // Started before the descriptors are used up, since its sockets need some.
  Server server;
  std::this_thread::sleep_for(50ms);
  // A low limit makes using them all up quick. It holds for the whole process and is not put back,
  // which is why the case is disabled here and run in a child.
  const rlimit few{256, 256};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  // The descriptors are kept open on purpose, until the process ends.
  while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
  }
  ASSERT_FALSE(osc::UdpSocket::bind_loopback(0));  // the wake-up send must fail
  server.in.reset();
}

TEST(OscServerLife, StopsWhenTheWakingSendFails) {
#if defined(__SANITIZE_ADDRESS__)
  // UndefinedBehaviorSanitizer's check of a virtual call opens a pipe, so
  // with no descriptors left it fails the child itself.
  GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
  const auto run = test::run_case("OscServerLife.DISABLED_StopsWithNoDescriptorsLeft");
  EXPECT_EQ(run.code, 0) << run.out;
  // The exit code alone is not enough: a filter that matches no test can also end with 0, for
  // example after the case was renamed.
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
}

TEST(OscServerLife, TheConsoleFormPlaysThePlayer) {
  const auto log = std::make_shared<test::ProbeLog>();
  auto started = player::Player::start(test::probe(log), 0.02, player::OutputMode::Silent, 0);
  ASSERT_TRUE(started) << started.error();
  std::optional<player::Player> p(std::move(*started));
  // This form takes the player itself instead of separate channels, clock and stats, so the note's
  // whole way to the engine is covered.
  auto in = osc::listen(*p, 0, "Cantiva");
  ASSERT_TRUE(in) << in.error();
  ASSERT_EQ(test::send_typed(in->port(), {"/ov/note_on", "iii", "64", "90", "4"}).code, 0);
  // One deadline covers both waits below, the note's and the refused ask's.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (in->handled() < 1 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(in->handled(), 1u);
  // The console takes no asks: they are refused as they arrive (answered,
  // docs/osc.md says how), counted as ignored, and not kept.
  ASSERT_EQ(test::send_typed(in->port(), {"/ov/preset", "sii", "Warm Choir", "0", "1"}).code, 0);
  while (in->ignored() < 1 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(in->ignored(), 1u);
  EXPECT_EQ(in->handled(), 1u);
  EXPECT_FALSE(in->take_preset());
  std::this_thread::sleep_for(200ms);  // the delay passes and the render thread plays it
  { auto gone = std::move(*in); }
  p.reset();  // the render thread is joined: its log may be read
  // Asserted because front() on an empty log is undefined.
  ASSERT_FALSE(log->heard.empty());
  // Sent as channel 4, which the engine knows as 3, counting from 0.
  EXPECT_EQ(log->heard.front().channel, 3);
  EXPECT_EQ(log->heard.front().word, EventKind::note_on(64, 90));
}

}  // namespace

TEST(OscServer, NotesAndControlsOfAnotherUserAreIgnored) {
  if (::geteuid() != 0) GTEST_SKIP() << "a sender of another user needs root to start (setpriv)";
  Server server;
  const std::string port = std::to_string(server.port());
  const std::vector<std::vector<std::string>> messages = {{"/ov/note_on", "i:60", "i:100"},
                                                          {"/ov/cc", "i:64", "i:127"},
                                                          {"/ov/level", "f:-6", "i:1"},
                                                          {"/ov/all_notes_off"}};
  std::uint64_t counted = 0;
  for (const auto& m : messages) {
    std::vector<std::string> argv{"send", port, "0.3"};
    argv.insert(argv.end(), m.begin(), m.end());
    const auto run = test::run_child(as_nobody(std::move(argv)), test::this_environment());
    ASSERT_EQ(run.code, 0) << run.out;
    ASSERT_TRUE(server.wait_counted(++counted)) << m[0];
    // Checked after each message, so a kind that was let through is named instead of being lost in
    // a total at the end.
    EXPECT_EQ(server.in->ignored(), counted) << m[0];
  }
  EXPECT_TRUE(server.drain().empty());
  // The refused /ov/all_notes_off would have shown here, on the command channel, and not among the
  // events.
  EXPECT_FALSE(server.commands.try_recv());
  // The same note from this user's socket plays.
  const auto run = test::run_child(test::python_peer({"send", port, "0.3", "/ov/note_on", "i:60", "i:100"}),
                                   test::this_environment());
  ASSERT_EQ(run.code, 0) << run.out;
  ASSERT_TRUE(server.wait_counted(++counted));
  // The counterpart to the refusals: the same message in the same form gives one event, so it was
  // the sender's user that made the difference.
  EXPECT_EQ(server.drain().size(), 1u);
}
