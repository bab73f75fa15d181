// The editing dialogs of the real windowed program on an X server of its
// own, with xdotool as the user's hands. The curve dialog: opened over the
// undimmed screen, its bars drawn by a drag (a reference picture), the
// keyboard under it playable, and Esc putting the curve back as it was. The
// comparison: opened from the button row's Compare… and the chooser, its
// "All at once" dragged to the middle, Tab and Esc read on the status line.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "temp_folder.hpp"
#include "window/window_rig.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::test::crop;
using orvane::test::Shot;
using orvane::test::WindowRig;
using Rgb = std::array<int, 3>;

class EditingWindowTest : public orvane::test::TempFolderTest {
 protected:
  EditingWindowTest() : TempFolderTest("orvane_editing_") {}
};

constexpr Rgb kBar{30, 34, 44}, kFill{16, 18, 22}, kGold{235, 200, 50}, kHeld{195, 50, 0};
constexpr Rgb kSlate{50, 60, 80}, kFrameBorder{60, 140, 240}, kBand{44, 40, 58};
// At zoom 1 the keyboard's C4 is white key 23 of 28-point keys from x = 9,
// its keys from y = 904 down.
constexpr int kC4 = 9 + 23 * 28, kKeysTop = 904;

// The top bar drawn disabled under a dialog (the toolkit's 0.6 of its
// alpha over the window's fill), with no dimmed backdrop over it.
Rgb faded_bar() {
  Rgb out{};
  for (int c = 0; c < 3; ++c) out[c] = static_cast<int>(std::lround(0.6 * kBar[c] + 0.4 * kFill[c]));
  return out;
}

::testing::AssertionResult about(const Rgb& got, const Rgb& want) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(got[c] - want[c]) > 1)
      return ::testing::AssertionFailure() << "(" << got[0] << ", " << got[1] << ", " << got[2] << ") is not about ("
                                           << want[0] << ", " << want[1] << ", " << want[2] << ")";
  return ::testing::AssertionSuccess();
}

// The gold bar's box above the keyboard: the chosen bar (its name under it
// is narrower).
struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
Box gold_in(const Shot& s) {
  Box b;
  for (int y = 0; y < std::min(s.height, kKeysTop - 20); ++y)
    for (int x = 0; x < s.width; ++x)
      if (s.at(x, y) == kGold) {
        b.left = std::min(b.left, x), b.right = std::max(b.right, x);
        b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
      }
  return b;
}

