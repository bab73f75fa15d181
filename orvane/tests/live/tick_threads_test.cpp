// The per-frame tick's own steps on a silent player: the channel a take
// plays back on, the level meters and their peak hold, and timers that a
// clock stepped backwards never fires.
#include <gtest/gtest.h>

#include <chrono>

#include "band_rig.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::test::BandTest;

class Tick : public BandTest {};

TEST_F(Tick, TheTakeChannelIsTheHeardSlotsLowestChannel) {
  auto& a = app();
  struct Case {
    const char* what;
    std::size_t edited;
    std::array<bool, 4> on;
    std::array<std::uint16_t, 4> masks;
    std::uint8_t channel;
  };
  const Case cases[] = {
      {"the edited slot, on", 0, {true, false, false, false}, {0x0030, 0xFFFF, 0xFFFF, 0xFFFF}, 4},
      {"B edited but off: C's lowest", 1, {false, false, true, true}, {0x0001, 0x0002, 0x0060, 0x0001}, 5},
      {"only channel 10", 0, {true, false, false, false}, {0x0200, 0xFFFF, 0xFFFF, 0xFFFF}, 9},
      {"all channels", 0, {true, false, false, false}, {0xFFFF, 0x0002, 0xFFFF, 0xFFFF}, 0},
      {"none", 0, {true, false, false, false}, {0x0000, 0x0002, 0xFFFF, 0xFFFF}, 0},
      {"nothing on: the edited slot", 2, {false, false, false, false}, {0x0002, 0x0002, 0x0100, 0xFFFF}, 8},
  };
  for (const auto& c : cases) {
    a.edited = c.edited;
    a.on = c.on;
    for (std::size_t i = 0; i < 4; ++i) a.routing[i].channels = c.masks[i];
    a.take_channel->store(77);
    a.tick();
    EXPECT_EQ(a.take_channel->load(), c.channel) << c.what;
  }
}

TEST_F(Tick, MetersFallEachFrameAndANewPeakTakesOver) {
  auto& a = app();
  auto& stats = *a.player.stats();
  stats.peak_left.store(1.0f);
  stats.peak_right.store(0.25f);
  stats.reduction_db.store(6.0f);
  a.tick();
  EXPECT_FLOAT_EQ(a.peak_shown[0], 1.0f);
  EXPECT_FLOAT_EQ(a.peak_shown[1], 0.25f);
  EXPECT_FLOAT_EQ(a.limiting_shown, 6.0f);
  // Taken with an exchange: the record is left at 0 for the next peaks.
  EXPECT_EQ(stats.peak_left.load(), 0.0f);
  a.tick();
  EXPECT_NEAR(a.peak_shown[0], 0.85f, 1e-6f);
  EXPECT_NEAR(a.limiting_shown, 5.4f, 1e-5f);
  a.tick();
  EXPECT_NEAR(a.peak_shown[0], 0.7225f, 1e-6f);
  // A louder peak takes over at once; a meter gone bad takes the new value.
  stats.peak_left.store(0.9f);
  a.peak_shown[1] = std::numeric_limits<float>::quiet_NaN();
  stats.peak_right.store(0.5f);
  a.tick();
  EXPECT_FLOAT_EQ(a.peak_shown[0], 0.9f);
  EXPECT_FLOAT_EQ(a.peak_shown[1], 0.5f);
}

TEST_F(Tick, APeakIsHeldForOneAndAHalfSecondsThenFallsToTheNewPeak) {
  auto& a = app();
  auto& stats = *a.player.stats();
  stats.peak_left.store(0.5f);
  a.tick();
  EXPECT_FLOAT_EQ(a.peak_held[0], 0.5f);
  clock->step(1500ms);
  a.tick();
  EXPECT_FLOAT_EQ(a.peak_held[0], 0.5f) << "held for exactly 1.5 s";
  // A clock stepped backwards does not let the hold run out.
  clock->step(-10s);
  a.tick();
  EXPECT_FLOAT_EQ(a.peak_held[0], 0.5f);
  clock->step(10s + 1ms);
  a.tick();
  EXPECT_FLOAT_EQ(a.peak_held[0], 0.0f) << "past the hold, silence";
  stats.peak_left.store(0.3f);
  stats.peak_right.store(0.2f);
  a.tick();
  EXPECT_FLOAT_EQ(a.peak_held[0], 0.3f);
  EXPECT_FLOAT_EQ(a.peak_held[1], 0.2f);
  // A lower peak before the hold runs out changes nothing.
  clock->step(1s);
  stats.peak_left.store(0.1f);
  a.tick();
  EXPECT_FLOAT_EQ(a.peak_held[0], 0.3f);
  clock->step(600ms);
  stats.peak_left.store(0.1f);
  a.tick();
  EXPECT_FLOAT_EQ(a.peak_held[0], 0.1f);
  EXPECT_FLOAT_EQ(a.peak_held[1], 0.0f);
}

TEST_F(Tick, TheDelayedRebuildWaitsForItsTimeAndAClockGoneBackFiresNothing) {
  auto& a = app();
  const auto before = a.builds_started;
  // Three changes 100 ms apart, each moving the rebuild time as the knobs do.
  for (int turn = 0; turn < 3; ++turn) {
    ASSERT_TRUE(a.params.set("velocity_brightness", 0.3 + 0.1 * turn));
    a.rebuild_at = clock->now() + 250ms;
    a.tick();
    clock->step(100ms);
  }
  // The last change was 100 ms ago: 149 ms more is not yet its time.
  clock->step(149ms);
  a.tick();
  EXPECT_EQ(a.builds_started, before);
  clock->step(1ms);
  a.tick();
  EXPECT_EQ(a.builds_started, before + 1) << "one build, 250 ms after the last change";
  EXPECT_FALSE(a.rebuild_at);
  ASSERT_TRUE(settle());

  // A clock stepped backwards leaves the rebuild where it was.
  a.rebuild_at = clock->now() + 250ms;
  clock->step(-5s);
  for (int i = 0; i < 30; ++i) {
    a.tick();
    clock->step(100ms);
  }
  EXPECT_EQ(a.builds_started, before + 1);
  EXPECT_TRUE(a.rebuild_at);

  // The slots marked to follow are built with the edited one, when on.
  a.rebuild_at = clock->now();
  a.rebuild_with = {false, true, false, false};
  a.tick();
  EXPECT_EQ(a.builds_started, before + 2) << "B is off: only A";
  EXPECT_EQ(a.rebuild_with, (std::array<bool, 4>{}));
  ASSERT_TRUE(settle());
}

}  // namespace
