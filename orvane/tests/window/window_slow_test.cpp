// The real windowed program on an X server of its own: the window it opens,
// its look against the committed reference, how its canvas follows the
// window's size, and closing it as a window manager's close button does.
#include <gtest/gtest.h>

#include "temp_folder.hpp"
#include "window/window_rig.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::test::Shot;
using orvane::test::WindowRig;

class WindowTest : public orvane::test::TempFolderTest {
 protected:
  WindowTest() : TempFolderTest("orvane_window_") {}
};

using Rgb = std::array<int, 3>;
constexpr Rgb kFill{16, 18, 22}, kBar{30, 34, 44};

// The last row of the top bar at column x: the bar's colour runs from row 0
// down to the returned row.
int bar_rows(const Shot& s, int x) {
  int y = 0;
  while (y < s.height && s.at(x, y) == kBar) ++y;
  return y;
}

TEST_F(WindowTest, OpensTitledAtItsPlaceFollowsItsSizeAndClosesWhenNothingIsUnsaved) {
  WindowRig rig(dir_);
  ASSERT_TRUE(rig.ready()) << "no X server";
  auto& program = rig.start();
  const auto window = rig.find_window();
  ASSERT_TRUE(window) << rig.log();
  EXPECT_EQ(rig.title(*window), "Cantiva");
  const auto g = rig.geometry(*window);
  EXPECT_EQ(g.x, 0);
  EXPECT_EQ(g.y, 0);
  EXPECT_EQ(g.width, 1600);
  EXPECT_EQ(g.height, 992);

  const Shot empty = rig.settled(*window);
  ASSERT_EQ(empty.width, 1600);
  EXPECT_EQ(empty.at(800, 500), kFill);
  EXPECT_EQ(empty.at(5, 20), kBar);
  EXPECT_EQ(bar_rows(empty, 800), 34);
  EXPECT_TRUE(orvane::test::matches_reference(empty, "empty_screen"));

  // The canvas fitted to the window: the bar's 34 points at each zoom (13.6
  // pixels cover the centres of 14 rows).
  struct Case {
    int w, h, rows;
  } cases[] = {{800, 496, 17}, {3200, 992, 34}, {200, 120, 14}, {1600, 992, 34}};
  for (const Case& c : cases) {
    ASSERT_TRUE(
        rig.xdotool({"windowsize", "--sync", std::to_string(*window), std::to_string(c.w), std::to_string(c.h)}));
    const Shot s = rig.settled(*window);
    EXPECT_EQ(bar_rows(s, 20), c.rows) << c.w << " x " << c.h;
    EXPECT_EQ(s.at(20, std::min(s.height - 1, c.rows + 2)), kFill) << c.w << " x " << c.h;
  }

  // Nothing moves: five frames a second (a 200-ms wait and the frame).
  const double idle = rig.frames_per_second(*window, 3s);
  std::printf("idle: %.2f frames a second\n", idle);
  EXPECT_GE(idle, 3.5);
  EXPECT_LE(idle, 5.5);

  rig.ask_close(*window);
  const auto code = program.wait_for(20s);
  ASSERT_TRUE(code) << "still running after the close\n" << rig.log();
  EXPECT_EQ(*code, 0) << rig.log();
}

}  // namespace
