// The video's texts against python3-fonttools reading the same TrueType
// files: widths, where glyphs are inked, fitting, centring, clipping, and the
// system faces taken only for what Manrope lacks (each fallback case in a
// process of its own, with a fontconfig configuration of its own).
#include "video/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "embed/manrope_extrabold.hpp"
#include "embed/manrope_semibold.hpp"
#include "font_reference.hpp"
#include "temp_folder.hpp"
#include "video/picture.hpp"

namespace {

namespace text = orvane::video::text;
namespace draw = orvane::video::draw;
namespace fs = std::filesystem;
using nlohmann::json;
using orvane::test::ask_fonttools;
using orvane::test::kDejaVuSansBold;
using orvane::test::kManropeExtraBold;
using orvane::test::kManropeSemiBold;

constexpr std::uint32_t kWhite = draw::rgb(255, 255, 255);

const std::string& manrope(std::uint8_t style) { return style == 0 ? kManropeSemiBold : kManropeExtraBold; }

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The box of the pixels that are not black, as [left, right) × [top, bottom).
struct Box {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  bool empty = true;
};
Box inked(const draw::Picture& p) {
  Box b;
  for (std::uint64_t y = 0; y < p.pixel_height; ++y)
    for (std::uint64_t x = 0; x < p.pixel_width; ++x) {
      const std::uint8_t* px = p.pixels.data() + 3 * (y * p.pixel_width + x);
      if (px[0] == 0 && px[1] == 0 && px[2] == 0) continue;
      const auto xi = static_cast<std::int64_t>(x), yi = static_cast<std::int64_t>(y);
      if (b.empty) b = {xi, yi, xi + 1, yi + 1, false};
      b.left = std::min(b.left, xi), b.right = std::max(b.right, xi + 1);
      b.top = std::min(b.top, yi), b.bottom = std::max(b.bottom, yi + 1);
    }
  return b;
}

// One character drawn at the pen (200, 200) has its ink within a pixel of
// its outline's bounds (`bounds`: x min, y min, x max, y max, y up).
void expect_ink_matches(const text::Fonts& fonts, const std::string& ch, std::uint8_t style, float size,
                        const json& bounds) {
  auto p = draw::Picture::filled(400, 400, 0);
  fonts.draw(p.pixels, p.pixel_width, ch, style, size, 200, 200, false, kWhite);
  const Box b = inked(p);
  ASSERT_FALSE(b.empty) << "nothing drawn";
  const double x_min = bounds[0], y_min = bounds[1], x_max = bounds[2], y_max = bounds[3];
  EXPECT_NEAR(static_cast<double>(b.left), 200 + x_min, 1.0);
  EXPECT_NEAR(static_cast<double>(b.right), 200 + x_max, 1.0);
  EXPECT_NEAR(static_cast<double>(b.top), 200 - y_max, 1.0);
  EXPECT_NEAR(static_cast<double>(b.bottom), 200 - y_min, 1.0);
}

TEST(Fonts, BuiltInFacesAreDebiansManrope) {
  EXPECT_EQ(orvane_embedded::manrope_semibold(), file_bytes(kManropeSemiBold));
  EXPECT_EQ(orvane_embedded::manrope_extrabold(), file_bytes(kManropeExtraBold));
}

TEST(Fonts, WidthsAreSummedRoundedAdvances) {
  const std::vector<std::string> texts = {"Moonlight Sonata",
                                          "0123456789",
                                          "Fantaisie-Impromptu · Op. 66",
                                          "…",
                                          "WAVE wave 1:05",
                                          "Für Elise, 1810…",
                                          "iiiil|!.,",
                                          ""};
  const std::vector<float> sizes = {84, 70, 57, 33.5f, 13, 7.25f};
  json requests = json::array();
  for (std::uint8_t style = 0; style < 2; ++style)
    for (const float size : sizes)
      for (const auto& t : texts) requests.push_back({"width", {manrope(style)}, size, t});
  const json want = ask_fonttools(requests);
  ASSERT_EQ(want.size(), requests.size());
  const text::Fonts fonts;
  std::size_t i = 0;
  for (std::uint8_t style = 0; style < 2; ++style)
    for (const float size : sizes)
      for (const auto& t : texts) {
        EXPECT_EQ(fonts.width(t, style, size), want[i].get<double>())
            << '"' << t << "\" style " << int{style} << " at " << size;
        ++i;
      }
  // Per character, the advances add up to the width and keep the text's
  // characters in order.
  const auto each = fonts.advances("a·…", 0, 84);
  ASSERT_EQ(each.size(), 3u);
  EXPECT_EQ(each[0].first, U'a');
  EXPECT_EQ(each[1].first, U'·');
  EXPECT_EQ(each[2].first, U'…');
}

TEST(Fonts, InkLiesOnTheOutlinesBounds) {
  const std::vector<std::pair<std::string, std::uint8_t>> glyphs = {{"A", 0}, {"g", 0}, {"Q", 0}, {"7", 0}, {"…", 0},
                                                                    {"·", 0}, {"W", 1}, {"j", 1}, {"@", 1}, {"ß", 1}};
  const std::vector<float> sizes = {84, 31.5f};
  json requests = json::array();
  for (const float size : sizes)
    for (const auto& [ch, style] : glyphs) requests.push_back({"bounds", {manrope(style)}, size, ch});
  const json want = ask_fonttools(requests);
  ASSERT_EQ(want.size(), requests.size());
  const text::Fonts fonts;
  std::size_t i = 0;
  for (const float size : sizes)
    for (const auto& [ch, style] : glyphs) {
      SCOPED_TRACE("\"" + ch + "\" style " + std::to_string(style) + " at " + std::to_string(size));
      expect_ink_matches(fonts, ch, style, size, want[i++]);
    }
}

TEST(Fonts, DrawsBlendedAndClipped) {
  const text::Fonts fonts;
  // A heavy glyph's middle is the text's colour; every other inked pixel
  // lies between the paper and the ink, channel by channel.
  const std::uint32_t ink = draw::rgb(250, 120, 10);
  auto p = draw::Picture::filled(200, 200, draw::rgb(10, 200, 90));
  fonts.draw(p.pixels, p.pixel_width, "I", 1, 120, 80, 150, false, ink);
  std::size_t full = 0, partial = 0;
  for (std::size_t i = 0; i < p.pixels.size(); i += 3) {
    const std::uint8_t r = p.pixels[i], g = p.pixels[i + 1], b = p.pixels[i + 2];
    if (r == 250 && g == 120 && b == 10) {
      ++full;
    } else if (!(r == 10 && g == 200 && b == 90)) {
      ++partial;
      EXPECT_TRUE(r >= 10 && r <= 250 && g >= 120 && g <= 200 && b >= 10 && b <= 90);
    }
  }
  EXPECT_GT(full, 1000u);
  EXPECT_GT(partial, 0u);

  // Text over a small picture's edges draws, where it overlaps, exactly what
  // the same text draws inside a larger one.
  const std::string title = "Clipped Waltz";
  auto big = draw::Picture::filled(400, 200, 0);
  fonts.draw(big.pixels, big.pixel_width, title, 0, 60, 100 - 25, 100 + 20, false, kWhite);
  auto small = draw::Picture::filled(150, 40, 0);
  fonts.draw(small.pixels, small.pixel_width, title, 0, 60, -25, 20, false, kWhite);
  for (std::uint64_t y = 0; y < 40; ++y)
    for (std::uint64_t x = 0; x < 150; ++x)
      for (std::uint64_t k = 0; k < 3; ++k)
        ASSERT_EQ(small.pixels[3 * (y * 150 + x) + k], big.pixels[3 * ((y + 100) * 400 + x + 100) + k])
            << "pixel " << x << ", " << y;
  EXPECT_FALSE(inked(small).empty);
  // Wholly outside, far away and at sizes with no pixels: nothing, no fault.
  auto before = small.pixels;
  fonts.draw(small.pixels, small.pixel_width, title, 0, 60, 1e9f, -1e9f, true, kWhite);
  fonts.draw(small.pixels, small.pixel_width, title, 1, 0, 10, 30, false, kWhite);
  fonts.draw(small.pixels, small.pixel_width, title, 1, -20, 10, 30, false, kWhite);
  fonts.draw(small.pixels, small.pixel_width, "", 1, 40, 10, 30, false, kWhite);
  EXPECT_EQ(small.pixels, before);
}

TEST(Fonts, CentredTextStartsHalfAwayFromZero) {
  const text::Fonts fonts;
  std::string odd;
  for (const char* t : {"Nocturne", "Nocturnes", "Ballade", "Etude", "Prelude", "Sonata", "Mazurka", "Polonaise"})
    if (static_cast<long>(fonts.width(t, 0, 84)) % 2 != 0) {
      odd = t;
      break;
    }
  ASSERT_FALSE(odd.empty()) << "no text of odd width to centre";
  const float w = fonts.width(odd, 0, 84);
  const auto picture = [&](float x, bool centred) {
    auto p = draw::Picture::filled(800, 120, 0);
    fonts.draw(p.pixels, p.pixel_width, odd, 0, 84, x, 90, centred, kWhite);
    return p.pixels;
  };
  // x − W ÷ 2 ends in .5: it rounds up above zero and down below it (where
  // halves up or to even would give -100).
  EXPECT_EQ(picture(400, true), picture(400 - (w - 1) / 2, false)) << "W = " << w;
  EXPECT_NE(picture(400, true), picture(400 - (w + 1) / 2, false));
  EXPECT_EQ(picture(w / 2 - 100.5f, true), picture(-101, false));
  EXPECT_NE(picture(w / 2 - 100.5f, true), picture(-100, false));
}

TEST(Fonts, FitShrinksThenShortens) {
  const text::Fonts fonts;
  const std::string title = "The Well-Tempered Clavier";
  // Fits at the largest size: unchanged.
  const float at84 = fonts.width(title, 1, 84);
  auto fitted = fonts.fit(title, 1, 84, 56, at84);
  EXPECT_EQ(fitted.text, title);
  EXPECT_EQ(fitted.size, 84);
  // Fits at 70 but not at 72: 84, 82, ... stop at 70.
  ASSERT_GT(fonts.width(title, 1, 72), fonts.width(title, 1, 70));
  fitted = fonts.fit(title, 1, 84, 56, fonts.width(title, 1, 70));
  EXPECT_EQ(fitted.text, title);
  EXPECT_EQ(fitted.size, 70);
  // Too long even at 56: the longest beginning that fits with "…", its
  // trailing space dropped.
  const float room = fonts.width("The Well-Tempered ", 1, 56) + fonts.width("…", 1, 56);
  ASSERT_LT(room, fonts.width("The Well-Tempered C…", 1, 56));
  fitted = fonts.fit(title, 1, 84, 56, room);
  EXPECT_EQ(fitted.text, "The Well-Tempered…");
  EXPECT_EQ(fitted.size, 56);
  // One pixel more than the beginning with "…" still gives that beginning.
  EXPECT_EQ(fonts.fit(title, 1, 84, 56, room + 1).text, "The Well-Tempered…");
  // Narrower than "…" itself: "…" alone.
  fitted = fonts.fit(title, 1, 84, 56, fonts.width("…", 1, 56) - 1);
  EXPECT_EQ(fitted.text, "…");
  EXPECT_EQ(fitted.size, 56);
  EXPECT_EQ(fonts.fit(title, 1, 84, 56, 0).text, "…");
}

// The fallback cases: each child gets a fontconfig configuration of its own.
class FontsFallback : public orvane::test::TempFolderTest {
 protected:
  FontsFallback() : TempFolderTest("orvane-fonts-") {}

