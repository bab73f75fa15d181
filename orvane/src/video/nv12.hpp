#pragma once
// RGB pictures to the encoder's NV12 (BT.709, video range) in integers: a Y
// byte a pixel, then one U, V pair for each 2 × 2 block. All results fall in
// 16..240 (Y in 16..235), so nothing is clamped.
#include <cstdint>
#include <span>

namespace orvane::video::nv12 {

// `rgb` holds width × height × 3 bytes, `out` width × height × 3 / 2; width
// and height are even.
void convert(std::span<const std::uint8_t> rgb, std::uint64_t width, std::uint64_t height,
             std::span<std::uint8_t> out) noexcept;

}  // namespace orvane::video::nv12
