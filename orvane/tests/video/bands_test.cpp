// The title band, the bottom band and the end card: the halo and the
// product icons worked out here from the layout tables and the committed
// icon files as python3-pil reads them, the texts by where their ink lies.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "temp_folder.hpp"
#include "video/painter.hpp"
#include "video/pictures.hpp"

using orvane::test::paint_with_pil;

namespace {

namespace draw = orvane::video::draw;
namespace text = orvane::video::text;
namespace fs = std::filesystem;
using draw::FrameLayout;
using draw::Look;
using draw::Painter;
using draw::Theme;

// Compares a painter's bands and end card with pictures worked out from the same layout and theme
// tables. A painter is made from a look, so a test changes one setting, makes another painter and
// compares the two. Halo and icons are recomputed for every pixel, while texts are found by
// scanning for pixels that differ from the background or match a theme colour exactly. Colours are
// packed with red in the lowest byte, so ch() with k from 0 to 2 follows the order of a picture's
// three bytes.
std::uint8_t ch(std::uint32_t c, int k) { return static_cast<std::uint8_t>(c >> (8 * k)); }

Look look_of(bool wide, std::string tag_text, draw::ThemeName theme = draw::ThemeName::Tarvo) {
  Look look;
  look.title = "Clair de lune";
  look.tag_text = std::move(tag_text);
  look.landscape = wide;
  look.theme = theme;
  return look;
}

// An empty song is enough, since the tests here read only the bands and the end card, and those
// are set by the look.
Painter painter_of(Look look) {
  auto p = Painter::make(orvane::video::song::Song{}, std::move(look));
  EXPECT_TRUE(p.has_value());
  return std::move(*p);
}

class Bands : public orvane::test::TempFolderTest {
 protected:
  Bands() : TempFolderTest("orvane_bands_") {}

