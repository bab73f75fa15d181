#pragma once
// Lane forms of the voices' control-step arithmetic: a singer's tract step
// (the geometric glides of its formants and gains, then its formant
// resonators' radii, cosines and coefficients), its segment amounts' linear
// steps, and a solo member's random draws of a step. Each has a scalar form
// (the reference) and an AVX2 form that gives the same bits (no contraction,
// the same operations in the same order); the plain names choose once. The
// glide, exponential and cosine lanes under them are given on their own too,
// for the tests that hold the two forms together.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace orvane_core::voices {

struct TractFilters;

inline constexpr std::size_t kMathLanes = 8;
inline constexpr std::size_t kGlideLanes = 16;

// (t/v)^c for a geometric glide from v toward t: near 1 by series (the usual
// case of a settling value), ln r = 2 atanh z with z = (r - 1)/(r + 1) taken
// as (t - v)/(t + v) (one division on the way); else the library power.
[[gnu::always_inline]] inline float ratio_pow(float v, float t, float c) noexcept {
  const float r = t / v;
  if (r > 0.65f && r < 1.54f) {
    const float z = (t - v) / (t + v);
    const float z2 = z * z;
    const float ln = 2.0f * z * (1.0f + z2 * (1.0f / 3.0f + z2 * (0.2f + z2 * (1.0f / 7.0f))));
    const float x = c * ln;
    return 1.0f + x * (1.0f + x * (0.5f + x * (1.0f / 6.0f + x * (1.0f / 24.0f))));
  }
  return std::pow(r, c);
}

// Moves v geometrically toward t by v (t/v)^c, snapping within a relative
// 1e-5; v takes t at once when either is not above 0. True once v sits on t.
[[gnu::always_inline]] inline bool glide_to(float& v, float t, float c) noexcept {
  if (v == t) return true;
  if (!(v > 0.0f) || !(t > 0.0f)) {
    v = t;
    return true;
  }
  v *= ratio_pow(v, t, c);
  if (std::fabs(v - t) <= 1e-5f * t) {
    v = t;
    return true;
  }
  return false;
}

// Moves v linearly toward t with coefficient c, snapping within eps.
[[gnu::always_inline]] inline void step_to(float& v, float t, float c, float eps) noexcept {
  v += (t - v) * c;
  if (std::fabs(v - t) < eps) v = t;
}

// `step_to` on eight lanes.
void step_lanes_scalar(float* values, const float* targets, const float* coefs, const float* eps) noexcept;
void step_lanes_avx2(float* values, const float* targets, const float* coefs, const float* eps) noexcept;

// `glide_to` on 16 lanes: values[i] toward targets[i] with coefs[i]. A lane
// whose value equals its target is left as it is.
void glide_lanes_scalar(float* values, const float* targets, const float* coefs) noexcept;
void glide_lanes_avx2(float* values, const float* targets, const float* coefs) noexcept;

// The scalar forms of the lane exponential and cosine (what the lanes give,
// lane by lane).
namespace lane_math {
// e^x = 2^n e^r with n = round(x log2 e) and r = x - n ln 2, ln 2 in two
// parts so that n ln 2 is exact to float precision; e^r by a degree-7 form.
inline constexpr float kLog2e = 1.44269504088896341f;
inline constexpr float kLn2Hi = 0.693359375f;
inline constexpr float kLn2Lo = -2.12194440e-4f;
inline constexpr float kE0 = 1.9875691500e-4f, kE1 = 1.3981999507e-3f, kE2 = 8.3334519073e-3f;
inline constexpr float kE3 = 4.1665795894e-2f, kE4 = 1.6666665459e-1f, kE5 = 5.0000001201e-1f;
inline constexpr float kExpLimit = 87.0f;  // 2^n stays a normal number

// cos x: the octant j of |x| (made even), r = |x| - j pi/4 with pi/4 in three
// parts, then the sine or the cosine form on |r| <= pi/4 and the octant's sign.
inline constexpr float kFourOverPi = 1.27323954473516268f;
inline constexpr float kPiQ1 = 0.78515625f, kPiQ2 = 2.4187564849853515625e-4f, kPiQ3 = 3.77489497744594108e-8f;
inline constexpr float kS0 = -1.9515295891e-4f, kS1 = 8.3321608736e-3f, kS2 = -1.6666654611e-1f;
inline constexpr float kK0 = 2.443315711809948e-5f, kK1 = -1.388731625493765e-3f, kK2 = 4.166664568298827e-2f;
inline constexpr float kCosLimit = 8192.0f;  // the reduction stays exact

[[gnu::always_inline]] inline float exp_lane(float x) noexcept {
  if (!(std::fabs(x) < kExpLimit)) return std::exp(x);
  // floor(x log2 e + 0.5) by truncation (no library call without SSE4.1).
  const float h = x * kLog2e + 0.5f;
  float n = static_cast<float>(static_cast<std::int32_t>(h));
  if (n > h) n -= 1.0f;
  const float r = (x - n * kLn2Hi) - n * kLn2Lo;
  const float z = r * r;
  float y = kE0 * r + kE1;
  y = y * r + kE2;
  y = y * r + kE3;
  y = y * r + kE4;
  y = y * r + kE5;
  y = (y * z + r) + 1.0f;
  return y * std::bit_cast<float>(static_cast<std::uint32_t>(static_cast<std::int32_t>(n) + 127) << 23);
}

[[gnu::always_inline]] inline float cos_lane(float x) noexcept {
  const float a = std::fabs(x);
  if (!(a <= kCosLimit)) return std::cos(x);
  std::int32_t j = static_cast<std::int32_t>(a * kFourOverPi);
  j = (j + 1) & ~1;
  const float y = static_cast<float>(j);
  const float z = ((a - y * kPiQ1) - y * kPiQ2) - y * kPiQ3;
  const float zz = z * z;
  float p = 0.0f;
  if ((j & 2) != 0) {
    p = (((kS0 * zz + kS1) * zz + kS2) * zz) * z + z;
  } else {
    p = ((((kK0 * zz + kK1) * zz + kK2) * zz) * zz - 0.5f * zz) + 1.0f;
  }
  return ((j + 2) & 4) != 0 ? -p : p;
}

}  // namespace lane_math
using lane_math::cos_lane;
using lane_math::exp_lane;

