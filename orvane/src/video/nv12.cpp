#include "video/nv12.hpp"

#include <cstddef>

namespace orvane::video::nv12 {

void convert(std::span<const std::uint8_t> rgb, std::uint64_t width, std::uint64_t height,
             std::span<std::uint8_t> out) noexcept {
  const std::size_t w = width;
  const std::size_t h = height;
  if (rgb.size() < w * h * 3 || out.size() < w * h * 3 / 2) return;
  for (std::size_t i = 0; i < w * h; ++i) {
    const std::uint32_t r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
    out[i] = static_cast<std::uint8_t>((11966 * r + 40254 * g + 4064 * b + 1081344) >> 16);
  }
  std::uint8_t* chroma = out.data() + w * h;
  for (std::size_t y = 0; y < h / 2; ++y) {
    const std::uint8_t* top = rgb.data() + 2 * y * w * 3;
    const std::uint8_t* bottom = top + w * 3;
    for (std::size_t x = 0; x < w / 2; ++x) {
      std::int64_t sum[3] = {};
      for (std::size_t c = 0; c < 3; ++c)
        sum[c] = top[6 * x + c] + top[6 * x + 3 + c] + bottom[6 * x + c] + bottom[6 * x + 3 + c];
      chroma[y * w + 2 * x] =
          static_cast<std::uint8_t>((28784 * sum[2] - 22189 * sum[1] - 6596 * sum[0] + 33685504) >> 18);
      chroma[y * w + 2 * x + 1] =
          static_cast<std::uint8_t>((28784 * sum[0] - 26145 * sum[1] - 2639 * sum[2] + 33685504) >> 18);
    }
  }
}

}  // namespace orvane::video::nv12
