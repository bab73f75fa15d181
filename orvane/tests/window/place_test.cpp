// Where the window opens, how the canvas is zoomed to it and how the wheel
// counts: the pure rules, without a display.
#include <gtest/gtest.h>

#include "window/place.hpp"

namespace {

using orvane::window::place;
using orvane::window::WorkArea;

// The expected numbers follow from the area in points (pixels * 96 / dpi) less 16 across and 40
// down. At 144 dpi, 1920 x 1040 becomes 1264 x 653.33; the height limits the scale to 0.6586, the
// width is 1053.76, and half the spare width gives x = 105.12. The canvas is never enlarged past
// 1600 x 992.
TEST(Place, FitsTheCanvasToTheWorkAreaAndCentresIt) {
  struct Case {
    WorkArea area;
    double dpi, width, height, x, y;
  } cases[] = {
      {{0, 0, 1920, 1040}, 96, 1600, 992, 152, 4},
      {{0, 0, 1920, 1040}, 144, 1053.76, 653.333, 105.12, 0},
      {{0, 0, 1366, 728}, 96, 1109.68, 688, 120.16, 0},
      {{0, 0, 2560, 1400}, 120, 1600, 992, 216, 44},
      {{0, 0, 1616, 1032}, 96, 1600, 992, 0, 0},
      {{0, 0, 1616, 1032}, 72, 1600, 992, 0, 0},  // below 96 counts as 96
  };
  for (const Case& c : cases) {
    const auto p = place(c.area, c.dpi);
    EXPECT_NEAR(p.width, c.width, 0.01) << c.area.width << " at " << c.dpi;
    EXPECT_NEAR(p.height, c.height, 0.01) << c.area.width << " at " << c.dpi;
    ASSERT_TRUE(p.x && p.y);
    EXPECT_NEAR(*p.x, c.x, 0.01) << c.area.width << " at " << c.dpi;
    EXPECT_NEAR(*p.y, c.y, 0.01) << c.area.width << " at " << c.dpi;
  }
}

// After the 16 and 40 are taken off, 115 leaves 99 across and 139 leaves 99 down; either one
// falling short is enough to leave x and y empty.
TEST(Place, TooLittleRoomOrNoWorkAreaGivesTheCanvasUnplaced) {
  for (const auto& area : {std::optional<WorkArea>{}, std::optional<WorkArea>{WorkArea{0, 0, 115, 800}},
                           std::optional<WorkArea>{WorkArea{0, 0, 1920, 139}}}) {
    const auto p = place(area, 96);
    EXPECT_EQ(p.width, 1600);
    EXPECT_EQ(p.height, 992);
    EXPECT_FALSE(p.x || p.y);
  }
  EXPECT_TRUE(place(WorkArea{0, 0, 116, 140}, 96).x);  // exactly 100 points either way is room enough
}

TEST(Zoom, FitsTheCanvasBetweenFourTenthsAndFour) {
  using orvane::window::wanted_zoom;
  // The smaller of w / 1600 and h / 992 decides, so 3200 x 992 stays at 1. With host set, a height
  // of 938 is already enough for zoom 1.
  struct Case {
    float w, h, z;
    bool host;
  } cases[] = {{1600, 992, 1, false}, {3200, 992, 1, false},  {800, 496, 0.5f, false}, {200, 120, 0.4f, false},
               {0, 0, 0.4f, false},   {8000, 8000, 4, false}, {1600, 938, 1, true},    {1600, 992, 1, true}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(wanted_zoom(c.w, c.h, c.host), c.z) << c.w << " x " << c.h;
  // Tiny differences are ignored: 0.0015 does not count as a change, 0.0025 does.
  EXPECT_FALSE(orvane::window::zoom_changes(1.0f, 1.0015f));
  EXPECT_TRUE(orvane::window::zoom_changes(1.0f, 1.0025f));
}

// Halves round away from zero, so -2.5 gives -3, and anything but zero moves at least one step in
// its own direction.
TEST(Wheel, ASmallScrollIsOneStepAndLargerOnesRound) {
  struct Case {
    double lines;
    int steps;
  } cases[] = {{0.06, 1}, {1.5, 2}, {-0.5, -1}, {-0.06, -1}, {0.0, 0}, {2.49, 2}, {-2.5, -3}, {0.5, 1}};
  for (const Case& c : cases) EXPECT_EQ(orvane::window::wheel_steps(c.lines), c.steps) << c.lines;
}

}  // namespace