  // A configuration reading only `folder` (none: no fonts at all).
  fs::path configuration(const std::string& folder) {
    const fs::path file = dir_ / "fonts.conf";
    std::ofstream(file) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                        << (folder.empty() ? "" : "  <dir>" + folder + "</dir>\n") << "  <cachedir>"
                        << (dir_ / "cache").string() << "</cachedir>\n</fontconfig>\n";
    return file;
  }

  void run(const std::string& child, const fs::path& config, const std::string& font = "") {
    const auto r = orvane::test::run_case("FontsFallbackChild.DISABLED_" + child,
                                          {"FONTCONFIG_FILE=" + config.string(), "ORVANE_TEST_FONT=" + font},
                                          {"FONTCONFIG_*", "FC_*"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
  }
};

TEST_F(FontsFallback, DejaVuDrawsWhatManropeLacks) {
  fs::create_directories(dir_ / "fonts");
  fs::copy_file(kDejaVuSansBold, dir_ / "fonts" / "DejaVuSans-Bold.ttf");
  run("DejaVu", configuration((dir_ / "fonts").string()), kDejaVuSansBold);
}

TEST_F(FontsFallback, NoSystemFacesDrawManropesMissingGlyph) { run("None", configuration("")); }

TEST_F(FontsFallback, IdeographicSpaceNeverFromTheFallback) {
  // DejaVu Sans Bold given an ideographic space (drawn as its "A"): the
  // fallback has it, and still it is not taken.
  fs::create_directories(dir_ / "fonts");
  const fs::path font = dir_ / "fonts" / "Spaced.ttf";
  const auto made = orvane::test::run_child(
      {"/usr/bin/python3", "-c",
       "import sys\nfrom fontTools.ttLib import TTFont\nf = TTFont(sys.argv[1])\n"
       "for t in f['cmap'].tables:\n    if t.isUnicode():\n        t.cmap[0x3000] = 'A'\nf.save(sys.argv[2])\n",
       kDejaVuSansBold, font.string()},
      orvane::test::environment_without({}));
  ASSERT_EQ(made.code, 0) << made.out;
  run("Ideographic", configuration((dir_ / "fonts").string()), font.string());
}

// The children: run only by the cases above.
const std::string kGreek = "Ἀθῆναι";  // polytonic Ἀ and ῆ are not in Manrope; θ, α, ν, ι are

TEST(FontsFallbackChild, DISABLED_DejaVu) {
  const std::string dejavu = std::getenv("ORVANE_TEST_FONT");
  const text::Fonts fonts;
  ASSERT_TRUE(fonts.has_face(2) && fonts.has_face(3));
  const json want = ask_fonttools(json::array({{"glyph", {dejavu}, 84, "Ἀ"},
                                               {"glyph", {kManropeExtraBold}, 84, "θ"},
                                               {"width", {kManropeExtraBold, dejavu}, 84, kGreek},
                                               {"bounds", {dejavu}, 84, "Ἀ"},
                                               {"bounds", {dejavu}, 84, "ῆ"}}));
  ASSERT_EQ(want.size(), 5u);
  EXPECT_EQ(fonts.face(1, U'Ἀ'), (text::FaceGlyph{3, want[0].get<std::uint32_t>()}));
  EXPECT_EQ(fonts.face(0, U'Ἀ').face, 2);
  EXPECT_EQ(fonts.face(1, U'θ'), (text::FaceGlyph{1, want[1].get<std::uint32_t>()}));
  EXPECT_EQ(fonts.width(kGreek, 1, 84), want[2].get<double>());
  expect_ink_matches(fonts, "Ἀ", 1, 84, want[3]);
  expect_ink_matches(fonts, "ῆ", 1, 84, want[4]);
}

TEST(FontsFallbackChild, DISABLED_None) {
  const text::Fonts fonts;
  EXPECT_FALSE(fonts.has_face(2));
  EXPECT_FALSE(fonts.has_face(3));
  EXPECT_EQ(fonts.face(1, U'Ἀ'), (text::FaceGlyph{1, 0}));
  // The missing-glyph box, with Manrope's advance for it.
  const json want = ask_fonttools(
      json::array({{"bounds", {kManropeExtraBold}, 84, "Ἀ"}, {"width", {kManropeExtraBold}, 84, kGreek}}));
  ASSERT_EQ(want.size(), 2u);
  expect_ink_matches(fonts, "Ἀ", 1, 84, want[0]);
  EXPECT_EQ(fonts.width(kGreek, 1, 84), want[1].get<double>());
}

TEST(FontsFallbackChild, DISABLED_Ideographic) {
  const std::string spaced = std::getenv("ORVANE_TEST_FONT");
  const text::Fonts fonts;
  ASSERT_TRUE(fonts.has_face(2));
  const json want =
      ask_fonttools(json::array({{"glyph", {spaced}, 84, "\u3000"}, {"bounds", {kManropeSemiBold}, 84, "\u3000"}}));
  ASSERT_EQ(want.size(), 2u);
  ASSERT_NE(want[0].get<std::uint32_t>(), 0u) << "the fallback carries U+3000";
  EXPECT_EQ(fonts.face(0, U'\u3000'), (text::FaceGlyph{0, 0}));
  EXPECT_EQ(fonts.face(0, U'\u2003'), (text::FaceGlyph{0, 0})) << "an em space, in DejaVu and not in Manrope";
  EXPECT_EQ(fonts.face(0, U'Ἀ').face, 2) << "the fallback serves what is not white space";
  // Drawn, it is Manrope's missing glyph, not the fallback's "A".
  expect_ink_matches(fonts, "\u3000", 0, 84, want[1]);
}

}  // namespace
