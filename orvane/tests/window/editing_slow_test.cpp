// The curve dialog of the real windowed program on an X server of its own,
// with xdotool as the user's hands: opened over the undimmed screen, its
// bars drawn by a drag (a reference picture), the keyboard under it
// playable, and Esc putting the curve back as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include "temp_folder.hpp"
#include "window/window_rig.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::test::Shot;
using orvane::test::WindowRig;
using Rgb = std::array<int, 3>;

class EditingWindowTest : public orvane::test::TempFolderTest {
 protected:
  EditingWindowTest() : TempFolderTest("orvane_editing_") {}
};

constexpr Rgb kBar{30, 34, 44}, kFill{16, 18, 22}, kGold{235, 200, 50}, kHeld{195, 50, 0};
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

Shot crop(const Shot& s, int left, int top, int width, int height) {
  Shot out;
  out.width = width;
  out.height = height;
  for (int y = top; y < top + height; ++y)
    for (int x = left; x < left + width; ++x) {
      const auto c = s.at(std::clamp(x, 0, s.width - 1), std::clamp(y, 0, s.height - 1));
      out.rgb.insert(out.rgb.end(), {static_cast<unsigned char>(c[0]), static_cast<unsigned char>(c[1]),
                                     static_cast<unsigned char>(c[2])});
    }
  return out;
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
    // Two frames: the second began after the move, so it saw the pointer
    // here.
    ASSERT_EQ(rig.frames_within(*window, 20s, 2), 2);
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

}  // namespace