TEST_F(EditingWindowTest, TheCurveDialogLeavesTheKeysPlayableDrawsItsBarsByDragAndEscPutsThemBack) {
  WindowRig rig(dir_);
  ASSERT_TRUE(rig.ready()) << "no X server";
  // A piano: its hardness at the middle, no curve.
  const auto preset = dir_ / "piano.json";
  std::ofstream(preset) << R"({"params": {"hardness": 0.5}})";
  // Every panel shows (the kept view "All").
  std::ofstream(rig.settings()) << R"({"sliders": "3", "version": 1})";
  rig.start({"--preset-file", preset.string()});
  const auto window = rig.find_window();
  ASSERT_TRUE(window) << rig.log();
  const std::string w = std::to_string(*window);
  rig.settled(*window);
  // Hardness, the seventh slider of the piano's (Build three, Character
  // two, then tone and hardness), and its curve.
  ASSERT_TRUE(rig.xdotool({"key", "--window", w, "--delay", "60", "Down", "Down", "Down", "Down", "Down", "Down"}));
  ASSERT_TRUE(rig.xdotool({"key", "--window", w, "asciitilde"}));
  const Shot opened = rig.settled(*window);
  EXPECT_TRUE(about(opened.at(5, 20), faded_bar())) << "the screen under the curve dialog is not dimmed";
  const Box chosen = gold_in(opened);
  ASSERT_GE(chosen.right, 0) << "no gold bar: the curve dialog did not open\n" << rig.log();
  // The chosen bar is C4's, 6 points inside its 70-point column; at the
  // middle of the range its top is 105 + 1.5 above the scale's bottom.
  const int left = chosen.left - 3 * 70 - 6, bottom = chosen.top + 107, top = bottom - 210;
  const Shot flat = crop(opened, left - 62, top - 12, 630, 250);

  // A drag from low on C1 to high on C8 draws a rising line of bars.
  ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", std::to_string(left + 20), std::to_string(bottom - 30)}));
  ASSERT_TRUE(rig.xdotool({"mousedown", "1"}));
  for (int i = 1; i <= 16; ++i) {
    const int x = left + 20 + i * 32, y = bottom - 30 - i * 9;
    ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}));
    // Until a frame has seen the pointer here: the bar under it, the chosen
    // one, gold up to the pointer (a frame's damage may reach the server in
    // pieces, so counting frames is not enough on a loaded machine).
    const int centre = left + (x - left) / 70 * 70 + 35;
    const auto here = rig.first_shot(
        *window, centre, y - 5, 1, 10, [](const Shot& s) { return s.at(0, 0) != kGold && s.at(0, 9) == kGold; }, 20s);
    ASSERT_TRUE(here) << "the bar under (" << x << ", " << y << ") never reached the pointer";
  }
  ASSERT_TRUE(rig.xdotool({"mouseup", "1"}));
  const Shot drawn = rig.settled(*window);
  const Shot graph = crop(drawn, left - 62, top - 12, 630, 250);
  EXPECT_NE(graph, flat);
  EXPECT_TRUE(orvane::test::matches_reference(graph, "curve_drawn"));

  // The keyboard under it plays: C4 held lights.
  const int y = kKeysTop + 60;
  ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", std::to_string(kC4 + 14), std::to_string(y)}));
  ASSERT_TRUE(rig.xdotool({"mousedown", "1"}));
  bool lit = false;
  for (const auto until = std::chrono::steady_clock::now() + 10s; !lit && std::chrono::steady_clock::now() < until;)
    lit = rig.shot(*window).at(kC4 + 14, y) == kHeld;
  ASSERT_TRUE(rig.xdotool({"mouseup", "1"}));
  EXPECT_TRUE(lit) << "C4 never drawn held under the curve dialog";

  // Esc: the curve as it was; opened again, the bars are flat as before.
  ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", "800", "60"}));
  ASSERT_TRUE(rig.xdotool({"key", "--window", w, "Escape"}));
  EXPECT_EQ(rig.settled(*window).at(5, 20), kBar);
  ASSERT_TRUE(rig.xdotool({"key", "--window", w, "asciitilde"}));
  EXPECT_EQ(crop(rig.settled(*window), left - 62, top - 12, 630, 250), flat);
}

// The status line: the take row's full width above the keyboard, over the
// take buttons (their pixels are the same in every shot).
Shot status_line(const Shot& s) { return crop(s, 0, kKeysTop - 20, s.width, 20); }

// Whether a status line holds words: bright pixels left of the take
// buttons (which start 86 points left of the keyboard's middle).
bool worded(const Shot& line) {
  for (int y = 0; y < line.height; ++y)
    for (int x = 0; x < 9 + 26 * 28 - 86 - 8; ++x)
      if (line.at(x, y)[0] > 120) return true;
  return false;
}

// A press and release at (x, y), the pointer resting there first and the
// button held across frames: a press and release close together between
// two idle frames were at times missed.
void click(WindowRig& rig, Window window, int x, int y) {
  ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}));
  ASSERT_EQ(rig.frames_within(window, 20s, 2), 2);
  ASSERT_TRUE(rig.xdotool({"mousedown", "1"}));
  ASSERT_EQ(rig.frames_within(window, 20s, 2), 2);
  ASSERT_TRUE(rig.xdotool({"mouseup", "1"}));
}

// Whether a dialog is open: the top bar's corner is not drawn as it is
// with none (up to 20 s).
bool dialog_shows(WindowRig& rig, Window window) {
  return rig.first_shot(window, 5, 20, 1, 1, [](const Shot& s) { return s.at(0, 0) != kBar; }).has_value();
}

