/*
 * Makes a reduced picture that covers the video's area and picks colours from it. `make_thumb`
 * decodes the file once, scales the stored pixels, turns them upright and lays them over the
 * theme's background, then draws the small preview from the same decode. `colour_at` takes
 * positions as fractions of the full cover and maps them through `scale` to the reduced pixels, so
 * cover size, scale and pixel size must stay in step.
 */
#include "video/thumb.hpp"

#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "video/backdrop.hpp"
#include "video/hand.hpp"

namespace orvane::video::hand {

namespace {

// Ties go to the even number in the default rounding mode, so 2.5 gives 2; negative values and NaN
// give 0.
std::uint64_t nearest(double v) noexcept { return static_cast<std::uint64_t>(std::max(0.0, std::nearbyint(v))); }

}  // namespace

std::array<std::uint32_t, 3> theme_background(ThemeName theme) noexcept {
  switch (theme) {
    case ThemeName::Warm:
      return {21, 17, 15};
    case ThemeName::Light:
      return {233, 236, 240};
    default:
      return {15, 17, 21};
  }
}

std::expected<Thumb, std::string> make_thumb(const std::filesystem::path& path, bool landscape, ThemeName theme) {
  auto opened = backdrop::open(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // Must come before the resize, which is told that alpha is premultiplied; otherwise the colour
  // of transparent pixels would bleed into the edges.
  premultiply(opened->picture);
  const backdrop::Picture& stored = opened->picture;
  const bool quarter = backdrop::quarter_turned(opened->transform);
  const double w = quarter ? stored.height : stored.width;
  const double h = quarter ? stored.width : stored.height;

  Thumb thumb;
  thumb.path = path;
  thumb.landscape = landscape;
  thumb.theme = theme;
  thumb.area_width = landscape ? kWideAreaWidth : kTallAreaWidth;
  thumb.area_height = landscape ? kWideAreaHeight : kTallAreaHeight;
  // The larger ratio covers the area with no gap: a 400 × 400 picture on a 100 × 200 area has
  // ratios 0.25 and 0.5, so it becomes 200 × 200 and overhangs sideways.
  const double s = std::max(static_cast<double>(thumb.area_width) / w, static_cast<double>(thumb.area_height) / h);
  // Rounding must not leave the cover a pixel short of the area.
  thumb.cover_width = std::max(nearest(w * s), thumb.area_width);
  thumb.cover_height = std::max(nearest(h * s), thumb.area_height);
  const double cover = static_cast<double>(thumb.cover_width) * static_cast<double>(thumb.cover_height);
  // The root is taken because the scale applies to both sides: a cover with four times the allowed
  // pixels gets 0.5.
  thumb.scale = cover <= kMostThumbPixels ? 1.0 : std::sqrt(kMostThumbPixels / cover);
  thumb.width = std::max<std::uint64_t>(1, nearest(static_cast<double>(thumb.cover_width) * thumb.scale));
  thumb.height = std::max<std::uint64_t>(1, nearest(static_cast<double>(thumb.cover_height) * thumb.scale));

  // Scaled as stored, then turned upright.
  const auto out_w = static_cast<std::uint32_t>(quarter ? thumb.height : thumb.width);
  // Sides are swapped for a quarter turn, so that turning the scaled picture upright yields width
  // × height.
  const auto out_h = static_cast<std::uint32_t>(quarter ? thumb.width : thumb.height);
  const std::uint32_t c = stored.channels;
  backdrop::Picture scaled = backdrop::Picture::blank(out_w, out_h, c);
  // Zero strides mean tightly packed rows. Channel 3 counts as alpha only when there are four
  // channels.
  const int ok = stbir_resize_uint8_generic(
      stored.bytes.get(), static_cast<int>(stored.width), static_cast<int>(stored.height), 0, scaled.bytes.get(),
      static_cast<int>(out_w), static_cast<int>(out_h), 0, static_cast<int>(c), c == 4 ? 3 : STBIR_ALPHA_CHANNEL_NONE,
      c == 4 ? STBIR_FLAG_ALPHA_PREMULTIPLIED : 0, STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR,
      nullptr);
  if (ok == 0) return std::unexpected(backdrop::unreadable(path));
  thumb.pixels = laid_over(backdrop::oriented(scaled, opened->transform), theme_background(theme));
  scaled.bytes.reset();

  // The preview from the same decode.
  auto preview = small_picture_of(*opened, path);
  if (!preview) return std::unexpected(std::move(preview.error()));
  thumb.preview = std::move(preview->pixels);
  thumb.preview_width = preview->width;
  thumb.preview_height = preview->height;
  return thumb;
}

Rgb colour_at(const Thumb& thumb, double fx, double fy) noexcept {
  // Zero sizes stop here, as `size - 1` below would wrap around.
  if (thumb.width == 0 || thumb.height == 0 || thumb.cover_width == 0 || thumb.cover_height == 0) return {};
  const auto cover_pixel = [](double f, std::uint64_t size) {
    const double at = std::floor(f * static_cast<double>(size));
    // Written as a negation so that NaN also lands on pixel 0. At the other end, f = 1 with 100
    // pixels gives 100 and is held to 99.
    if (!(at > 0.0)) return std::uint64_t{0};
    return std::min(size - 1, static_cast<std::uint64_t>(at));
  };
  const std::uint64_t x = cover_pixel(fx, thumb.cover_width), y = cover_pixel(fy, thumb.cover_height);
  // Five cover pixels a side, reduced like the picture: at scale 0.5 that is 2, and never less
  // than 1.
  const std::uint64_t n = std::max<std::uint64_t>(1, nearest(5.0 * thumb.scale));
  // The square's start along one side: centred, never before the edge and
  // never so late that it passes the far edge.
  const auto span = [&](std::uint64_t at, std::uint64_t size) {
    // The pixel's middle is scaled, not its edge. Cover pixel 99 at scale 0.5 gives 49; with n = 2
    // and size 50 the span is 48 to 50.
    const auto centre = static_cast<std::uint64_t>((static_cast<double>(at) + 0.5) * thumb.scale);
    std::uint64_t start = centre > n / 2 ? centre - n / 2 : 0;
    start = std::min(start, size > n ? size - n : 0);
    // Where the picture is narrower than the square, the span is the whole side. It is never
    // empty, so the count below is at least 1.
    return std::pair{start, std::min(start + n, size)};
  };
  const auto [x0, x1] = span(x, thumb.width);
  const auto [y0, y1] = span(y, thumb.height);
  std::array<std::uint64_t, 3> sum{};
  for (std::uint64_t row = y0; row < y1; ++row)
    for (std::uint64_t col = x0; col < x1; ++col)
      for (std::size_t k = 0; k < 3; ++k) sum[k] += thumb.pixels[(row * thumb.width + col) * 3 + k];
  const std::uint64_t count = (x1 - x0) * (y1 - y0);
  Rgb out{};
  // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives 3.
  for (std::size_t k = 0; k < 3; ++k) out[k] = static_cast<std::uint8_t>((sum[k] + count / 2) / count);
  return out;
}

}  // namespace orvane::video::hand
