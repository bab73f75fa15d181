// The painter's three text pictures: the title band, the bottom band and
// the end card, drawn once per video.
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/convert.hpp"
#include "base/panic.hpp"
#include "embed/icon_cantiva_130.hpp"
#include "embed/icon_cantiva_150.hpp"
#include "embed/icon_melvarre_130.hpp"
#include "embed/icon_melvarre_150.hpp"
#include "embed/icon_orvane_130.hpp"
#include "embed/icon_orvane_150.hpp"
#include "video/painter.hpp"

namespace orvane::video::draw {

namespace {

// Byte `k` counted from the lowest: for 0x030201, `k` = 0 gives 0x01. The lowest byte is therefore
// the first one of a pixel.
std::uint8_t byte_of(std::uint32_t colour, int k) noexcept { return static_cast<std::uint8_t>(colour >> (8 * k)); }

// A built-in icon's PNG bytes by its word and size.
std::string_view icon_file(std::string_view word, std::uint64_t size) {
  // Falls back instead of failing: a size other than 150 gets the 130 picture, and an unknown word
  // gets the last icon.
  const bool big = size == 150;
  if (word == "melvarre") return big ? orvane_embedded::icon_melvarre_150() : orvane_embedded::icon_melvarre_130();
  if (word == "orvane") return big ? orvane_embedded::icon_orvane_150() : orvane_embedded::icon_orvane_130();
  return big ? orvane_embedded::icon_cantiva_150() : orvane_embedded::icon_cantiva_130();
}

}  // namespace

// Blends one or two icons onto `end_card_`, which must already hold its background and halo.
void Painter::draw_icons(std::string_view product) {
  const FrameLayout& l = *layout_;
  std::vector<std::string_view> words;
  const std::string_view second = product.find("Orvane") != std::string_view::npos ? "orvane" : "cantiva";
  if (product.find("Melvarre") != std::string_view::npos) words.push_back("melvarre");
  words.push_back(second);

  const auto size = static_cast<double>(l.icon_size);
  // The icons stand 36 pixels apart and are centred as one row. Two of 150 take 336 pixels, so on
  // a frame 1080 wide they start at 372 and 558.
  const double row_width = static_cast<double>(words.size()) * size + static_cast<double>(words.size() - 1) * 36;
  double x = (static_cast<double>(l.frame_width) - row_width) * 0.5;
  const auto card_w = static_cast<std::int64_t>(l.frame_width), card_h = static_cast<std::int64_t>(l.frame_height);
  for (const std::string_view word : words) {
    const std::string_view file = icon_file(word, l.icon_size);
    int w = 0, h = 0, channels = 0;
    stbi_uc* icon = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(file.data()), static_cast<int>(file.size()),
                                          &w, &h, &channels, 0);
    ORVANE_ASSERT(icon != nullptr, "the icon is built in");
    // The icon is decoded with its own channel count: 2 is grey with alpha, 4 is colour with
    // alpha. Both end in alpha, which the blend reads as the last channel.
    ORVANE_ASSERT(channels == 2 || channels == 4, "the icon is a picture");
    // Only this copy is rounded; `x` keeps its fraction, so the second icon's place doesn't
    // inherit the first one's rounding.
    const std::int64_t left = orvane_core::saturating_cast<std::int64_t>(std::nearbyint(x));
    const auto top = static_cast<std::int64_t>(l.icon_top);
    for (std::int64_t iy = 0; iy < h; ++iy) {
      const std::int64_t y = top + iy;
      // Pixels outside the card are skipped, as the index below would otherwise leave the buffer
      // or land in a neighbouring row.
      if (y < 0 || y >= card_h) continue;
      for (std::int64_t ix = 0; ix < w; ++ix) {
        const std::int64_t cx = left + ix;
        if (cx < 0 || cx >= card_w) continue;
        const stbi_uc* px = icon + static_cast<std::size_t>(iy * w + ix) * static_cast<std::size_t>(channels);
        const std::uint32_t a = px[channels - 1];
        std::uint8_t* c = end_card_.pixels.data() + static_cast<std::size_t>(y * card_w + cx) * 3;
        for (int k = 0; k < 3; ++k) {
          const std::uint32_t src = channels == 2 ? px[0] : px[k];
          // Straight alpha over the card, with 127 added to round. For 200 over 100 at alpha 128:
          // (25600 + 12700 + 127) / 255 = 150. The result can't pass 255.
          c[k] = static_cast<std::uint8_t>((src * a + c[k] * (255u - a) + 127u) / 255u);
        }
      }
    }
    stbi_image_free(icon);
    x += size + 36;
  }
}

