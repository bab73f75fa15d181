#pragma once
// RGB pictures to the encoder's NV12 (BT.709, video range) in integers: a Y
// byte a pixel, then one U, V pair for each 2 × 2 block. All results fall in
// 16..240 (Y in 16..235), so nothing is clamped. The conversion runs once a
// frame over two million pixels, so it has an AVX2 form beside the scalar
// one; both give the same bytes.
#include <cstdint>
#include <span>

namespace orvane::video::nv12 {

// One pair of picture rows: `top` and `bottom` hold `width` pixels of three
// bytes; columns `from` up to `to` (both even) are converted into the Y rows
// `y_top` and `y_bottom` and into the chroma row `uv` (U, V pairs).
struct Kernels {
  void (*row_pair)(const std::uint8_t* top, const std::uint8_t* bottom, std::uint64_t from, std::uint64_t to,
                   std::uint8_t* y_top, std::uint8_t* y_bottom, std::uint8_t* uv) noexcept;
};
extern const Kernels kNv12Scalar;
extern const Kernels kNv12Avx2;
// The form this process runs (ORVANE_NO_AVX2 forces the scalar one).
const Kernels& nv12_kernels() noexcept;

// `rgb` holds width × height × 3 bytes, `out` width × height × 3 / 2; width
// and height are even. Anything shorter converts nothing.
void convert(std::span<const std::uint8_t> rgb, std::uint64_t width, std::uint64_t height,
             std::span<std::uint8_t> out) noexcept;
void convert_with(const Kernels& kernels, std::span<const std::uint8_t> rgb, std::uint64_t width, std::uint64_t height,
                  std::span<std::uint8_t> out) noexcept;

}  // namespace orvane::video::nv12
