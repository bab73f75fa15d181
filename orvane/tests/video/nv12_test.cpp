// The NV12 conversion's AVX2 form against its scalar twin, byte for byte, on
// random pictures of widths that leave every tail the wide loop leaves, and
// on the pixels at the ends of the range.
#include "video/nv12.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/cpu.hpp"

namespace orvane::video::nv12 {
namespace {

TEST(Nv12Twins, TheAvx2FormGivesTheScalarFormsBytes) {
  if (!orvane_core::has_avx2()) GTEST_SKIP() << "no AVX2 here";
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&] {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  struct Size {
    std::uint64_t w, h;
  };
  for (const Size s :
       {Size{2, 2}, Size{14, 4}, Size{16, 2}, Size{18, 6}, Size{30, 2}, Size{32, 4}, Size{1080, 8}, Size{1920, 6}}) {
    for (int fill = 0; fill < 3; ++fill) {
      std::vector<std::uint8_t> rgb(s.w * s.h * 3);
      // Random bytes, then only the extremes, then white.
      for (auto& b : rgb) b = fill == 0 ? static_cast<std::uint8_t>(next()) : (fill == 1 ? (next() & 1) * 255 : 255);
      std::vector<std::uint8_t> scalar(s.w * s.h * 3 / 2, 0), wide(s.w * s.h * 3 / 2, 1);
      convert_with(kNv12Scalar, rgb, s.w, s.h, scalar);
      convert_with(kNv12Avx2, rgb, s.w, s.h, wide);
      ASSERT_EQ(scalar, wide) << s.w << " x " << s.h << " fill " << fill;
      for (std::size_t i = 0; i < s.w * s.h; ++i) ASSERT_TRUE(scalar[i] >= 16 && scalar[i] <= 235);
      for (std::size_t i = s.w * s.h; i < scalar.size(); ++i) ASSERT_TRUE(scalar[i] >= 16 && scalar[i] <= 240);
    }
  }
}

}  // namespace
}  // namespace orvane::video::nv12