TEST_F(EditingWindowTest, CompareOpensBelowTheTopAllAtOnceGoesHalfwayAndTabAndEscSayWhatIsHeardAndKept) {
  WindowRig rig(dir_);
  ASSERT_TRUE(rig.ready()) << "no X server";
  // Yours: a piano (a preset file on the engine's own piano); theirs: the
  // first built-in, Smooth Tenor, which the chooser offers first.
  const auto preset = dir_ / "Grand.json";
  std::ofstream(preset) << R"({"base": "default"})";
  rig.start({"--preset-file", preset.string()});
  const auto window = rig.find_window();
  ASSERT_TRUE(window) << rig.log();
  const std::string w = std::to_string(*window);
  ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", "800", "960"}));
  const Shot before = rig.settled(*window);

  // Compare…, the third of the button row's slate buttons.
  std::vector<int> starts;
  for (int x = 8; x < 1592; ++x)
    if (before.at(x, 146) == kSlate && before.at(x - 1, 146) != kSlate) starts.push_back(x);
  ASSERT_GE(starts.size(), 3u);
  click(rig, *window, starts[2] + 10, 155);
  ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", "800", "960"}));
  ASSERT_TRUE(dialog_shows(rig, *window)) << "no chooser after Compare…";
  rig.settled(*window);
  ASSERT_TRUE(rig.xdotool({"key", "--window", w, "Return"}));
  // The chooser is centred on the screen: a frame's edge at 84 is the
  // comparison's.
  ASSERT_TRUE(rig.first_shot(*window, 800, 84, 1, 1, [](const Shot& s) { return s.at(0, 0) == kFrameBorder; }))
      << "no comparison after Enter\n"
      << rig.log();
  const Shot opened = rig.settled(*window);
  // The frame's top edge (its 2-point border) 84 points below the top,
  // the screen above it not dimmed.
  int edge = -1;
  for (int y = 40; y < 200 && edge < 0; ++y)
    if (opened.at(800, y) == kFrameBorder) edge = y;
  EXPECT_EQ(edge, 84) << rig.log();
  EXPECT_TRUE(about(opened.at(5, 20), faded_bar())) << "the screen above the comparison is dimmed";

  // "All at once": its band, the track from 300 points in to 230 from
  // its right, the knob at yours.
  int band_y = -1, band_left = 1 << 30, band_right = -1;
  for (int y = 100; y < opened.height && band_y < 0; ++y)
    for (int x = 0; x < opened.width; ++x)
      if (opened.at(x, y) == kBand) {
        band_y = y;
        break;
      }
  ASSERT_GE(band_y, 0) << "no \"All at once\" band";
  const int cy = band_y + 16;
  for (int x = 0; x < opened.width; ++x)
    if (opened.at(x, cy) == kBand) band_left = std::min(band_left, x), band_right = std::max(band_right, x);
  ASSERT_GT(band_right - band_left, 600) << "no \"All at once\" band";
  const int start = band_left + 300, end = band_right + 1 - 230, middle = (start + end) / 2;
  const Shot band_before = crop(opened, band_left, band_y, band_right + 1 - band_left, 32);

  ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", std::to_string(start), std::to_string(cy)}));
  rig.settled(*window);
  ASSERT_TRUE(rig.xdotool({"mousedown", "1"}));
  ASSERT_EQ(rig.frames_within(*window, 20s, 2), 2);
  for (int i = 1; i <= 8; ++i) {
    ASSERT_TRUE(
        rig.xdotool({"mousemove", "--sync", std::to_string(start + (middle - start) * i / 8), std::to_string(cy)}));
    // Two frames: the second began after the move, so it saw the pointer
    // here.
    ASSERT_EQ(rig.frames_within(*window, 20s, 2), 2);
  }
  ASSERT_TRUE(rig.xdotool({"mouseup", "1"}));
  ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", "800", "960"}));
  const Shot half = rig.settled(*window);
  const Shot band = crop(half, band_left, band_y, band_right + 1 - band_left, 32);
  EXPECT_NE(band, band_before);
  EXPECT_TRUE(orvane::test::matches_reference(band, "compare_all_half"));

  // Tab: theirs heard. A build that lands empties the status line (the
  // rebuild the drag asked for may land late on a loaded machine), so the
  // line is read as soon as it shows a new text.
  const Shot before_tab = status_line(half);
  ASSERT_TRUE(rig.xdotool({"key", "--window", w, "Tab"}));
  const auto hearing = rig.first_shot(*window, 0, kKeysTop - 20, half.width, 20,
                                      [&](const Shot& now) { return now != before_tab && worded(now); });
  ASSERT_TRUE(hearing) << "no new status after Tab";
  EXPECT_TRUE(orvane::test::matches_reference(*hearing, "compare_status_hearing"));
  // Esc: the comparison ends, the sliders taken kept.
  ASSERT_TRUE(rig.xdotool({"key", "--window", w, "Escape"}));
  const auto kept = rig.first_shot(*window, 0, kKeysTop - 20, half.width, 20,
                                   [&](const Shot& now) { return now != *hearing && worded(now); });
  ASSERT_TRUE(kept) << "no new status after Esc";
  EXPECT_TRUE(orvane::test::matches_reference(*kept, "compare_status_kept"));
  EXPECT_EQ(rig.settled(*window).at(5, 20), kBar) << "the comparison is still open";
}

}  // namespace
