// The middle of the real screen: `cantiva --silent` on an X server of its
// own, a piano preset (a preset file on the engine's own piano) and a voice
// preset (the built-in the window starts on), F2 stepping the sliders view
// from Mix & touch to All, Hidden and back. Each view matches its reference
// picture below the top regions, the screen picture's area masked out of
// it; that area is read against the carried picture itself, cell by cell
// through the crop that covers it. Then the sliders under xdotool's hands:
// a drag and a wheel turn on the All view's `tone` (Reset slider taking the
// drag back), a drag on the EQ's 1 kHz bar undone by the Undo button, the
// curve box's loudest handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <stb_image.h>

#include "temp_folder.hpp"
#include "window/window_rig.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::test::crop;
using orvane::test::Shot;
using orvane::test::WindowRig;

class MiddleScreenTest : public orvane::test::TempFolderTest {
 protected:
  MiddleScreenTest() : TempFolderTest("orvane_middle_") {}
  // The piano preset: a preset file on the engine's own piano.
  std::vector<std::string> piano() {
    const auto file = dir_ / "Grand.json";
    std::ofstream(file) << R"({"base": "default"})";
    return {"--preset-file", file.string()};
  }
};

using Rgb = std::array<int, 3>;
constexpr Rgb kBlue{58, 150, 221}, kChanged{200, 90, 210}, kAmber{235, 200, 50}, kBand{90, 170, 230};
constexpr Rgb kSlate{50, 60, 80};

// The pixels of a colour inside (x0, y0) to (x1, y1), as (x, y).
std::vector<std::pair<int, int>> pixels_of(const Shot& s, Rgb colour, int x0, int y0, int x1, int y1) {
  std::vector<std::pair<int, int>> out;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (s.at(x, y) == colour) out.emplace_back(x, y);
  return out;
}
// The mean x of the white pixels (every channel at least 250) inside.
double white_middle(const Shot& s, int x0, int y0, int x1, int y1) {
  double sum = 0.0;
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const auto p = s.at(x, y);
      if (p[0] >= 250 && p[1] >= 250 && p[2] >= 250) sum += x, ++n;
    }
  return n == 0 ? -1.0 : sum / n;
}

// The sliders' own files (the slider row, the panels with the EQ graph,
// the velocity curve box) replace the stand-ins that only draw frames and
// labels; until then there is nothing to drag.
bool stand_ins() {
  return std::filesystem::exists(std::string(ORVANE_WINDOW_REFERENCES) + "/../../../src/window/panels_pending.cpp");
}

// A press of the primary button at (x, y), held down for a frame as a hand
// would, the pointer then moved away.
void press(WindowRig& rig, int x, int y) {
  ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(rig.xdotool({"mousedown", "1"}));
  // Held until a frame has drawn the press (5 s at most): a press and
  // release between two of a loaded machine's frames are not seen.
  if (const auto w = rig.find_window()) (void)rig.frames_within(*w, 5s, 1);
  std::this_thread::sleep_for(150ms);
  ASSERT_TRUE(rig.xdotool({"mouseup", "1"}));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", "800", "960"}));
}

// A drag with the primary button from (x0, y0) to (x1, y1) in steps, as a
// hand moves, entering the window from outside first.
void drag(WindowRig& rig, int x0, int y0, int x1, int y1) {
  ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", "1610", "1020"}));
  ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", std::to_string(x0), std::to_string(y0)}));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(rig.xdotool({"mousedown", "1"}));
  std::this_thread::sleep_for(100ms);
  for (int k = 1; k <= 8; ++k) {
    const int x = x0 + (x1 - x0) * k / 8, y = y0 + (y1 - y0) * k / 8;
    ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}));
    std::this_thread::sleep_for(60ms);
  }
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(rig.xdotool({"mouseup", "1"}));
}

// The screen below the meter strip (whose load figure is the machine's),
// with a rectangle (x, y, w, h) of the screen painted black.
Shot below_top(const Shot& s, int x, int y, int w, int h) {
  Shot out;
  out.width = s.width;
  out.height = s.height - 140;
  out.rgb.assign(s.rgb.begin() + static_cast<std::ptrdiff_t>(140) * s.width * 3, s.rgb.end());
  for (int j = std::max(y, 140); j < y + h; ++j)
    for (int i = x; i < x + w; ++i)
      std::fill_n(out.rgb.begin() + (static_cast<std::size_t>(j - 140) * out.width + i) * 3, 3, 0);
  return out;
}

