#include "video/picture.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/convert.hpp"
#include "base/panic.hpp"

namespace orvane::video::draw {

namespace {

// To the nearest integer, ties to even (the default rounding mode), kept to
// the range of i64 with NaN as 0.
std::int64_t nearest(double x) noexcept { return orvane_core::saturating_cast<std::int64_t>(std::nearbyint(x)); }

}  // namespace

Picture Picture::filled(std::uint64_t width, std::uint64_t height, std::uint32_t colour) {
  Picture p;
  p.pixel_width = width;
  p.pixel_height = height;
  const std::uint64_t bytes = width * height * 3;
  p.pixels.resize(bytes);
  if (bytes == 0) return p;
  // One pixel, then the filled part copied onto the rest, doubling each time.
  std::uint8_t* px = p.pixels.data();
  px[0] = static_cast<std::uint8_t>(colour);
  px[1] = static_cast<std::uint8_t>(colour >> 8);
  px[2] = static_cast<std::uint8_t>(colour >> 16);
  for (std::uint64_t done = 3; done < bytes; done *= 2) std::memcpy(px + done, px, std::min(done, bytes - done));
  return p;
}

void Picture::rounded(double x0d, double y0d, double x1d, double y1d, double radius, std::uint32_t colour) {
  spans_.clear();
  const std::int64_t x0 = nearest(x0d), y0 = nearest(y0d), x1 = nearest(x1d), y1 = nearest(y1d);
  if (y1 < y0 || x1 < x0) return;
  // Sizes in f64: edges kept to the range of i64 may lie 2^64 apart.
  const double rows = static_cast<double>(y1) - static_cast<double>(y0) + 1;
  const double columns = static_cast<double>(x1) - static_cast<double>(x0) + 1;
  // The smallest of the three; a radius that is not a number bounds nothing.
  const double r = std::fmin(std::fmin(radius, columns * 0.5), rows * 0.5);

  // Only rows and columns inside the picture are walked: a note far above
  // the frame costs nothing.
  if (pixel_width == 0 || pixel_height == 0) return;
  ORVANE_ASSERT(pixels.size() / 3 / pixel_width >= pixel_height, "a picture holds all its pixels");
  const auto height = static_cast<std::int64_t>(std::min<std::uint64_t>(pixel_height, INT64_MAX));
  const auto width = static_cast<double>(pixel_width);
  const std::int64_t top = std::max<std::int64_t>(y0, 0);
  const std::int64_t bottom = std::min<std::int64_t>(y1, height - 1);
  for (std::int64_t row = top; row <= bottom; ++row) {
    // Rows from the top and from the bottom edge, in u64: row - y0 can pass
    // the range of i64.
    const std::uint64_t from_top = static_cast<std::uint64_t>(row) - static_cast<std::uint64_t>(y0);
    const std::uint64_t from_bottom = static_cast<std::uint64_t>(y1) - static_cast<std::uint64_t>(row);
    const double e = static_cast<double>(std::min(from_top, from_bottom)) + 0.5;
    double k = 0;
    if (r > e) k = std::nearbyint(r - std::sqrt(std::max(0.0, r * r - (r - e) * (r - e))));
    // Columns in f64, exact inside the picture; kept to it before they turn
    // back into integers.
    const double first = std::max(static_cast<double>(x0) + k, 0.0);
    const double last = std::min(static_cast<double>(x1) - k, width - 1);
    if (last < first) continue;
    spans_.push_back({row, static_cast<std::int64_t>(first), static_cast<std::int64_t>(last)});
  }
  if (spans_.empty()) return;

  // One run of the colour as long as the widest span, copied into each.
  std::int64_t widest = 0;
  for (const Span& s : spans_) widest = std::max(widest, s.last - s.first + 1);
  const auto run_bytes = static_cast<std::size_t>(widest) * 3;
  const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                               static_cast<std::uint8_t>(colour >> 16)};
  if (run_colour_ != colour) {
    run_colour_ = colour;
    run_.clear();
  }
  for (std::size_t i = run_.size(); i < run_bytes; i += 3) run_.insert(run_.end(), rgb, rgb + 3);
  const std::uint64_t stride = pixel_width * 3;
  for (const Span& s : spans_) {
    std::uint8_t* at =
        pixels.data() + static_cast<std::uint64_t>(s.row) * stride + static_cast<std::uint64_t>(s.first) * 3;
    std::memcpy(at, run_.data(), static_cast<std::size_t>(s.last - s.first + 1) * 3);
  }
}

}  // namespace orvane::video::draw
