// The painter's background photo: opened upright, scaled to cover the area
// between the title band and the keyboard, cropped where the user chose,
// laid over the theme's background and, by the treatment, blurred and
// washed.
#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/convert.hpp"
#include "video/backdrop.hpp"
#include "video/painter.hpp"

namespace orvane::video::draw {

namespace {

// Halves away from zero.
std::int64_t away(double x) noexcept { return orvane_core::saturating_cast<std::int64_t>(std::round(x)); }

}  // namespace

std::expected<void, std::string> Painter::lay_photo(const BackgroundPicture& chosen) {
  const FrameLayout& l = *layout_;
  const Theme& th = *theme_;
  auto opened = backdrop::open(chosen.path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const std::string unreadable = backdrop::unreadable(chosen.path);
  backdrop::Picture& stored = opened->picture;
  const std::uint32_t c = stored.channels;
  if (stored.width == 0 || stored.height == 0 || (c != 3 && c != 4)) return std::unexpected(unreadable);

  // Premultiplied, so that the colour of transparent pixels never bleeds
  // into their neighbours while scaling.
  if (c == 4)
    for (std::uint8_t *px = stored.bytes.get(), *end = px + stored.size(); px < end; px += 4)
      for (std::size_t k = 0; k < 3; ++k) px[k] = static_cast<std::uint8_t>((px[k] * px[3] + 127u) / 255u);

  // Cover the area with the picture as shown (its sides exchanged when it
  // is shown a quarter turned).
  const std::int64_t area_w = static_cast<std::int64_t>(l.frame_width);
  const std::int64_t area_h =
      static_cast<std::int64_t>(std::llround(l.keyboard_top)) - static_cast<std::int64_t>(l.top_band);
  const bool quarter = backdrop::quarter_turned(opened->transform);
  const double shown_w = quarter ? stored.height : stored.width;
  const double shown_h = quarter ? stored.width : stored.height;
  const double scale = std::max(static_cast<double>(area_w) / shown_w, static_cast<double>(area_h) / shown_h);
  const std::int64_t scaled_w = std::max(away(shown_w * scale), area_w);
  const std::int64_t scaled_h = std::max(away(shown_h * scale), area_h);
  // A sliver of a picture (20000 × 1) would grow to billions of pixels:
  // the scaled picture is held to the pixels a picture may have at all.
  if (static_cast<double>(scaled_w) * static_cast<double>(scaled_h) > static_cast<double>(backdrop::kMostPixels))
    return std::unexpected(unreadable);

  backdrop::Picture scaled = backdrop::Picture::blank(static_cast<std::uint32_t>(quarter ? scaled_h : scaled_w),
                                                      static_cast<std::uint32_t>(quarter ? scaled_w : scaled_h), c);
  const int ok = stbir_resize_uint8_generic(
      stored.bytes.get(), static_cast<int>(stored.width), static_cast<int>(stored.height), 0, scaled.bytes.get(),
      static_cast<int>(scaled.width), static_cast<int>(scaled.height), 0, static_cast<int>(c),
      c == 4 ? 3 : STBIR_ALPHA_CHANNEL_NONE, c == 4 ? STBIR_FLAG_ALPHA_PREMULTIPLIED : 0, STBIR_EDGE_CLAMP,
      STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr);
  if (ok == 0) return std::unexpected(unreadable);
  stored.bytes.reset();
  const backdrop::Picture upright = backdrop::oriented(scaled, opened->transform);
  scaled.bytes.reset();
  if (upright.width != scaled_w || upright.height != scaled_h) return std::unexpected(unreadable);

  // The crop, laid over the background.
  const double p = std::clamp(chosen.position, 0.0, 1.0);
  const std::int64_t left =
      std::clamp<std::int64_t>(away(static_cast<double>(scaled_w - area_w) * p), 0, scaled_w - area_w);
  const std::int64_t top =
      std::clamp<std::int64_t>(away(static_cast<double>(scaled_h - area_h) * p), 0, scaled_h - area_h);
  std::vector<std::uint8_t> area(static_cast<std::size_t>(area_w * area_h) * 3);
  for (std::int64_t y = 0; y < area_h; ++y) {
    const std::uint8_t* in =
        upright.bytes.get() + (static_cast<std::size_t>(y + top) * upright.width + static_cast<std::size_t>(left)) * c;
    std::uint8_t* out = area.data() + static_cast<std::size_t>(y * area_w) * 3;
    for (std::int64_t x = 0; x < area_w; ++x, in += c, out += 3) {
      const std::uint32_t a = c == 4 ? in[3] : 255u;
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t bg = (th.background >> (8 * k)) & 0xffu;
        out[k] = static_cast<std::uint8_t>(std::min(255u, in[k] + ((255u - a) * bg + 127u) / 255u));
      }
    }
  }

  if (chosen.treatment == 2) {
    // Three box passes each way, alternating, come close to a Gaussian.
    const auto w = static_cast<std::size_t>(area_w), h = static_cast<std::size_t>(area_h);
    std::uint32_t r = static_cast<std::uint32_t>(std::max(w, h) / 64);
    if (r < 3) r = 2;
    for (int pass = 0; pass < 3; ++pass) {
      backdrop::blur(area, w, h, w * 3, 3, r);
      backdrop::blur(area, h, w, 3, w * 3, r);
    }
  }
  if (chosen.treatment == 1 || chosen.treatment == 2)
    // c + (bg - c) × 0.5 = (c + bg) ÷ 2, never below 0, so halves away
    // from zero are halves up.
    for (std::size_t i = 0; i < area.size(); ++i)
      area[i] = static_cast<std::uint8_t>((area[i] + ((th.background >> (8 * (i % 3))) & 0xffu) + 1u) / 2u);

  std::memcpy(base_.pixels.data() + l.top_band * l.frame_width * 3, area.data(), area.size());
  return {};
}

}  // namespace orvane::video::draw