struct Source {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
};
Source carried(const char* name) {
  const std::string path = std::string(ORVANE_WINDOW_REFERENCES) + "/../../../data/pictures/" + name;
  Source s;
  int n = 0;
  unsigned char* p = stbi_load(path.c_str(), &s.width, &s.height, &n, 3);
  if (p == nullptr) return s;
  s.rgb.assign(p, p + static_cast<std::size_t>(s.width) * s.height * 3);
  stbi_image_free(p);
  return s;
}

// The picture's area against the carried picture: the area cut into cells
// (inset from the rounded edge and its outline), each cell's mean colour
// against the mean of the picture's part that the covering crop puts there.
// The largest difference of a channel's mean.
double worst_cell(const Shot& s, int left, int top, int right, int bottom, const Source& p) {
  const double aw = right - left, ah = bottom - top;
  const double scale = std::max(aw / p.width, ah / p.height);
  const double fx = std::min(aw / (p.width * scale), 1.0), fy = std::min(ah / (p.height * scale), 1.0);
  const double u0 = (1 - fx) * 0.5, v0 = (1 - fy) * 0.2;
  double worst = 0.0;
  constexpr int kCells = 12;
  for (int cy = 0; cy < kCells; ++cy)
    for (int cx = 0; cx < kCells; ++cx) {
      const int x0 = left + 6 + static_cast<int>((aw - 12) * cx / kCells);
      const int x1 = left + 6 + static_cast<int>((aw - 12) * (cx + 1) / kCells);
      const int y0 = top + 6 + static_cast<int>((ah - 12) * cy / kCells);
      const int y1 = top + 6 + static_cast<int>((ah - 12) * (cy + 1) / kCells);
      std::array<double, 3> shot{}, source{};
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
          for (int c = 0; c < 3; ++c) shot[c] += s.at(x, y)[c];
      const int sx0 = static_cast<int>((u0 + (x0 - left) / aw * fx) * p.width);
      const int sx1 = static_cast<int>((u0 + (x1 - left) / aw * fx) * p.width);
      const int sy0 = static_cast<int>((v0 + (y0 - top) / ah * fy) * p.height);
      const int sy1 = static_cast<int>((v0 + (y1 - top) / ah * fy) * p.height);
      for (int y = sy0; y < sy1; ++y)
        for (int x = sx0; x < sx1; ++x)
          for (int c = 0; c < 3; ++c) source[c] += p.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3 + c];
      const double n = static_cast<double>((x1 - x0) * (y1 - y0)), m = static_cast<double>((sx1 - sx0) * (sy1 - sy0));
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(shot[c] / n - source[c] / m));
    }
  return worst;
}

TEST_F(MiddleScreenTest, F2StepsTheViewsAndEachMatchesItsPictureForAPianoAndAVoice) {
  const Source a = carried("level_a.png"), b = carried("level_b.png");
  ASSERT_EQ(a.width, 2079);
  ASSERT_EQ(b.height, 483);
  struct Preset {
    std::string name;
    std::vector<std::string> args;
  } presets[] = {{"piano", piano()}, {"voice", {}}};
  for (const Preset& preset : presets) {
    WindowRig rig(dir_ / preset.name);
    ASSERT_TRUE(rig.ready()) << "no X server";
    rig.start(preset.args);
    const auto window = rig.find_window();
    ASSERT_TRUE(window) << rig.log();
    const std::string w = std::to_string(*window);
    // The window starts in the Mix & touch view; F2 steps All, Hidden and
    // back to Mix & touch.
    for (const std::string view : {"mix", "all", "hidden", "mix"}) {
      const Shot s = rig.settled(*window);
      ASSERT_EQ(s.width, 1600) << rig.log();
      const std::string name = "view_" + preset.name + "_" + view;
      if (view == "all") {
        EXPECT_TRUE(orvane::test::matches_reference(below_top(s, 0, 0, 0, 0), name)) << name;
      } else {
        const int bottom = view == "mix" ? 642 : 850;
        EXPECT_TRUE(orvane::test::matches_reference(below_top(s, 8, 274, 1584, bottom - 274), name)) << name;
        const double worst = worst_cell(s, 8, 274, 1592, bottom, view == "mix" ? b : a);
        std::printf("%s: the picture's cells differ by at most %.1f\n", name.c_str(), worst);
        EXPECT_LT(worst, 8.0) << name;
      }
      ASSERT_TRUE(rig.xdotool({"key", "--window", w, "F2"}));
    }
  }
}

