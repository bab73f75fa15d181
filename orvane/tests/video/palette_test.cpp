// The picture's colour: L*a*b* back to sRGB against published reference
// values, and the leading vivid colour of pictures painted here and of the
// orange photo (decoded by python3-pil, not by us).
#include "video/palette.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace {

namespace palette = orvane::video::palette;
using palette::Rgb;

// An independent sRGB to L*a*b* (D65) for checking what `vivid` gives.
struct Lab {
  double l, a, b;
  double chroma() const { return std::hypot(a, b); }
  double hue() const {
    const double h = std::atan2(b, a) * 180.0 / std::numbers::pi;
    return h < 0 ? h + 360.0 : h;
  }
};
Lab lab(const Rgb& c) {
  const auto lin = [](double v) {
    v /= 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  const double r = lin(c[0]), g = lin(c[1]), b = lin(c[2]);
  const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
  const auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
  return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double hue_apart(double x, double y) {
  const double d = std::fabs(x - y);
  return std::min(d, 360.0 - d);
}

std::vector<std::uint8_t> filled(std::size_t pixels, const Rgb& c) {
  std::vector<std::uint8_t> out;
  out.reserve(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) out.insert(out.end(), c.begin(), c.end());
  return out;
}

void paint(std::vector<std::uint8_t>& px, std::size_t from, std::size_t count, const Rgb& c) {
  for (std::size_t i = from; i < from + count; ++i)
    for (std::size_t k = 0; k < 3; ++k) px[3 * i + k] = c[k];
}

TEST(Palette, LabToSrgbAgreesWithReferenceValues) {
  struct Case {
    double l, a, b;
    std::optional<Rgb> want;
  };
  // Reference L*a*b* of the sRGB primaries and greys (D65, Lindbloom's
  // calculator); colours beyond the gamut give nothing.
  const Case cases[] = {
      {100.0, 0.0, 0.0, Rgb{255, 255, 255}},
      {0.0, 0.0, 0.0, Rgb{0, 0, 0}},
      {53.2408, 80.0925, 67.2032, Rgb{255, 0, 0}},
      {87.7347, -86.1827, 83.1793, Rgb{0, 255, 0}},
      {32.2970, 79.1875, -107.8602, Rgb{0, 0, 255}},
      {53.5850, 0.0, 0.0, Rgb{128, 128, 128}},
      {50.0, 120.0, 0.0, std::nullopt},
      {50.0, 0.0, -130.0, std::nullopt},
      {101.0, 0.0, 0.0, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = palette::rgb(c.l, c.a, c.b);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.l << " " << c.a << " " << c.b;
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.l << " " << c.a << " " << c.b;
    }
  }
}

TEST(Palette, NoColourfulFamilyGivesTheFaintBlueGrey) {
  const double h = 250.0 * std::numbers::pi / 180.0;
  const Rgb fallback = *palette::rgb(60.0, 5.0 * std::cos(h), 5.0 * std::sin(h));
  const Lab seen = lab(fallback);
  EXPECT_NEAR(seen.l, 60.0, 0.5);
  EXPECT_NEAR(seen.chroma(), 5.0, 0.8);
  EXPECT_GT(fallback[2], fallback[0]);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> pixels;
  };
  std::vector<std::uint8_t> two_greys = filled(1000, {40, 40, 40});
  paint(two_greys, 0, 500, {200, 200, 200});
  const Case cases[] = {{"empty", {}},
                        {"two trailing bytes only", {255, 0}},
                        {"grey", filled(5000, {128, 128, 128})},
                        {"two greys", two_greys},
                        {"a faint tint", filled(5000, {130, 128, 126})}};
  for (const Case& c : cases) EXPECT_EQ(palette::vivid(c.pixels), fallback) << c.name;
}

TEST(Palette, OnePureColourKeepsItsHueAtAMiddleLightness) {
  const Rgb colours[] = {{255, 0, 0}, {0, 0, 128}, {255, 255, 0}, {20, 160, 60}, {250, 200, 210}, {90, 30, 120}};
  for (const Rgb& c : colours) {
    const Rgb got = palette::vivid(filled(400, c));
    const Lab in = lab(c), out = lab(got);
    const std::string name = std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
    EXPECT_LT(hue_apart(in.hue(), out.hue()), 2.0) << name;
    EXPECT_NEAR(out.l, std::clamp(in.l, 45.0, 65.0), 0.6) << name;
    // Chroma at least 60, or the most sRGB shows at that hue and lightness.
    const double want = std::max(in.chroma(), 60.0);
    if (out.chroma() < want - 1.5) {
      const double l = std::clamp(in.l, 45.0, 65.0), h = in.hue() * std::numbers::pi / 180.0;
      const double c1 = out.chroma() + 1.5;
      EXPECT_FALSE(palette::rgb(l, c1 * std::cos(h), c1 * std::sin(h))) << name << ": chroma " << out.chroma();
    }
  }
}

TEST(Palette, AMillionPixelsAreSampledEveryEighth) {
  EXPECT_EQ(palette::sample_step(3'000'000), 8u);
  EXPECT_EQ(palette::sample_step(359'999), 1u);
  EXPECT_EQ(palette::sample_step(720'000), 2u);
  // Every eighth pixel red, the others blue: only the red ones are seen.
  std::vector<std::uint8_t> px = filled(1'000'000, {30, 60, 230});
  for (std::size_t i = 0; i < 1'000'000; i += 8) paint(px, i, 1, {230, 30, 30});
  EXPECT_LT(hue_apart(lab(palette::vivid(px)).hue(), lab({230, 30, 30}).hue()), 2.0);
}

TEST(Palette, ASmallPatchNeverWins) {
  // 1.5 % vivid red on grey: not a family of its own.
  std::vector<std::uint8_t> grey = filled(10000, {120, 120, 120});
  paint(grey, 0, 150, {255, 0, 0});
  const double h = 250.0 * std::numbers::pi / 180.0;
  EXPECT_EQ(palette::vivid(grey), *palette::rgb(60.0, 5.0 * std::cos(h), 5.0 * std::sin(h)));
  // Beside a muted orange half, the red patch still loses.
  std::vector<std::uint8_t> both = filled(10000, {120, 120, 120});
  paint(both, 0, 5000, {170, 120, 80});
  paint(both, 5000, 150, {255, 0, 0});
  const Lab got = lab(palette::vivid(both));
  EXPECT_LT(hue_apart(got.hue(), lab({170, 120, 80}).hue()), 3.0);
  // At 3 % of the grey picture it is a family of its own, and wins.
  paint(grey, 0, 300, {255, 0, 0});
  EXPECT_LT(hue_apart(lab(palette::vivid(grey)).hue(), lab({255, 0, 0}).hue()), 3.0);
}

TEST(Palette, TheOrangePhotosLeadingColourIsItsOrange) {
  // python3-pil reads the committed photo and prints its pixel bytes as hex.
  const auto run = orvane::test::run_child(
      {"/usr/bin/python3", "-c",
       "import sys; from PIL import Image; sys.stdout.write(Image.open(sys.argv[1]).convert('RGB').tobytes().hex())",
       std::string(ORVANE_TEST_DATA) + "/video/orange.png"},
      orvane::test::environment_without({}));
  ASSERT_EQ(run.code, 0) << run.out;
  std::vector<std::uint8_t> px;
  for (std::size_t i = 0; i + 1 < run.out.size(); i += 2)
    px.push_back(static_cast<std::uint8_t>(std::stoi(run.out.substr(i, 2), nullptr, 16)));
  ASSERT_EQ(px.size(), 96u * 64u * 3u);
  // Painted as (240, 128, 32) plus 0..7 in each channel: one colour key.
  const Rgb got = palette::vivid(px);
  const double painted[3] = {243.5, 131.5, 35.5};
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(got[k], painted[k], 8.0) << k;
}

}  // namespace
