#pragma once
// Lane forms of the voices' control-step arithmetic: the geometric glides of a
// singer's formants and gains, and the exponential and cosine of its formant
// resonators' coefficients, eight lanes at a time. Each has a scalar form (the
// reference) and an AVX2 form that gives the same bits (no contraction, the
// same operations in the same order); the plain names choose once.
#include <cmath>
#include <cstddef>

namespace orvane_core::stream::voices {

struct TractFilters;

inline constexpr std::size_t kMathLanes = 8;
inline constexpr std::size_t kGlideLanes = 16;

// (target/value)^c for a geometric glide: near 1 by series (the usual case of
// a settling value), else the library power.
[[gnu::always_inline]] inline float ratio_pow(float r, float c) noexcept {
  if (r > 0.65f && r < 1.54f) {
    const float z = (r - 1.0f) / (r + 1.0f);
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
  v *= ratio_pow(t / v, c);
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
void step_lanes(float* values, const float* targets, const float* coefs, const float* eps) noexcept;
void step_lanes_scalar(float* values, const float* targets, const float* coefs, const float* eps) noexcept;
void step_lanes_avx2(float* values, const float* targets, const float* coefs, const float* eps) noexcept;

// `glide_to` on 16 lanes: values[i] toward targets[i] with coefs[i]. A lane
// whose value equals its target is left as it is.
void glide_lanes(float* values, const float* targets, const float* coefs) noexcept;
void glide_lanes_scalar(float* values, const float* targets, const float* coefs) noexcept;
void glide_lanes_avx2(float* values, const float* targets, const float* coefs) noexcept;

// e^x on eight lanes, within two float ulps of std::exp (|x| < 87; other
// lanes, and non-finite ones, by std::exp itself).
void exp_lanes(const float* x, float* out) noexcept;
void exp_lanes_scalar(const float* x, float* out) noexcept;
void exp_lanes_avx2(const float* x, float* out) noexcept;

// cos x on eight lanes, within two float ulps of std::cos (|x| <= 8192;
// other lanes, and non-finite ones, by std::cos itself).
void cos_lanes(const float* x, float* out) noexcept;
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

}  // namespace orvane_core::stream::voices
