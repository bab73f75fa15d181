#pragma once
// expf, exp2f and sinf inline, giving the C library's own bits: the same
// double-precision steps, tables and polynomials as the library's forms for
// processors with AVX2 and FMA (which glibc picks on such processors; the
// method and its constants are Arm's optimized-routines, MIT licence), the fused
// steps as fused multiply-adds. Inside a target("fma") function the fused
// steps are single instructions and nothing is called; elsewhere they are the
// library's `fma`, exact but slow (the scalar twins' path). Arguments outside
// the ranges the control step passes (|x| >= 88 for exp, >= 128 for exp2,
// >= 120 for sin, non-finite) go to the library itself.
#include <bit>
#include <cmath>
#include <cstdint>

namespace orvane_core::voices::exact {

// 2^(i/32) as bits, less i << 47 (the exponent is added back from k).
inline constexpr std::uint64_t kExp2Tab[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51, 0x3fef72b83c7d517b,
    0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1, 0x3fef06fe0a31b715, 0x3feef1a7373aa9cb,
    0x3feedea64c123422, 0x3feece086061892d, 0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429,
    0x3feea47eb03a5585, 0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d, 0x3feee89f995ad3ad,
    0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069, 0x3fef5818dcfba487, 0x3fef7c97337b9b5f,
    0x3fefa4afa2a490da, 0x3fefd0765b6e4540};

constexpr double d_of(std::uint64_t b) noexcept { return std::bit_cast<double>(b); }
[[gnu::always_inline]] inline std::uint32_t top12(float x) noexcept {
  return (std::bit_cast<std::uint32_t>(x) >> 20) & 0x7ffu;
}

// s 2^(r/32) from k (its low five bits pick the table entry) and r.
[[gnu::always_inline]] inline float exp2_tail(std::uint64_t ki, double r, double c0, double c1, double c2) noexcept {
  const double s = d_of(kExp2Tab[ki % 32] + (ki << 47));
  const double z = __builtin_fma(c0, r, c1);
  const double r2 = r * r;
  double y = __builtin_fma(c2, r, 1.0);
  y = __builtin_fma(z, r2, y);
  return static_cast<float>(y * s);
}

[[gnu::always_inline]] inline float exp2f(float x) noexcept {
  if (top12(x) >= 0x430u) [[unlikely]]
    return std::exp2(x);
  const double xd = x;
  const double shift = d_of(0x42e8000000000000);  // 1.5 2^52 / 32
  double kd = xd + shift;
  const std::uint64_t ki = std::bit_cast<std::uint64_t>(kd);
  kd -= shift;
  const double r = xd - kd;
  return exp2_tail(ki, r, d_of(0x3fac6af84b912394), d_of(0x3fcebfce50fac4f3), d_of(0x3fe62e42ff0c52d6));
}

[[gnu::always_inline]] inline float expf(float x) noexcept {
  if (top12(x) >= 0x42bu) [[unlikely]]
    return std::exp(x);
  const double xd = x;
  const double inv_ln2_n = d_of(0x40471547652b82fe);  // 32 / ln 2
  const double shift = d_of(0x4338000000000000);      // 1.5 2^52
  double kd = __builtin_fma(inv_ln2_n, xd, shift);
  const std::uint64_t ki = std::bit_cast<std::uint64_t>(kd);
  kd -= shift;
  const double r = __builtin_fma(inv_ln2_n, xd, -kd);
  return exp2_tail(ki, r, d_of(0x3ebc6af84b912394), d_of(0x3f2ebfce50fac4f3), d_of(0x3f962e42ff0c52d6));
}

// The sine's two coefficient sets (the second serves quadrants 2 and 3, its
// signs turned): c0..c4 of the cosine, s1..s3 of the sine.
struct SinCoefs {
  double c0, c1, s1, c2, s2, c3, s3, c4;
};
inline constexpr SinCoefs kSin[2] = {
    {d_of(0x3ff0000000000000), d_of(0xbfdffffffd0c621c), d_of(0xbfc555545995a603), d_of(0x3fa55553e1068f19),
     d_of(0x3f81107605230bc4), d_of(0xbf56c087e89a359d), d_of(0xbf2994eb3774cf24), d_of(0x3ef99343027bf8c3)},
    {d_of(0xbff0000000000000), d_of(0x3fdffffffd0c621c), d_of(0xbfc555545995a603), d_of(0xbfa55553e1068f19),
     d_of(0x3f81107605230bc4), d_of(0x3f56c087e89a359d), d_of(0xbf2994eb3774cf24), d_of(0xbef99343027bf8c3)}};

[[gnu::always_inline]] inline float sinf(float y) noexcept {
  const std::uint32_t top = top12(y);
  const double x = y;
  if (top < 0x3f4u) {            // |y| < pi/4 (as the library draws the line)
    if (top < 0x398u) return y;  // the sine of so small an angle is itself
    const double x2 = x * x;
    const SinCoefs& p = kSin[0];
    const double x3 = x * x2;
    const double s1 = __builtin_fma(x2, p.s3, p.s2);
    const double x5 = x3 * x2;
    const double s = __builtin_fma(x3, p.s1, x);
    return static_cast<float>(__builtin_fma(x5, s1, s));
  }
  if (top >= 0x42fu) [[unlikely]]
    return std::sin(y);
  // x = n pi/2 + r, n rounded from x 2/pi in 8.24 fixed point.
  const double r24 = x * d_of(0x41645f306dc9c883);  // 2^24 2/pi
  const int n = (static_cast<std::int32_t>(r24) + 0x800000) >> 24;
  const double r = __builtin_fma(-static_cast<double>(n), d_of(0x3ff921fb54442d18), x);
  const SinCoefs& p = kSin[(n & 2) ? 1 : 0];
  const double r2 = r * r;
  if ((n & 1) == 0) {
    const double xs = (n & 3) == 0 ? r : -r;
    const double s1 = __builtin_fma(r2, p.s3, p.s2);
    const double x3 = r2 * xs;
    const double x5 = x3 * r2;
    const double s = __builtin_fma(x3, p.s1, xs);
    return static_cast<float>(__builtin_fma(x5, s1, s));
  }
  const double x4 = r2 * r2;
  const double c1 = __builtin_fma(r2, p.c1, p.c0);
  const double c2 = __builtin_fma(r2, p.c4, p.c3);
  const double x6 = r2 * x4;
  const double c = __builtin_fma(x4, p.c2, c1);
  return static_cast<float>(__builtin_fma(x6, c2, c));
}

}  // namespace orvane_core::voices::exact
