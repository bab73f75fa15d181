// The real windowed program on an X server of its own: the window it opens,
// its look against the committed reference, how its canvas follows the
// window's size, and closing it as a window manager's close button does.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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
  EXPECT_EQ(empty.at(800, 653), kFill);  // between the screen picture and the Mix & touch band
  EXPECT_EQ(empty.at(5, 20), kBar);
  EXPECT_EQ(bar_rows(empty, 4), 34);  // left of the icon: nothing on the bar
  // The screen picture's area is left out: the middle screen's own test
  // reads it against the carried picture.
  Shot framed = empty;
  for (int y = 274; y < 642; ++y)
    std::fill_n(framed.rgb.begin() + (static_cast<std::ptrdiff_t>(y) * framed.width + 8) * 3, 1584 * 3, 0);
  EXPECT_TRUE(orvane::test::matches_reference(framed, "empty_screen"));

  // The canvas fitted to the window: the bar's 34 points at each zoom (13.6
  // pixels cover the centres of 14 rows).
  struct Case {
    int w, h, rows;
  } cases[] = {{800, 496, 17}, {3200, 992, 34}, {200, 120, 14}, {1600, 992, 34}};
  for (const Case& c : cases) {
    ASSERT_TRUE(
        rig.xdotool({"windowsize", "--sync", std::to_string(*window), std::to_string(c.w), std::to_string(c.h)}));
    const Shot s = rig.settled(*window);
    EXPECT_EQ(bar_rows(s, 4), c.rows) << c.w << " x " << c.h;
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

namespace {

// The window's drawing rate as the statistics log gives it, row by row
// after the first (which counts from the start).
std::vector<double> logged_fps(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::string line;
  std::vector<double> fps;
  int column = -1;
  for (int row = 0; std::getline(in, line); ++row) {
    std::vector<std::string> cells;
    std::size_t at = 0;
    for (;;) {
      const auto end = line.find('\t', at);
      cells.push_back(line.substr(at, end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    if (row == 0) {
      const auto found = std::find(cells.begin(), cells.end(), "window_fps");
      if (found != cells.end()) column = static_cast<int>(found - cells.begin());
    } else if (row > 1 && column >= 0 && static_cast<std::size_t>(column) < cells.size()) {
      fps.push_back(std::stod(cells[static_cast<std::size_t>(column)]));
    }
  }
  return fps;
}

TEST_F(WindowTest, TheStatisticsLogGivesTheIdleWindowsDrawingRate) {
  WindowRig rig(dir_);
  ASSERT_TRUE(rig.ready()) << "no X server";
  const auto log = dir_ / "stats.tsv";
  auto& program = rig.start({}, {"ORVANE_STATS_LOG=" + log.string()});
  const auto window = rig.find_window();
  ASSERT_TRUE(window) << rig.log();
  // A record a second: four lines after the first.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (logged_fps(log).size() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200ms);
  const auto fps = logged_fps(log);
  ASSERT_GE(fps.size(), 4u) << rig.log();
  for (const double f : fps) {
    std::printf("window_fps %.0f\n", f);
    EXPECT_GE(f, 3.0);
    EXPECT_LE(f, 6.0);
  }
  rig.ask_close(*window);
  const auto code = program.wait_for(20s);
  ASSERT_TRUE(code) << "still running after the close\n" << rig.log();
  EXPECT_EQ(*code, 0) << rig.log();
}

}  // namespace
