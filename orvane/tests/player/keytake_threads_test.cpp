// Key takes: the recorder, and the playback thread against a clock the test
// moves: pass boundaries, stopping mid-chord, the thru port, and keys that
// end on the channel they went down on when the channel changes mid-chord.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "player/fake_midi_port.hpp"
#include "player/keytake.hpp"
#include "player/midi_in.hpp"

namespace {

using namespace std::chrono_literals;
using namespace orvane::player;
using orvane::test::Bytes;
using orvane::test::FakePort;
using orvane_core::EventKind;
using orvane_core::TimedEvent;

// Records a short take, then plays takes back on a thread whose clock only the test moves. Rig
// holds the state both sides share: the clock, the stop, loop and done flags, the channel, and the
// queue the events arrive on. A test stores a new frame in clock->played, waits for the events
// that frame makes due, and compares their stamps, which lie 100 frames after the clock. Waiting
// for events before changing the channel or the stop flag is what makes the results repeatable.
TEST(KeyTake, RecordsOnlyWhileRecordingAndNeverLevels) {
  KeyTake take;
  take.played(5, EventKind::note_on(60, 90));
  EXPECT_FALSE(take.recording());
  // Stopping without a start gives no value at all, which differs from an empty take.
  EXPECT_FALSE(take.stop().has_value());
  take.start();
  // The level arrives while recording and is still left out, so the take holds just the key at 7.
  take.played(6, EventKind::channel_level(-3.0f));
  take.played(7, EventKind::note_on(61, 90));
  using Recorded = std::vector<std::pair<std::uint64_t, EventKind>>;
  EXPECT_EQ(take.stop(), (Recorded{{7, EventKind::note_on(61, 90)}}));
  EXPECT_FALSE(take.recording());
}

struct Rig {
  explicit Rig(Take t) : take(std::make_shared<Take>(std::move(t))) {
    auto [tx, rx] = make_mpsc<TimedEvent>();
    sender = tx;
    receiver = std::move(rx);
  }
  // The last argument is the delay in frames added to each stamp: a clock at 1000 gives 1100.
  Playing play() { return keytake::play(sender, thru, clock, take, stop, channel, loop, done, 100); }
  // Waits (without a deadline that could fail a slow machine) for n events.
  std::vector<TimedEvent> take_events(std::size_t n) {
    std::vector<TimedEvent> got;
    // The inner loop empties the queue, so more than n events can come back, and fewer once about
    // 5 s have passed. Callers therefore check the size before indexing.
    for (int i = 0; i < 5000 && got.size() < n; ++i) {
      while (auto e = receiver.try_recv()) got.push_back(*e);
      if (got.size() < n) std::this_thread::sleep_for(1ms);
    }
    return got;
  }
  // With `advance`, the clock moves on while waiting, however late the
  // thread read it at its start.
  void wait_done(bool advance = false) {
    for (int i = 0; i < 5000 && !done->load(); ++i) {
      if (advance) clock->played.fetch_add(100);
      std::this_thread::sleep_for(1ms);
    }
    // A failed ASSERT here leaves only wait_done, and the calling test carries on.
    ASSERT_TRUE(done->load());
  }
  std::shared_ptr<const Take> take;
  std::shared_ptr<ThruPort> thru = std::make_shared<ThruPort>();
  // At 1000 frames per second one frame is one millisecond, so 0.05 s in a take is 50 frames.
  std::shared_ptr<Clock> clock = std::make_shared<Clock>(1000.0, true);
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint8_t>> channel = std::make_shared<std::atomic<std::uint8_t>>(0);
  std::shared_ptr<std::atomic<bool>> loop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  MpscSender<TimedEvent> sender;
  MpscReceiver<TimedEvent> receiver;
};

TEST(KeyTakeThreads, ALastEventAtTheLengthMeetsTheNextPassFirst) {
  // The note off sits exactly at the take's length, so it shares a frame with the first note of
  // the next pass: 1000 + 50 + 100 = 1150 for both.
  Rig rig({{{0.0, EventKind::note_on(60, 90)}, {0.05, EventKind::note_off(60)}}, 0.05});
  rig.loop->store(true);
  rig.clock->played.store(1000);
  auto playing = rig.play();
  auto first = rig.take_events(1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].time, 1100u);
  rig.clock->played.store(1000 + 50);
  for (const auto& e : rig.take_events(2)) first.push_back(e);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[1].time, 1150u);
  EXPECT_EQ(first[2].time, 1150u);  // the second pass starts on the frame the first ended
  EXPECT_TRUE(first[2].word.is_press());
  // Looping ends, but the pass under way still has its note off to reach, so the clock must keep
  // moving while waiting.
  rig.loop->store(false);
  rig.wait_done(true);
}

TEST(KeyTakeThreads, StopMidChordEndsEveryKeyOnItsOwnChannel) {
  // The only note off lies at 10 s and the clock never gets there, so every release seen at the
  // end is made by the stop.
  Rig rig({{{0.0, EventKind::note_on(60, 90)},
            {0.0, EventKind::sustain(127)},
            {0.01, EventKind::note_on(64, 90)},
            {10.0, EventKind::note_off(60)}},
           20.0});
  rig.clock->played.store(0);
  auto playing = rig.play();
  // Both events at 0.0 must be out before the channel changes, or the pedal could go down on
  // channel 3 instead of 0.
  const auto first = rig.take_events(2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], (TimedEvent{100, 0, EventKind::note_on(60, 90)}));
  rig.channel->store(3);
  rig.clock->played.store(10);
  const auto second = rig.take_events(1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0], (TimedEvent{110, 3, EventKind::note_on(64, 90)}));
  // The clock is stored before the flag, so the thread that sees the stop also reads 500 and
  // stamps the releases 600.
  rig.clock->played.store(500);
  rig.stop->store(true);
  rig.wait_done();
  // Keys come up first, 60 on channel 0 and 64 on channel 3, then the pedal on channel 0, where it
  // went down.
  const auto end = rig.take_events(3);
  EXPECT_EQ(
      end, (std::vector<TimedEvent>{
               {600, 0, EventKind::note_off(60)}, {600, 3, EventKind::note_off(64)}, {600, 0, EventKind::sustain(0)}}));
}

TEST(KeyTakeThreads, AThruPortGetsNotesAndPedalsOnly) {
  Rig rig({{{0.0, EventKind::note_on(60, 90)},
            {0.0, EventKind::bend(100)},
            {0.0, EventKind::controller(1, 5)},
            {0.0, EventKind::soft(127)},
            {0.0, EventKind::note_off(60)}},
           0.05});
  auto port = std::make_unique<FakePort>();
  // Taken before the move, since port is null afterwards.
  const auto sent = port->sent;
  rig.thru->port = std::move(port);
  rig.channel->store(2);
  auto playing = rig.play();
  rig.wait_done(true);
  // Channel 2 shows in the low half of each status byte. The bend and controller 1 are missing,
  // and the closing {0xB2, 67, 0} lifts a soft pedal that the take itself never releases.
  EXPECT_EQ(*sent, (std::vector<Bytes>{{0x92, 60, 90}, {0xB2, 67, 127}, {0x82, 60, 0}, {0xB2, 67, 0}}));
  EXPECT_TRUE(rig.take_events(0).empty());
}

}  // namespace
