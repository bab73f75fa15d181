// The middle of the real screen: `cantiva --silent` on an X server of its
// own, a piano preset (a preset file on the engine's own piano) and a voice
// preset (the built-in the window starts on), F2 stepping the sliders view
// from Mix & touch to All, Hidden and back. Each view matches its reference
// picture below the top regions, the screen picture's area masked out of
// it; that area is read against the carried picture itself, cell by cell
// through the crop that covers it.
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
using orvane::test::Shot;
using orvane::test::WindowRig;

class MiddleScreenTest : public orvane::test::TempFolderTest {
 protected:
  MiddleScreenTest() : TempFolderTest("orvane_middle_") {}
};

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
  const auto piano = dir_ / "Grand.json";
  std::ofstream(piano) << R"({"base": "default"})";
  struct Preset {
    std::string name;
    std::vector<std::string> args;
  } presets[] = {{"piano", {"--preset-file", piano.string()}}, {"voice", {}}};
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

}  // namespace