// The All view's `tone` (the Hammer panel's first row, column 0 of the
// second section): its row at 416 to 434, its track from L + 6 + 118 + 8
// to the column's right less 6 and 86.
TEST_F(MiddleScreenTest, ADragAlongToneMarksItChangedResetSliderTakesItBackAndTheWheelSteps) {
  if (stand_ins()) GTEST_SKIP() << "the slider rows are stand-ins here";
  WindowRig rig(dir_ / "run");
  ASSERT_TRUE(rig.ready()) << "no X server";
  rig.start(piano());
  const auto window = rig.find_window();
  ASSERT_TRUE(window) << rig.log();
  const std::string w = std::to_string(*window);
  ASSERT_TRUE(rig.xdotool({"key", "--window", w, "F2"}));  // Mix & touch to All
  const int x0 = 8 + 6, y0 = 416, x1 = 318 - 6, y1 = 434, mid = 425;
  const double xs = 140.0, xe = 8.0 + (1584.0 - 32.0) / 5.0 - 6.0 - 86.0, tw = xe - xs;
  const Shot before = rig.settled(*window);
  // The Preset box alone (its arrows follow the preset list, read later).
  const Shot preset_box = crop(before, 150, 4, 178, 26);
  EXPECT_TRUE(pixels_of(before, kChanged, x0, y0, x1, y1).empty());

  drag(rig, static_cast<int>(xs + 0.2 * tw), mid, static_cast<int>(xs + 0.7 * tw), mid);
  ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", "800", "960"}));
  const Shot dragged = rig.settled(*window);
  EXPECT_FALSE(pixels_of(dragged, kChanged, x0, y0, x1, y1).empty());
  EXPECT_TRUE(pixels_of(dragged, kBlue, x0, y0, x1, y1).empty());
  EXPECT_NE(crop(dragged, 150, 4, 178, 26), preset_box) << "the Preset box shows no \" *\"";

  // A slider's drag records no undo step (only the EQ's drag does), so
  // the Reset slider button, the twelfth of the row's slate buttons, takes
  // the selected slider back to the preset.
  std::vector<int> starts;
  for (int x = 8; x < 1592; ++x)
    if (dragged.at(x, 146) == kSlate && dragged.at(x - 1, 146) != kSlate) starts.push_back(x);
  ASSERT_GE(starts.size(), 12u);
  press(rig, starts[11] + 10, 155);
  // The Preset box's mark goes with the frame after the reset lands: read
  // until it has (5 s at most).
  Shot undone = rig.settled(*window);
  for (int i = 0; i < 50 && crop(undone, 150, 4, 178, 26) != preset_box; ++i) {
    std::this_thread::sleep_for(100ms);
    undone = rig.settled(*window);
  }
  EXPECT_TRUE(pixels_of(undone, kChanged, x0, y0, x1, y1).empty());
  EXPECT_FALSE(pixels_of(undone, kBlue, x0, y0, x1, y1).empty());
  EXPECT_EQ(crop(undone, 150, 4, 178, 26), preset_box);

  // Over the track the handle is white; a wheel notch up moves it right
  // by 2 % of the track.
  ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", std::to_string(static_cast<int>(xs + 0.1 * tw)), "432"}));
  const double at_first = white_middle(rig.settled(*window), x0, y0, x1, y1);
  ASSERT_GT(at_first, 0.0);
  ASSERT_TRUE(rig.xdotool({"click", "4"}));
  const double after = white_middle(rig.settled(*window), x0, y0, x1, y1);
  std::printf("the handle moved %.2f px of a %.1f px track\n", after - at_first, tw);
  EXPECT_NEAR(after - at_first, 0.02 * tw, 0.5);
}

