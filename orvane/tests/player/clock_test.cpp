// The audio clock live sources stamp their events with never reads less than
// it read before, even when a late cycle's update lands behind the position
// the wall clock had carried it to.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "player/clock.hpp"

using namespace std::chrono_literals;

TEST(Clock, ReadingsNeverRunBackWhenALateCycleLands) {
  orvane::player::Clock clock(48000.0, false);
  clock.advance(480);
  std::this_thread::sleep_for(30ms);
  const std::uint64_t carried = clock.now();  // about 480 + 1440 frames
  ASSERT_GT(carried, 960u);
  clock.advance(480);  // the next cycle, late: 960 frames in all
  EXPECT_GE(clock.now(), carried);
  // Once the updates pass the reading, they count again.
  clock.advance(48000);
  EXPECT_GE(clock.now(), 48960u);
  // The host's clock is its rendered frames.
  orvane::player::Clock host(48000.0, true);
  host.advance(128);
  EXPECT_EQ(host.now(), 128u);
}