// Fills `top_pixels_` and `bottom_pixels_` with opaque rows as wide as the frame, background
// included. The text is measured against the frame less a margin on both sides.
void Painter::draw_bands(const text::Fonts& fonts) {
  const FrameLayout& l = *layout_;
  const Theme& th = *theme_;
  const auto limit = static_cast<float>(static_cast<double>(l.frame_width) - 2 * l.margin);
  const auto margin = static_cast<float>(l.margin);

  // Only as tall as the band. It starts at the frame's top row, so the layout's baselines apply
  // unchanged.
  Picture top = Picture::filled(l.frame_width, l.top_band, th.background);
  const text::Fitted title = fonts.fit(look_.title, text::kBold, l.title_max, l.title_min, limit);
  fonts.draw(top.pixels, top.pixel_width, title.text, text::kBold, title.size, margin, l.title_baseline, false,
             th.title_text);
  if (!look_.second.empty()) {
    // The same size is given as largest and smallest, which leaves `fit` no range of sizes to
    // choose from.
    const text::Fitted second = fonts.fit(look_.second, text::kRegular, l.second_size, l.second_size, limit);
    fonts.draw(top.pixels, top.pixel_width, second.text, text::kRegular, second.size, margin, l.second_baseline, false,
               th.quiet_text);
  }
  top_pixels_ = std::move(top.pixels);

  // Drawn on a picture of the full frame height so that the baselines, counted from the frame's
  // top, can be used as they are. The rows above the band are cut off at the end. Without a tag,
  // the band is plain background.
  Picture bottom = Picture::filled(l.frame_width, l.frame_height, th.background);
  if (look_.tag) {
    const auto centre = static_cast<float>(static_cast<double>(l.frame_width) * 0.5);
    if (!l.landscape) {
      fonts.draw(bottom.pixels, bottom.pixel_width, look_.tag_text, text::kRegular, l.tag_size, centre, l.tag_baseline,
                 true, th.quiet_text);
      fonts.draw(bottom.pixels, bottom.pixel_width, kAddress, text::kBold, l.address_size, centre, l.address_baseline,
                 true, th.accent_text);
    } else {
      // One line: the tag, a middle dot, the address, centred together.
      const std::string first = look_.tag_text + "  \u00b7  ";
      const float w1 = fonts.width(first, text::kRegular, l.tag_size);
      const float w2 = fonts.width(kAddress, text::kBold, l.address_size);
      // The two parts differ in weight and size, so they are measured apart and drawn from their
      // left ends. With widths 500 and 300 on a frame 1920 wide, the first starts at 560 and the
      // second at 1060.
      const auto x0 = static_cast<float>((static_cast<double>(l.frame_width) - w1 - w2) * 0.5);
      fonts.draw(bottom.pixels, bottom.pixel_width, first, text::kRegular, l.tag_size, x0, l.tag_baseline, false,
                 th.quiet_text);
      fonts.draw(bottom.pixels, bottom.pixel_width, kAddress, text::kBold, l.address_size, x0 + w1, l.address_baseline,
                 false, th.accent_text);
    }
  }
  const std::uint64_t stride = l.frame_width * 3;
  // Keeps the rows from `bottom_band` down: with a frame 1920 high and the band at 1700, the last
  // 220 rows.
  bottom_pixels_.assign(bottom.pixels.begin() + static_cast<std::ptrdiff_t>(l.bottom_band * stride),
                        bottom.pixels.end());
}

// The order of painting matters, since each layer is blended over the one before: background,
// halo, icons, then text.
void Painter::draw_end_card(const text::Fonts& fonts) {
  const FrameLayout& l = *layout_;
  const Theme& th = *theme_;
  end_card_ = Picture::filled(l.frame_width, l.frame_height, th.background);
  const std::uint64_t stride = l.frame_width * 3;

  // The halo, in 60 rings strongest at the centre.
  std::array<std::uint32_t, 61> ring{};
  // Precomputes the alpha of each ring, so the power isn't taken for each pixel. At strength 0.5,
  // ring 1 gets 0.975 × 127.5, rounded to 124, and ring 60 gets 0. Entry 0 is unused, so a ring's
  // number is its index.
  for (int s = 1; s <= 60; ++s)
    ring[static_cast<std::size_t>(s)] = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(orvane_core::saturating_cast<std::int64_t>(
                                     std::nearbyint(std::pow(1.0 - s / 60.0, 1.5) * th.halo_strength * 255.0)),
                                 0, 255));
  for (std::uint64_t y = 0; y < l.frame_height; ++y) {
    const double dy = (static_cast<double>(y) - l.halo_y) / l.halo_ry;
    std::uint8_t* row = end_card_.pixels.data() + y * stride;
    for (std::uint64_t x = 0; x < l.frame_width; ++x) {
      const double dx = (static_cast<double>(x) - l.halo_x) / l.halo_rx;
      // The distance in units of the halo's radii: 1 lies on the ellipse's edge, whatever its
      // proportions.
      const double d = std::sqrt(dx * dx + dy * dy);
      // The exact centre would give ring 0 and is lifted to 1. A distance of 0.25 gives ring 15.
      const double s = std::max(1.0, std::ceil(60.0 * d));
      // Compared while still a floating-point value, so a pixel far outside never becomes an index
      // past the table.
      if (s > 60) continue;
      const std::uint32_t a = ring[static_cast<std::size_t>(s)];
      if (a == 0) continue;
      for (int k = 0; k < 3; ++k) {
        std::uint8_t& c = row[x * 3 + static_cast<std::uint64_t>(k)];
        c = static_cast<std::uint8_t>((a * byte_of(th.halo, k) + c * (255u - a) + 127u) / 255u);
      }
    }
  }

  // One product line serves both the choice of icons and the text beneath them, so the two agree.
  const std::string product = product_line(look_.tag_text);
  draw_icons(product);

  const auto centre = static_cast<float>(static_cast<double>(l.frame_width) * 0.5);
  const auto limit = static_cast<float>(static_cast<double>(l.frame_width) - 2 * l.margin);
  fonts.draw(end_card_.pixels, end_card_.pixel_width, "Made with", text::kRegular, l.made_size, centre, l.made_baseline,
             true, th.quiet_text);
  // The product line varies in length, so it alone is fitted to the width; the other two lines are
  // drawn at the layout's fixed sizes.
  const text::Fitted fitted = fonts.fit(product, text::kBold, l.card_tag_max, l.card_tag_min, limit);
  fonts.draw(end_card_.pixels, end_card_.pixel_width, fitted.text, text::kBold, fitted.size, centre,
             l.card_tag_baseline, true, th.title_text);
  fonts.draw(end_card_.pixels, end_card_.pixel_width, kAddress, text::kBold, l.card_address_size, centre,
             l.card_address_baseline, true, th.accent_text);
}

}  // namespace orvane::video::draw
