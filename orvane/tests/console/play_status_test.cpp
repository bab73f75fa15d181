// The `play` status line, character for character.
#include <gtest/gtest.h>

#include "console/play_command.hpp"

namespace {

TEST(PlayStatus, TheLineAsPrinted) {
  using orvane::console::play_status;
  EXPECT_EQ(play_status(3.0, 2, 45, 0, 0, std::pair<std::uint64_t, std::uint64_t>{3, 1}),
            "\r    3.0s  voices   2  engine load   4.5% of real time  underruns 0  late events 0   OSC messages 3 "
            "(ignored 1)   ");
  EXPECT_EQ(play_status(12345.67, 1234, 12345, 7, 8, std::nullopt),
            "\r12345.7s  voices 1234  engine load 1234.5% of real time  underruns 7  late events 8   ");
  // Events a full queue left out show once there are any.
  EXPECT_EQ(play_status(1.0, 0, 0, 0, 0, std::pair<std::uint64_t, std::uint64_t>{9, 0}, 12),
            "\r    1.0s  voices   0  engine load   0.0% of real time  underruns 0  late events 0   dropped events 12   "
            "OSC messages 9 (ignored 0)   ");
  // So do the fallbacks of full pools and queues, each on its own.
  EXPECT_EQ(play_status(2.0, 1, 10, 0, 0, std::nullopt, 0, {3, 0}),
            "\r    2.0s  voices   1  engine load   1.0% of real time  underruns 0  late events 0   pool full 3   ");
  EXPECT_EQ(play_status(2.0, 1, 10, 0, 0, std::nullopt, 4, {3, 5}),
            "\r    2.0s  voices   1  engine load   1.0% of real time  underruns 0  late events 0   dropped events 4   "
            "pool full 3   queue full 5   ");
}

TEST(PlayStatus, TheDelayAskedInForceAndInTheDevice) {
  using orvane::console::delay_in_force;
  EXPECT_EQ(delay_in_force(0.0, 0.02, 960, 256, 48000.0),
            "delay 0.00s asked, 0.020s in force (floor 0.020s) and 5.3 ms in the device");
  // Silent: no device.
  EXPECT_EQ(delay_in_force(0.05, 0.02, 2400, 0, 48000.0), "delay 0.05s asked, 0.050s in force (floor 0.020s)");
  // Raised past the asked delay for a device with long cycles.
  EXPECT_EQ(delay_in_force(0.02, 0.02, 1504, 2048, 48000.0),
            "delay 0.02s asked, 0.031s in force (floor 0.020s) and 42.7 ms in the device");
}

}  // namespace