// e^x on eight lanes, within two float ulps of std::exp (|x| < 87; other
// lanes, and non-finite ones, by std::exp itself).
void exp_lanes_scalar(const float* x, float* out) noexcept;
void exp_lanes_avx2(const float* x, float* out) noexcept;

// cos x on eight lanes, within two float ulps of std::cos (|x| <= 8192;
// other lanes, and non-finite ones, by std::cos itself).
void cos_lanes_scalar(const float* x, float* out) noexcept;
void cos_lanes_avx2(const float* x, float* out) noexcept;

// The five formant resonators of `set_filters` brought to their targets:
// where a bandwidth moved (or on a first call) the radius e^(-pi B/rate) is
// new, where it or the frequency moved the cosine cos(2 pi F/rate) and the
// coefficients (c = -r^2, b = 2 r cos, a = 1 - b - c) are; the rest keep
// theirs. The targets become the applied values.
void formant_coefs(TractFilters& filters, float rate_hz, bool first) noexcept;
void formant_coefs_scalar(TractFilters& filters, float rate_hz, bool first) noexcept;
void formant_coefs_avx2(TractFilters& filters, float rate_hz, bool first) noexcept;

// One control step of a singer's tract: its five formant frequencies and
// bandwidths glide toward their targets (`glide_to`, F1 and B1 with their own
// coefficient), three gains with them, and `set_filters` brings the
// resonators up to date. Targets equal to the values leave them as they are.
struct TractStep {
  const float* target_freq = nullptr;   // five
  const float* target_bw = nullptr;     // five
  float coef_f1 = 0.0f;                 // F1 and B1
  float coef = 0.0f;                    // the others and the gains
  float* gains = nullptr;               // three values, moved in place
  const float* gain_targets = nullptr;  // and their targets
};
void tract_step_scalar(TractFilters& filters, const TractStep& in, float rate_hz, float pole_scale) noexcept;
void tract_step_avx2(TractFilters& filters, const TractStep& in, float rate_hz, float pole_scale) noexcept;

// A solo member's random draws of one control step, from its SplitMix64
// stream in this order: the drift's two normal-like values (four uniforms
// each, as `SplitMix64::normal_like`), then, when `wander`, the formant
// wander's three uniforms in [-1, 1) (as `noise_draw`).
struct SoloDraws {
  float g1 = 0.0f, g2 = 0.0f;
  float wander[3] = {};
};
void solo_draws_scalar(std::uint64_t& state, bool wander, SoloDraws& out) noexcept;
void solo_draws_avx2(std::uint64_t& state, bool wander, SoloDraws& out) noexcept;

// The control lanes' kernels. The AVX2 forms give the scalar forms' bits.
struct ControlKernels {
  void (*step_lanes)(float* values, const float* targets, const float* coefs, const float* eps) noexcept;
  void (*glide_lanes)(float* values, const float* targets, const float* coefs) noexcept;
  void (*exp_lanes)(const float* x, float* out) noexcept;
  void (*cos_lanes)(const float* x, float* out) noexcept;
  void (*formant_coefs)(TractFilters& filters, float rate_hz, bool first) noexcept;
  void (*tract_step)(TractFilters& filters, const TractStep& in, float rate_hz, float pole_scale) noexcept;
  void (*solo_draws)(std::uint64_t& state, bool wander, SoloDraws& out) noexcept;
};
inline constexpr ControlKernels kControlScalar{step_lanes_scalar, glide_lanes_scalar,   exp_lanes_scalar,
                                               cos_lanes_scalar,  formant_coefs_scalar, tract_step_scalar,
                                               solo_draws_scalar};
inline constexpr ControlKernels kControlAvx2{step_lanes_avx2,    glide_lanes_avx2, exp_lanes_avx2, cos_lanes_avx2,
                                             formant_coefs_avx2, tract_step_avx2,  solo_draws_avx2};
// The table this process runs, chosen on first use.
const ControlKernels& control_kernels() noexcept;

}  // namespace orvane_core::voices