  // A committed icon as RGBA bytes, read by python3-pil.
  std::vector<std::uint8_t> icon_rgba(const std::string& word, std::uint64_t size) {
    const fs::path png =
        fs::path(ORVANE_TEST_DATA) / ".." / ".." / "data" / "icons" / (word + "_" + std::to_string(size) + ".png");
    const fs::path raw = dir_ / (word + ".rgba");
    // The assertion in the script demands an alpha channel, because the blending in the halo test
    // needs one; a grey icon with alpha is widened to RGBA. The raw bytes come back through a file
    // in the test's folder, replaced when the same word is read again.
    EXPECT_TRUE(
        orvane::test::paint_with_pil("im = Image.open(sys.argv[1])\n"
                                     "assert im.mode in ('RGBA', 'LA'), im.mode\n"
                                     "open(sys.argv[2], 'wb').write(im.convert('RGBA').tobytes())\n",
                                     {png.string(), raw.string()}));
    std::ifstream in(raw, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

// The halo's strength at (x, y), 0 ... 255.
std::uint32_t halo_alpha(const FrameLayout& l, const Theme& th, double x, double y) {
  // Distance in units of the halo's two radii: 0 at the centre and 1 on the ellipse's edge,
  // whatever its shape.
  const double dx = (x - l.halo_x) / l.halo_rx, dy = (y - l.halo_y) / l.halo_ry;
  const double d = std::sqrt(dx * dx + dy * dy);
  // The halo falls off in 60 rings and not smoothly. Halfway out d is 0.5, the ring is 30 and the
  // strength 0.5 to the power 1.5, about 0.35 of the full one. The centre counts as ring 1, so it
  // gets slightly less than the full strength.
  const double s = std::max(1.0, std::ceil(60 * d));
  // Beyond the edge the base of the power would be negative, and a negative number to the power
  // 1.5 is not a number.
  if (s > 60) return 0;
  return static_cast<std::uint32_t>(std::lrint(std::pow(1 - s / 60, 1.5) * th.halo_strength * 255));
}

TEST_F(Bands, TheCommittedIconsAreWhatTheirGeneratorPaints) {
  const fs::path source = fs::path(ORVANE_TEST_DATA) / ".." / ".." / "..";
  const fs::path generator = source / "tools" / "make_pictures" / "make_product_icons.py";
  // The script moves its arguments down by one, so the generator finds its own path first and the
  // output folder second, as if started from a shell.
  ASSERT_TRUE(
      paint_with_pil("import runpy\n"
                     "sys.argv = [sys.argv[1], sys.argv[2]]\n"
                     "runpy.run_path(sys.argv[0], run_name='__main__')\n",
                     {generator.string(), dir_.string()}));
  for (const char* word : {"melvarre", "orvane", "cantiva"})
    for (int size : {150, 130}) {
      const std::string name = std::string(word) + "_" + std::to_string(size) + ".png";
      // Decoded pixels are compared, not the files, so a different PNG compression does not count
      // as a change.
      EXPECT_TRUE(paint_with_pil(
          "a, b = Image.open(sys.argv[1]), Image.open(sys.argv[2])\n"
          "assert a.mode == b.mode and a.mode in ('RGBA', 'LA') and a.size == b.size == (int(sys.argv[3]),) * 2\n"
          "assert a.tobytes() == b.tobytes()\n",
          {(dir_ / name).string(), (source / "orvane" / "data" / "icons" / name).string(), std::to_string(size)}))
          << name;
    }
}

TEST_F(Bands, TheProductLineDropsALeadingMadeWith) {
  // The prefix is matched with its capital and its closing blank. Without the blank, or in small
  // letters, the tag stays as it is; the prefix alone leaves an empty product line.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Made with ", ""},
      {"Made with Cantiva", "Cantiva"},
      {"Made with Melvarre + Orvane Player", "Melvarre + Orvane Player"},
      {"made with Cantiva", "made with Cantiva"},
      {"Made with", "Made with"},
      {"Cantiva", "Cantiva"},
  };
  for (const auto& [tag, product] : cases) EXPECT_EQ(draw::product_line(tag), product) << tag;
}

TEST_F(Bands, TheEndCardsHaloAndIconsByTheProductLine) {
  struct Case {
    bool wide;
    draw::ThemeName theme;
    std::string tag;
    std::vector<std::string> icons;
  };
  // The icons follow the names in the tag from left to right. A tag without any product still gets
  // an icon, cantiva.
  const std::vector<Case> cases{
      {false, draw::ThemeName::Tarvo, "Made with ", {"cantiva"}},
      {false, draw::ThemeName::Tarvo, "Made with Melvarre + Orvane Player", {"melvarre", "orvane"}},
      {true, draw::ThemeName::Warm, "Made with Melvarre + Cantiva", {"melvarre", "cantiva"}},
      {true, draw::ThemeName::Light, "Made with Orvane Player", {"orvane"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag + (c.wide ? " wide" : " tall"));
    const FrameLayout& l = c.wide ? draw::kWide : draw::kTall;
    const Theme& th = draw::kThemes[static_cast<std::size_t>(c.theme)];
    const Painter p = painter_of(look_of(c.wide, c.tag, c.theme));
    const auto& card = p.end_card();
    ASSERT_EQ(card.pixel_width, l.frame_width);
    const std::uint64_t k = c.icons.size();
    // The icons' total width with gaps of 36 between them: two icons of 150 take 336.
    const double row = static_cast<double>(k * l.icon_size + (k - 1) * 36);
    std::vector<std::vector<std::uint8_t>> icons;
    for (const std::string& word : c.icons) icons.push_back(icon_rgba(word, l.icon_size));

    // Every row down to the icons' last: the halo, with the icons laid on.
    std::size_t wrong = 0;
    for (std::uint64_t y = 0; y < l.icon_top + l.icon_size; ++y)
      for (std::uint64_t x = 0; x < l.frame_width; ++x) {
        const std::uint32_t a = halo_alpha(l, th, static_cast<double>(x), static_cast<double>(y));
        std::array<std::uint32_t, 3> want{};
        // Adding 127 before dividing by 255 rounds to the nearest value. With strength 40, a halo
        // of 200 on a background of 20 gives (8000 + 4300 + 127) / 255 = 48. The painter has to
        // round in the same way, as the comparison allows no difference.
        for (int b = 0; b < 3; ++b) want[b] = (a * ch(th.halo, b) + ch(th.background, b) * (255 - a) + 127) / 255;
        for (std::uint64_t i = 0; i < k && y >= l.icon_top; ++i) {
          // The row is centred in the frame. In a frame 1080 wide, two icons of 150 start at (1080
          // - 336) / 2 = 372 and at 372 + 186 = 558.
          const auto left = static_cast<std::uint64_t>(std::lrint((static_cast<double>(l.frame_width) - row) * 0.5 +
                                                                  static_cast<double>(i * (l.icon_size + 36))));
          if (x < left || x >= left + l.icon_size) continue;
          const std::uint8_t* px = icons[i].data() + 4 * ((y - l.icon_top) * l.icon_size + (x - left));
          // The icon's colours are not multiplied by its alpha, so that is done here. The halo is
          // already in want and shows through where the icon is partly clear, so this has to come
          // after it.
          for (int b = 0; b < 3; ++b) want[b] = (px[b] * px[3] + want[b] * (255u - px[3]) + 127) / 255;
        }
        const std::uint8_t* got = card.pixels.data() + 3 * (y * l.frame_width + x);
        // Wrong pixels are counted and reported once per card; an expectation for each pixel could
        // print a message for every one of them.
        if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) ++wrong;
      }
    EXPECT_EQ(wrong, 0u);
  }
  // The halo is strongest at its centre: 40 of 255 for the dark theme.
  EXPECT_EQ(halo_alpha(draw::kTall, draw::kThemes[0], 540, 806), 40u);
}

// The rows and columns of the picture's bytes that differ from `paper`.
struct Ink {
  // All four stay -1 when no pixel differs, which the tests read as an empty band.
  long top = -1, bottom = -1, left = -1, right = -1;
};
Ink ink_of(const std::vector<std::uint8_t>& px, std::uint64_t width, std::uint32_t paper) {
  Ink ink;
  for (std::size_t i = 0; i < px.size() / 3; ++i) {
    if (draw::rgb(px[3 * i], px[3 * i + 1], px[3 * i + 2]) == paper) continue;
    const auto x = static_cast<long>(i % width), y = static_cast<long>(i / width);
    // Pixels come row by row, so the first one that differs fixes the top for good. The left edge
    // may still move, as a later row can begin further left.
    if (ink.top < 0) ink = {y, y, x, x};
    ink.bottom = std::max(ink.bottom, y);
    ink.left = std::min(ink.left, x);
    ink.right = std::max(ink.right, x);
  }
  return ink;
}

TEST_F(Bands, TheTitleBandFitsTheTitleAndShowsTheSecondLineWhenThereIsOne) {
  const text::Fonts fonts;
  const Theme& th = draw::kThemes[0];
  for (const FrameLayout* l : {&draw::kTall, &draw::kWide}) {
    SCOPED_TRACE(l->landscape ? "wide" : "tall");
    const float limit = static_cast<float>(static_cast<double>(l->frame_width) - 2 * l->margin);
    Look look = look_of(l->landscape, "Made with Cantiva");
    look.title = std::string(120, 'W');
    const Painter long_title = painter_of(look);
    // Too long even at the smallest size: shortened to what fits, with "…".
    const text::Fitted fitted = fonts.fit(look.title, text::kBold, l->title_min, l->title_min, limit);
    ASSERT_TRUE(fitted.text.ends_with("\u2026"));
    auto band = draw::Picture::filled(l->frame_width, l->top_band, th.background);
    fonts.draw(band.pixels, band.pixel_width, fitted.text, text::kBold, l->title_min, static_cast<float>(l->margin),
               l->title_baseline, false, th.title_text);
    // The whole band is compared, so place, size, colour and shortening must all agree with a
    // direct drawing of the fitted text.
    EXPECT_TRUE(long_title.top_pixels() == band.pixels);
    const Ink title = ink_of(long_title.top_pixels(), l->frame_width, th.background);
    EXPECT_GE(title.left, static_cast<long>(l->margin) - 2);
    EXPECT_LE(title.right, static_cast<long>(static_cast<double>(l->frame_width) - l->margin));
    // Neither W nor the ellipsis goes below the baseline; the one row is for soft edges.
    EXPECT_LE(title.bottom, static_cast<long>(l->title_baseline) + 1);

    // The second line, in the quiet colour below the title.
    look.title = "Clair de lune";
    const Ink alone = ink_of(painter_of(look).top_pixels(), l->frame_width, th.background);
    look.second = "Claude Debussy";
    const Painter two = painter_of(look);
    const Ink both = ink_of(two.top_pixels(), l->frame_width, th.background);
    // The title must keep its place when a second line is added.
    EXPECT_EQ(alone.top, both.top);
    // The title alone ends more than 20 rows above the second baseline, so the ink found there
    // below can only be the second line's.
    EXPECT_LT(alone.bottom, static_cast<long>(l->second_baseline) - 20);
    EXPECT_GE(both.bottom, static_cast<long>(l->second_baseline) - 2);
    // The y in the name hangs below its baseline, hence the larger allowance.
    EXPECT_LE(both.bottom, static_cast<long>(l->second_baseline) + 10);
  }
}

TEST_F(Bands, TheBottomBandsLinesAndTheTagSwitch) {
  const Theme& th = draw::kThemes[0];
  for (const FrameLayout* l : {&draw::kTall, &draw::kWide}) {
    SCOPED_TRACE(l->landscape ? "wide" : "tall");
    Look look = look_of(l->landscape, "Made with Melvarre + Cantiva");
    const Painter on = painter_of(look);
    const auto& band = on.bottom_pixels();
    ASSERT_EQ(band.size(), (l->frame_height - l->bottom_band) * l->frame_width * 3);
    // Rows by what they hold: the quiet "Made with" line, the accent address.
    std::vector<long> quiet_rows, accent_rows;
    // Starts to the right of any column, so the first accent pixel replaces it.
    long quiet_right = -1, accent_left = 1 << 30;
    for (std::size_t i = 0; i < band.size() / 3; ++i) {
      // Only pixels fully covered by a letter have the exact theme colour; soft edges are mixtures
      // and match neither. The rows found are therefore a little inside the real letters.
      const std::uint32_t c = draw::rgb(band[3 * i], band[3 * i + 1], band[3 * i + 2]);
      const auto x = static_cast<long>(i % l->frame_width);
      // The band's own rows start at 0, while the baselines count from the top of the frame, so
      // the band's start is added.
      const auto y = static_cast<long>(i / l->frame_width + l->bottom_band);
      if (c == th.quiet_text) quiet_rows.push_back(y), quiet_right = std::max(quiet_right, x);
      if (c == th.accent_text) accent_rows.push_back(y), accent_left = std::min(accent_left, x);
    }
    ASSERT_FALSE(quiet_rows.empty());
    ASSERT_FALSE(accent_rows.empty());
    const Ink all = ink_of(band, l->frame_width, th.background);
    const double centre = static_cast<double>(all.left + all.right) / 2;
    // Tag and address are centred together as one block; letter shapes may shift the ink by up to
    // 3 pixels.
    EXPECT_NEAR(centre, static_cast<double>(l->frame_width) / 2, 3.0);
    const auto [qmin, qmax] = std::minmax_element(quiet_rows.begin(), quiet_rows.end());
    const auto [amin, amax] = std::minmax_element(accent_rows.begin(), accent_rows.end());
    if (l->landscape) {
      // One line: the tag, then the address right of it on the same baseline.
      EXPECT_LT(quiet_right, accent_left);
      EXPECT_LE(*qmax, static_cast<long>(l->tag_baseline) + 8);
      EXPECT_LE(*amax, static_cast<long>(l->address_baseline) + 8);
      EXPECT_GE(*amin, static_cast<long>(l->address_baseline) - 30);
    } else {
      // Two lines, the address under the tag.
      EXPECT_LE(*qmax, static_cast<long>(l->tag_baseline) + 10);
      EXPECT_GT(*amin, static_cast<long>(l->tag_baseline) - 5);
      EXPECT_LE(*amax, static_cast<long>(l->address_baseline) + 10);
    }
    EXPECT_GE(*qmin, static_cast<long>(l->tag_baseline) - 30);

    // Without the tag the band is plain background, and the end card still
    // shows "Made with" and the product line.
    look.tag = false;
    const Painter off = painter_of(look);
    EXPECT_EQ(ink_of(off.bottom_pixels(), l->frame_width, th.background).top, -1);
    // The switch belongs to the bottom band alone, so the two cards must match byte for byte.
    EXPECT_TRUE(off.end_card().pixels == on.end_card().pixels);
    long made = 0, product = 0;
    for (std::size_t i = 0; i < off.end_card().pixels.size() / 3; ++i) {
      const auto* px = off.end_card().pixels.data() + 3 * i;
      const std::uint32_t c = draw::rgb(px[0], px[1], px[2]);
      // On the card "Made with" has the quiet colour and the product line the title's, so counting
      // exact matches shows that both were drawn without fixing where.
      made += c == th.quiet_text ? 1 : 0;
      product += c == th.title_text ? 1 : 0;
    }
    EXPECT_GT(made, 100);
    EXPECT_GT(product, 100);
  }
}

}  // namespace