// The Mix & touch view of the piano: the band from 664 to 850, the curve
// box in column 2 and the EQ in column 3.
TEST_F(MiddleScreenTest, TheEqBarsDragAndUndoAndTheLoudestHandleMovesTheCurvesTop) {
  if (stand_ins()) GTEST_SKIP() << "the panels and the curve box are stand-ins here";
  WindowRig rig(dir_ / "run");
  ASSERT_TRUE(rig.ready()) << "no X server";
  rig.start(piano());
  const auto window = rig.find_window();
  ASSERT_TRUE(window) << rig.log();
  const double cw = (1584.0 - 32.0) / 5.0;
  const int eq0 = static_cast<int>(8 + 3 * (cw + 8)), eq1 = static_cast<int>(8 + 4 * cw + 3 * 8);
  const Shot before = rig.settled(*window);

  // The eight bars at 0 dB: runs of the band colour across the panel.
  struct Bar {
    int left = 0, right = 0, top = 0, bottom = 0;
  };
  const auto bars_of = [&](const Shot& s) {
    std::vector<Bar> out;
    for (int x = eq0; x < eq1; ++x) {
      int top = -1, bottom = -1;
      for (int y = 664; y < 850; ++y) {
        const auto p = s.at(x, y);
        if (p == kBand || p == kAmber || p == kChanged) {
          if (top < 0) top = y;
          bottom = y;
        }
      }
      if (top < 0) continue;
      if (out.empty() || x > out.back().right + 1) out.push_back({x, x, top, bottom});
      out.back().right = x;
      out.back().top = std::min(out.back().top, top), out.back().bottom = std::max(out.back().bottom, bottom);
    }
    return out;
  };
  const auto flat = bars_of(before);
  ASSERT_EQ(flat.size(), 8u);
  const Bar& k1 = flat[4];
  const int cx = (k1.left + k1.right) / 2, cy = (k1.top + k1.bottom) / 2;
  drag(rig, cx, cy, cx, cy - 40);
  ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", "800", "960"}));
  const Shot raised = rig.settled(*window);
  const auto lit = pixels_of(raised, kAmber, k1.left, 664, k1.right + 1, 850);
  ASSERT_FALSE(lit.empty());
  const int lit_top =
      std::min_element(lit.begin(), lit.end(), [](auto a, auto b) { return a.second < b.second; })->second;
  EXPECT_LT(lit_top, k1.top - 20);

  // The Undo button: the eleventh of the row's slate buttons.
  std::vector<int> starts;
  for (int x = 8; x < 1592; ++x)
    if (raised.at(x, 146) == kSlate && raised.at(x - 1, 146) != kSlate) starts.push_back(x);
  ASSERT_GE(starts.size(), 11u);
  const int undo_x = starts[10] + 10;
  press(rig, undo_x, 155);
  const auto back = bars_of(rig.settled(*window));
  ASSERT_EQ(back.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_NEAR(back[i].top, flat[i].top, 1) << i;
    EXPECT_NEAR(back[i].bottom, flat[i].bottom, 1) << i;
  }

  // The curve box: its loudest handle is the blue square nearest the top.
  const int box0 = static_cast<int>(8 + 2 * (cw + 8)), box1 = static_cast<int>(box0 + cw);
  const Shot shown = rig.settled(*window);
  const auto blue = pixels_of(shown, kBlue, box0, 664, box1, 850);
  ASSERT_FALSE(blue.empty());
  const auto top_blue = *std::min_element(blue.begin(), blue.end(), [](auto a, auto b) { return a.second < b.second; });
  const auto curve_top = [&](const Shot& s) {
    const auto amber = pixels_of(s, kAmber, top_blue.first - 12, 664, top_blue.first + 12, 850);
    return amber.empty() ? -1 : std::min_element(amber.begin(), amber.end(), [](auto a, auto b) {
                                  return a.second < b.second;
                                })->second;
  };
  const int top_before = curve_top(shown);
  ASSERT_GT(top_before, 0);
  drag(rig, top_blue.first + 3, top_blue.second + 3, top_blue.first + 3, top_blue.second + 43);
  ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", "800", "960"}));
  const int top_after = curve_top(rig.settled(*window));
  std::printf("the curve's top end: %d -> %d\n", top_before, top_after);
  EXPECT_GT(top_after, top_before + 25);
}

}  // namespace
