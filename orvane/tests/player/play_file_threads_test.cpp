// The file feeder on a host-mode clock moved by hand: what it sends, when,
// and with which stamps; the end position it answers; the stop flag; and a
// player that is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "player/play_file.hpp"

namespace {

using namespace orvane::player;
using orvane_core::EventKind;
using orvane_core::TimedEvent;
using orvane_core::midi::Event;
using orvane_core::midi::Performance;
using namespace std::chrono_literals;

constexpr double kRate = 48000.0;
constexpr std::uint64_t kLead = 960;

struct Rig {
  std::shared_ptr<Clock> clock = std::make_shared<Clock>(kRate, true);
  std::pair<MpscSender<TimedEvent>, MpscReceiver<TimedEvent>> channel = make_mpsc<TimedEvent>();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);

  std::uint64_t start(std::vector<Event> events) {
    return play_file(FileFeed{channel.first, clock, kLead}, Performance{std::move(events), 0, 0}, stop, done);
  }
  std::vector<TimedEvent> received() {
    std::vector<TimedEvent> out;
    while (auto e = channel.second.try_recv()) out.push_back(*e);
    return out;
  }
  // Waits (a few ms at most, in practice) for the feeder to have sent `n`
  // events in all, or set the done flag.
  std::vector<TimedEvent> settle(std::vector<TimedEvent>& so_far, std::size_t n) {
    for (int i = 0; i < 2000 && so_far.size() < n && !done->load(); ++i) {
      auto more = received();
      so_far.insert(so_far.end(), more.begin(), more.end());
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(10ms);
    auto more = received();
    so_far.insert(so_far.end(), more.begin(), more.end());
    return so_far;
  }
};

EventKind note(std::uint8_t key) { return EventKind::note_on(key, 100); }

TEST(PlayFile, AnEmptyFileIsDoneAtOnceAndEndsWhereItStarts) {
  Rig rig;
  rig.clock->played = 5000;
  EXPECT_EQ(rig.start({}), 5000 + kLead);
  for (int i = 0; i < 500 && !rig.done->load(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(rig.done->load());
  EXPECT_TRUE(rig.received().empty());
}

TEST(PlayFile, EventsLeaveWhenTheClockReachesThemStampedAsLiveOnes) {
  Rig rig;
  rig.clock->played = 100;
  const std::uint64_t s = 100 + kLead;
  // Two at 0 (sent at once, back to back, both stamped S), one on channel 9
  // at 1 s, the last 10 s in.
  const auto end = rig.start(
      {{0.0, 0, note(60)}, {0.0, 3, note(64)}, {1.0, 9, EventKind::note_off(60)}, {10.0, 15, EventKind::note_off(64)}});
  EXPECT_EQ(end, s + 480000);
  std::vector<TimedEvent> got;
  rig.settle(got, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (TimedEvent{s, 0, note(60)}));
  EXPECT_EQ(got[1], (TimedEvent{s, 3, note(64)}));
  // Just short of 1 s of clock past the start: nothing more.
  rig.clock->played = 100 + 48000 - 1;
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(rig.received().empty());
  rig.clock->played = 100 + 48000;
  rig.settle(got, 3);
  ASSERT_EQ(got.size(), 3u);
  // The channel byte is the MIDI channel alone: no file bit.
  EXPECT_EQ(got[2], (TimedEvent{s + 48000, 9, EventKind::note_off(60)}));
  EXPECT_FALSE(rig.done->load());
  rig.clock->played = 100 + 480000;
  rig.settle(got, 4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[3], (TimedEvent{s + 480000, 15, EventKind::note_off(64)}));
  for (int i = 0; i < 500 && !rig.done->load(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(rig.done->load());
}

TEST(PlayFile, StopWhileWaitingSendsNothingMoreAndIsDone) {
  Rig rig;
  rig.start({{0.0, 0, note(60)}, {5.0, 0, note(62)}});
  std::vector<TimedEvent> got;
  rig.settle(got, 1);
  ASSERT_EQ(got.size(), 1u);
  rig.stop->store(true);
  const auto asked = std::chrono::steady_clock::now();
  while (!rig.done->load() && std::chrono::steady_clock::now() - asked < 2s) std::this_thread::sleep_for(100us);
  EXPECT_TRUE(rig.done->load());
  rig.clock->played = 10 * 48000;
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(rig.received().empty());
}

TEST(PlayFile, APlayerThatIsGoneEndsTheFeeder) {
  Rig rig;
  rig.start({{0.5, 0, note(60)}, {0.6, 0, note(62)}, {0.7, 0, note(64)}});
  rig.channel.second = MpscReceiver<TimedEvent>();  // the render thread's end gone
  rig.clock->played = 48000;
  for (int i = 0; i < 2000 && !rig.done->load(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(rig.done->load());
}

TEST(PlayFile, FramesRoundHalvesAwayAndSaturate) {
  EXPECT_EQ(file_frame(10.0, kRate, 7), 480007u);
  EXPECT_EQ(file_frame(0.5 / kRate, kRate, 0), 1u);
  EXPECT_EQ(file_frame(0.49 / kRate, kRate, 0), 0u);
  EXPECT_EQ(file_frame(-1.0, kRate, 3), 3u);
  EXPECT_EQ(file_frame(1e30, kRate, 3), ~std::uint64_t{0});
  EXPECT_EQ(file_frame(1.0, kRate, ~std::uint64_t{0} - 5), ~std::uint64_t{0});
}

}  // namespace
