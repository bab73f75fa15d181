// The inline exp2, exp and sine give the library's bits: compiled with FMA
// (the voices' AVX2 forms) and without it (the fused steps by the library's
// fma), over a spread of arguments in and around the ranges the control
// step passes, the special ones included.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/cpu.hpp"
#include "base/rng.hpp"
#include "voices/synth/float_math.hpp"

namespace ex = orvane_core::voices::exact;

namespace {

enum class Fn { kExp2, kExp, kSin };

float library(Fn f, float x) {
  switch (f) {
    case Fn::kExp2:
      return std::exp2(x);
    case Fn::kExp:
      return std::exp(x);
    case Fn::kSin:
      return std::sin(x);
  }
  return 0.0f;
}
float plain(Fn f, float x) {
  switch (f) {
    case Fn::kExp2:
      return ex::exp2f(x);
    case Fn::kExp:
      return ex::expf(x);
    case Fn::kSin:
      return ex::sinf(x);
  }
  return 0.0f;
}
__attribute__((target("avx2,fma"))) float fused(Fn f, float x) {
  switch (f) {
    case Fn::kExp2:
      return ex::exp2f(x);
    case Fn::kExp:
      return ex::expf(x);
    case Fn::kSin:
      return ex::sinf(x);
  }
  return 0.0f;
}

// Uniform arguments in [-span, span], every 1009th float of [0, span] and
// its negative, and the edges: zeros, the tiny, the huge, infinities, NaN.
std::vector<float> arguments(float span) {
  std::vector<float> xs;
  orvane_core::SplitMix64 r(7);
  for (int i = 0; i < 200000; ++i) xs.push_back(static_cast<float>((2.0 * r.uniform() - 1.0) * span));
  for (std::uint32_t b = 0; b <= std::bit_cast<std::uint32_t>(span); b += 1009) {
    xs.push_back(std::bit_cast<float>(b));
    xs.push_back(-std::bit_cast<float>(b));
  }
  const float inf = std::numeric_limits<float>::infinity();
  for (float x : {0.0f, -0.0f, 1e-40f, -1e-40f, 1e-10f, 0.7853f, 0.7854f, 120.0f, 200.0f, -200.0f, 88.7f, -104.0f,
                  128.0f, -150.0f, 1e30f, -1e30f, inf, -inf})
    xs.push_back(x);
  return xs;
}

std::uint32_t bits(float x) { return std::isnan(x) ? 0x7fc00000u : std::bit_cast<std::uint32_t>(x); }

class FloatMath : public ::testing::TestWithParam<std::pair<Fn, float>> {};

// Floats apart, counting in the ordered bit patterns (NaNs as equal).
std::uint32_t ulps(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : 0xffffffffu;
  auto key = [](float x) {
    const auto u = std::bit_cast<std::uint32_t>(x);
    return (u & 0x80000000u) ? 0x80000000u - (u & 0x7fffffffu) : 0x80000000u + u;
  };
  const std::uint32_t ka = key(a), kb = key(b);
  return ka > kb ? ka - kb : kb - ka;
}

// On a processor with AVX2 and FMA the library runs the forms these copy, so
// every bit agrees; elsewhere it runs its plain forms, which may round the
// last bit otherwise.
TEST_P(FloatMath, GivesTheLibrarysBits) {
  const auto [f, span] = GetParam();
  const bool avx2 = orvane_core::has_avx2();
  const std::uint32_t allowed = avx2 ? 0 : 1;
  int plain_off = 0, fused_off = 0;
  for (float x : arguments(span)) {
    const float want = library(f, x);
    plain_off += ulps(plain(f, x), want) > allowed;
    if (avx2) fused_off += bits(fused(f, x)) != bits(want);
  }
  EXPECT_EQ(plain_off, 0);
  EXPECT_EQ(fused_off, 0);
}

INSTANTIATE_TEST_SUITE_P(Ranges, FloatMath,
                         ::testing::Values(std::pair{Fn::kExp2, 12.0f}, std::pair{Fn::kExp2, 140.0f},
                                           std::pair{Fn::kExp, 20.0f}, std::pair{Fn::kExp, 100.0f},
                                           std::pair{Fn::kSin, 6.3f}, std::pair{Fn::kSin, 130.0f}));

}  // namespace
