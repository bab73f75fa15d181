// Lane forms of the control-step arithmetic. The scalar and AVX2 forms run
// the same float operations in the same order (the build never contracts a
// multiply and an add), so they agree to the bit; tests hold them to that and
// to std::exp and std::cos.
#include "voices/synth/control_lanes.hpp"

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

#include "base/cpu.hpp"
#include "base/numbers.hpp"
#include "base/rng.hpp"
#include "voices/synth/excite.hpp"
#include "voices/synth/resonators.hpp"

namespace orvane_core::voices {

namespace {

using namespace lane_math;

// The lane forms of `exp_lane` and `cos_lane`; `ok` marks the lanes they hold
// for (the others are left to the library).
__attribute__((target("avx2"))) inline __m256 exp8(__m256 v, __m256& ok) noexcept {
  const __m256 a = _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
  ok = _mm256_cmp_ps(a, _mm256_set1_ps(kExpLimit), _CMP_LT_OQ);
  const __m256 n = _mm256_floor_ps(_mm256_add_ps(_mm256_mul_ps(v, _mm256_set1_ps(kLog2e)), _mm256_set1_ps(0.5f)));
  const __m256 r = _mm256_sub_ps(_mm256_sub_ps(v, _mm256_mul_ps(n, _mm256_set1_ps(kLn2Hi))),
                                 _mm256_mul_ps(n, _mm256_set1_ps(kLn2Lo)));
  const __m256 z = _mm256_mul_ps(r, r);
  __m256 y = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(kE0), r), _mm256_set1_ps(kE1));
  y = _mm256_add_ps(_mm256_mul_ps(y, r), _mm256_set1_ps(kE2));
  y = _mm256_add_ps(_mm256_mul_ps(y, r), _mm256_set1_ps(kE3));
  y = _mm256_add_ps(_mm256_mul_ps(y, r), _mm256_set1_ps(kE4));
  y = _mm256_add_ps(_mm256_mul_ps(y, r), _mm256_set1_ps(kE5));
  y = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(y, z), r), _mm256_set1_ps(1.0f));
  const __m256i e = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(y, _mm256_castsi256_ps(e));
}

__attribute__((target("avx2"))) inline __m256 cos8(__m256 v, __m256& ok) noexcept {
  const __m256 a = _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
  ok = _mm256_cmp_ps(a, _mm256_set1_ps(kCosLimit), _CMP_LE_OQ);
  __m256i j = _mm256_cvttps_epi32(_mm256_mul_ps(a, _mm256_set1_ps(kFourOverPi)));
  j = _mm256_and_si256(_mm256_add_epi32(j, _mm256_set1_epi32(1)), _mm256_set1_epi32(~1));
  const __m256 y = _mm256_cvtepi32_ps(j);
  const __m256 z = _mm256_sub_ps(
      _mm256_sub_ps(_mm256_sub_ps(a, _mm256_mul_ps(y, _mm256_set1_ps(kPiQ1))), _mm256_mul_ps(y, _mm256_set1_ps(kPiQ2))),
      _mm256_mul_ps(y, _mm256_set1_ps(kPiQ3)));
  const __m256 zz = _mm256_mul_ps(z, z);
  __m256 ps = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(kS0), zz), _mm256_set1_ps(kS1));
  ps = _mm256_add_ps(_mm256_mul_ps(ps, zz), _mm256_set1_ps(kS2));
  ps = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(ps, zz), z), z);
  __m256 pc = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(kK0), zz), _mm256_set1_ps(kK1));
  pc = _mm256_add_ps(_mm256_mul_ps(pc, zz), _mm256_set1_ps(kK2));
  pc = _mm256_sub_ps(_mm256_mul_ps(_mm256_mul_ps(pc, zz), zz), _mm256_mul_ps(_mm256_set1_ps(0.5f), zz));
  pc = _mm256_add_ps(pc, _mm256_set1_ps(1.0f));
  // The sine form where bit 1 of j is set (moved to the sign bit, which is
  // all the blend reads).
  const __m256 p = _mm256_blendv_ps(pc, ps, _mm256_castsi256_ps(_mm256_slli_epi32(j, 30)));
  const __m256i sign =
      _mm256_slli_epi32(_mm256_and_si256(_mm256_add_epi32(j, _mm256_set1_epi32(2)), _mm256_set1_epi32(4)), 29);
  return _mm256_xor_ps(p, _mm256_castsi256_ps(sign));
}

}  // namespace

void glide_lanes_scalar(float* v, const float* t, const float* c) noexcept {
  for (std::size_t i = 0; i < kGlideLanes; ++i) glide_to(v[i], t[i], c[i]);
}

namespace {

// `glide_to` on eight lanes; the lanes whose ratio may lie outside the
// series' range come back marked (their `out` is not the glide's). The
// range is judged from z = (t - v)/(t + v) instead of the ratio itself (one
// division less): |z| < 0.212 puts t/v within (0.6501, 1.5382) whatever
// z's rounding, well inside the series' range, so a lane it passes takes
// the series as `ratio_pow` would; a lane it does not pass (a sum past the
// float range too) is left to `glide_to`, which decides exactly.
__attribute__((target("avx2"))) inline __m256 glide8(__m256 vv, __m256 tt, __m256 cc, unsigned& far) noexcept {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 same = _mm256_cmp_ps(vv, tt, _CMP_EQ_OQ);
  const __m256 good = _mm256_and_ps(_mm256_cmp_ps(vv, zero, _CMP_GT_OQ), _mm256_cmp_ps(tt, zero, _CMP_GT_OQ));
  const __m256 sum = _mm256_add_ps(tt, vv);
  const __m256 z = _mm256_div_ps(_mm256_sub_ps(tt, vv), sum);
  const __m256 near = _mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(z, abs_mask), _mm256_set1_ps(0.212f), _CMP_LT_OQ),
                                    _mm256_cmp_ps(sum, _mm256_set1_ps(INFINITY), _CMP_LT_OQ));
  const __m256 z2 = _mm256_mul_ps(z, z);
  __m256 s = _mm256_add_ps(_mm256_set1_ps(0.2f), _mm256_mul_ps(z2, _mm256_set1_ps(1.0f / 7.0f)));
  s = _mm256_add_ps(_mm256_set1_ps(1.0f / 3.0f), _mm256_mul_ps(z2, s));
  s = _mm256_add_ps(one, _mm256_mul_ps(z2, s));
  const __m256 ln = _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(2.0f), z), s);
  const __m256 x = _mm256_mul_ps(cc, ln);
  __m256 p = _mm256_add_ps(_mm256_set1_ps(1.0f / 6.0f), _mm256_mul_ps(x, _mm256_set1_ps(1.0f / 24.0f)));
  p = _mm256_add_ps(_mm256_set1_ps(0.5f), _mm256_mul_ps(x, p));
  p = _mm256_add_ps(one, _mm256_mul_ps(x, p));
  p = _mm256_add_ps(one, _mm256_mul_ps(x, p));
  __m256 nv = _mm256_mul_ps(vv, p);
  const __m256 gap = _mm256_and_ps(_mm256_sub_ps(nv, tt), abs_mask);
  nv = _mm256_blendv_ps(nv, tt, _mm256_cmp_ps(gap, _mm256_mul_ps(_mm256_set1_ps(1e-5f), tt), _CMP_LE_OQ));
  // Not equal and both above 0: the glide; not above 0: the target at once;
  // equal: untouched.
  far = static_cast<unsigned>(_mm256_movemask_ps(_mm256_andnot_ps(same, _mm256_andnot_ps(near, good))));
  return _mm256_blendv_ps(_mm256_blendv_ps(tt, nv, good), vv, same);
}

}  // namespace

__attribute__((target("avx2"))) void glide_lanes_avx2(float* v, const float* t, const float* c) noexcept {
  for (std::size_t h = 0; h < kGlideLanes; h += kMathLanes) {
    const __m256 vv = _mm256_loadu_ps(v + h);
    unsigned far = 0;
    const __m256 out = glide8(vv, _mm256_loadu_ps(t + h), _mm256_loadu_ps(c + h), far);
    if (far == 0) {
      _mm256_storeu_ps(v + h, out);
      continue;
    }
    // Lanes whose ratio lies outside the series' range take the library
    // power, from the value they had.
    alignas(32) float was[kMathLanes];
    _mm256_store_ps(was, vv);
    _mm256_storeu_ps(v + h, out);
    for (unsigned m = far; m != 0; m &= m - 1) {
      const auto i = static_cast<std::size_t>(std::countr_zero(m));
      glide_to(was[i], t[h + i], c[h + i]);
      v[h + i] = was[i];
    }
  }
}

void step_lanes_scalar(float* v, const float* t, const float* c, const float* eps) noexcept {
  for (std::size_t i = 0; i < kMathLanes; ++i) step_to(v[i], t[i], c[i], eps[i]);
}

namespace {

// Eight floats that the caller has just written in pieces (copies of eight
// or sixteen bytes, pairs of scalars), loaded in eight-byte pieces: a whole
// vector load over several recent stores waits for them to reach the cache,
// a load within one store takes its value from it at once.
__attribute__((target("avx2"))) inline __m256 load_pieces(const float* p) noexcept {
  const auto half = [](const float* q) {
    return _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q))),
                        reinterpret_cast<const __m64*>(q + 2));
  };
  return _mm256_insertf128_ps(_mm256_castps128_ps256(half(p)), half(p + 4), 1);
}

}  // namespace

__attribute__((target("avx2"))) void step_lanes_avx2(float* v, const float* t, const float* c,
                                                     const float* eps) noexcept {
  const __m256 vv = load_pieces(v);
  const __m256 tt = load_pieces(t);
  const __m256 nv = _mm256_add_ps(vv, _mm256_mul_ps(_mm256_sub_ps(tt, vv), load_pieces(c)));
  const __m256 gap = _mm256_and_ps(_mm256_sub_ps(nv, tt), _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
  const __m256 out = _mm256_blendv_ps(nv, tt, _mm256_cmp_ps(gap, _mm256_loadu_ps(eps), _CMP_LT_OQ));
  _mm256_storeu_ps(v, out);
}

void exp_lanes_scalar(const float* x, float* out) noexcept {
  for (std::size_t i = 0; i < kMathLanes; ++i) out[i] = exp_lane(x[i]);
}

__attribute__((target("avx2"))) void exp_lanes_avx2(const float* x, float* out) noexcept {
  __m256 ok;
  _mm256_storeu_ps(out, exp8(_mm256_loadu_ps(x), ok));
  for (unsigned m = static_cast<unsigned>(_mm256_movemask_ps(ok)) ^ 0xffu; m != 0; m &= m - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(m));
    out[i] = std::exp(x[i]);
  }
}

void cos_lanes_scalar(const float* x, float* out) noexcept {
  for (std::size_t i = 0; i < kMathLanes; ++i) out[i] = cos_lane(x[i]);
}

__attribute__((target("avx2"))) void cos_lanes_avx2(const float* x, float* out) noexcept {
  __m256 ok;
  _mm256_storeu_ps(out, cos8(_mm256_loadu_ps(x), ok));
  for (unsigned m = static_cast<unsigned>(_mm256_movemask_ps(ok)) ^ 0xffu; m != 0; m &= m - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(m));
    out[i] = std::cos(x[i]);
  }
}

void formant_coefs_scalar(TractFilters& f, float rate_hz, bool first) noexcept {
  for (std::size_t i = 0; i < kFormants; ++i) {
    const bool bw_moved = first || f.formant_bw[i] != f.applied_bw[i];
    const bool freq_moved = f.formant_freq[i] != f.applied_freq[i];
    if (bw_moved) f.formant_radius[i] = exp_lane(f.formant_bw[i] * (-std::numbers::pi_v<float> / rate_hz));
    if (!bw_moved && !freq_moved) continue;
    const float r = f.formant_radius[i];
    const float cosine = cos_lane(f.formant_freq[i] * (kTwoPiF / rate_hz));
    f.formant_cos[i] = cosine;
    f.formants[i].c = -r * r;
    f.formants[i].b = 2.0f * r * cosine;
    f.formants[i].a = 1.0f - f.formants[i].b - f.formants[i].c;
  }
  f.applied_freq = f.formant_freq;
  f.applied_bw = f.formant_bw;
}

namespace {

// A 32-byte block of the filters (see `TractFilters`), by its offset.
inline float* block(TractFilters& f, std::size_t offset) noexcept {
  return reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(&f) + offset);
}

constexpr std::size_t kFreqAt = offsetof(TractFilters, formant_freq);
constexpr std::size_t kBwAt = offsetof(TractFilters, formant_bw);
constexpr std::size_t kAppliedFreqAt = offsetof(TractFilters, applied_freq);
constexpr std::size_t kAppliedBwAt = offsetof(TractFilters, applied_bw);
constexpr std::size_t kResosAt = offsetof(TractFilters, formants);
constexpr std::size_t kRadiusAt = offsetof(TractFilters, formant_radius);
constexpr std::size_t kCosAt = offsetof(TractFilters, formant_cos);

__attribute__((target("avx2"))) inline __m256 five_lanes() noexcept {
  return _mm256_castsi256_ps(_mm256_setr_epi32(-1, -1, -1, -1, -1, 0, 0, 0));
}

// The five resonators' a, b and c lanes written where `moved` is set, as the
// resonators lie in memory: formant k's a, b, c at 3k..3k + 2 of two blocks.
__attribute__((target("avx2"))) inline void store_resos(TractFilters& f, __m256 a, __m256 b, __m256 c,
                                                        __m256 moved) noexcept {
  float* p = block(f, kResosAt);
  const __m256i lo = _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2);
  const __m256i hi = _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5);  // the pad: lane 5, never moved
  const __m256 v0 =
      _mm256_blend_ps(_mm256_blend_ps(_mm256_permutevar8x32_ps(a, lo), _mm256_permutevar8x32_ps(b, lo), 0x92),
                      _mm256_permutevar8x32_ps(c, lo), 0x24);
  const __m256 v1 =
      _mm256_blend_ps(_mm256_blend_ps(_mm256_permutevar8x32_ps(a, hi), _mm256_permutevar8x32_ps(b, hi), 0x24),
                      _mm256_permutevar8x32_ps(c, hi), 0x49);
  _mm256_store_ps(p, _mm256_blendv_ps(_mm256_load_ps(p), v0, _mm256_permutevar8x32_ps(moved, lo)));
  _mm256_store_ps(p + 8, _mm256_blendv_ps(_mm256_load_ps(p + 8), v1, _mm256_permutevar8x32_ps(moved, hi)));
}

// The lane part of `formant_coefs`, from the targets already in lanes (the
// pads zero) and the lanes whose bandwidth, or either, moved; false (and
// nothing touched) when a lane lies beyond the polynomials' range, for the
// scalar form to take.
__attribute__((target("avx2"))) inline bool formant_coefs8(TractFilters& f, __m256 freq, __m256 bw, __m256 bw_moved,
                                                           __m256 moved, float rate_hz) noexcept {
  __m256 bw_ok, freq_ok;
  const __m256 radius_new = exp8(_mm256_mul_ps(bw, _mm256_set1_ps(-std::numbers::pi_v<float> / rate_hz)), bw_ok);
  const __m256 cos_new = cos8(_mm256_mul_ps(freq, _mm256_set1_ps(kTwoPiF / rate_hz)), freq_ok);
  if ((_mm256_movemask_ps(_mm256_and_ps(bw_ok, freq_ok)) & 0x1f) != 0x1f) return false;
  float* const radius_at = block(f, kRadiusAt);
  float* const cos_at = block(f, kCosAt);
  const __m256 r = _mm256_blendv_ps(_mm256_load_ps(radius_at), radius_new, bw_moved);
  const __m256 cosine = _mm256_blendv_ps(_mm256_load_ps(cos_at), cos_new, moved);
  const __m256 neg = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(0x80000000u)));
  const __m256 c = _mm256_mul_ps(_mm256_xor_ps(r, neg), r);
  const __m256 b = _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(2.0f), r), cosine);
  const __m256 a = _mm256_sub_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), b), c);
  _mm256_store_ps(radius_at, r);
  _mm256_store_ps(cos_at, cosine);
  _mm256_store_ps(block(f, kAppliedFreqAt), freq);
  _mm256_store_ps(block(f, kAppliedBwAt), bw);
  store_resos(f, a, b, c, moved);
  return true;
}

}  // namespace

__attribute__((target("avx2"))) void formant_coefs_avx2(TractFilters& f, float rate_hz, bool first) noexcept {
  const __m256 freq = _mm256_load_ps(block(f, kFreqAt));
  const __m256 bw = _mm256_load_ps(block(f, kBwAt));
  const __m256 bw_moved = first ? five_lanes() : _mm256_cmp_ps(bw, _mm256_load_ps(block(f, kAppliedBwAt)), _CMP_NEQ_UQ);
  const __m256 moved = _mm256_and_ps(
      _mm256_or_ps(bw_moved, _mm256_cmp_ps(freq, _mm256_load_ps(block(f, kAppliedFreqAt)), _CMP_NEQ_UQ)), five_lanes());
  if (!formant_coefs8(f, freq, bw, _mm256_and_ps(bw_moved, five_lanes()), moved, rate_hz))
    // A lane beyond the polynomials' range: the library's functions, as the
    // scalar form takes them.
    formant_coefs_scalar(f, rate_hz, first);
}

const ControlKernels& control_kernels() noexcept {
  static const ControlKernels& kernels = choose_kernels(kControlScalar, kControlAvx2);
  return kernels;
}

void formant_coefs(TractFilters& f, float rate_hz, bool first) noexcept {
  control_kernels().formant_coefs(f, rate_hz, first);
}

void tract_step_scalar(TractFilters& f, const TractStep& in, float rate_hz, float pole_scale) noexcept {
  for (std::size_t i = 0; i < kFormants; ++i) {
    const float c = i == 0 ? in.coef_f1 : in.coef;
    glide_to(f.formant_freq[i], in.target_freq[i], c);
    glide_to(f.formant_bw[i], in.target_bw[i], c);
  }
  for (std::size_t j = 0; j < 3; ++j) glide_to(in.gains[j], in.gain_targets[j], in.coef);
  set_filters(rate_hz, f, pole_scale);
}

namespace {

// `glide_to` itself on the lanes marked `far`, from their values v (out of
// line: rare, and its library calls would cost the common path its
// registers).
__attribute__((target("avx2"), noinline, cold)) __m256 far_lanes(__m256 out, __m256 v, __m256 t, __m256 c,
                                                                 unsigned far) noexcept {
  alignas(32) float o[kMathLanes], vv[kMathLanes], tt[kMathLanes], cc[kMathLanes];
  _mm256_store_ps(o, out);
  _mm256_store_ps(vv, v);
  _mm256_store_ps(tt, t);
  _mm256_store_ps(cc, c);
  for (unsigned m = far; m != 0; m &= m - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(m));
    glide_to(vv[i], tt[i], cc[i]);
    o[i] = vv[i];
  }
  return _mm256_load_ps(o);
}

}  // namespace

namespace {

// A tract step's glide lanes: 0..4 the frequencies, 5..7 the gains; then
// the bandwidths (their pads zero). The targets and gains come lane by lane:
// the caller has just written them, in pieces a whole-vector load would
// wait on.
struct TractLanes {
  __m256 v0, t0, v1, t1, cc;
};

__attribute__((target("avx2"))) inline TractLanes tract_lanes(TractFilters& f, const TractStep& in) noexcept {
  const float* const tf = in.target_freq;
  const float* const tb = in.target_bw;
  const float* const g = in.gains;
  const float* const gt = in.gain_targets;
  return {_mm256_blend_ps(_mm256_load_ps(block(f, kFreqAt)), _mm256_setr_ps(0, 0, 0, 0, 0, g[0], g[1], g[2]), 0xe0),
          _mm256_setr_ps(tf[0], tf[1], tf[2], tf[3], tf[4], gt[0], gt[1], gt[2]), _mm256_load_ps(block(f, kBwAt)),
          _mm256_setr_ps(tb[0], tb[1], tb[2], tb[3], tb[4], 0, 0, 0),
          _mm256_blend_ps(_mm256_set1_ps(in.coef), _mm256_set1_ps(in.coef_f1), 0x01)};
}

// The rest of a tract step from its glided lanes: the values and gains
// stored, then `set_filters` with the targets in lanes (a first call or a
// moved nasal target takes the whole of it).
__attribute__((target("avx2"))) inline void tract_finish(TractFilters& f, const TractStep& in, __m256 out0, __m256 bw,
                                                         float rate_hz, float pole_scale) noexcept {
  const __m256 freq = _mm256_blend_ps(out0, _mm256_setzero_ps(), 0xe0);
  _mm256_store_ps(block(f, kFreqAt), freq);
  _mm256_store_ps(block(f, kBwAt), bw);
  const __m128 gains = _mm256_extractf128_ps(out0, 1);
  _mm_store_ss(in.gains, _mm_movehdup_ps(gains));
  _mm_storeh_pi(reinterpret_cast<__m64*>(in.gains + 1), gains);
  const float zero = f.nasal_zero > 0.0f ? f.nasal_zero : 600.0f;
  if (!(f.nasal_amount == f.applied_nasal && zero == f.applied_zero)) {
    _mm256_zeroupper();
    set_filters(rate_hz, f, pole_scale);
    return;
  }
  const __m256 bw_moved = _mm256_cmp_ps(bw, _mm256_load_ps(block(f, kAppliedBwAt)), _CMP_NEQ_UQ);
  const __m256 moved =
      _mm256_or_ps(bw_moved, _mm256_cmp_ps(freq, _mm256_load_ps(block(f, kAppliedFreqAt)), _CMP_NEQ_UQ));
  if (_mm256_movemask_ps(moved) == 0) return;
  if (!formant_coefs8(f, freq, bw, bw_moved, moved, rate_hz)) {
    _mm256_zeroupper();
    formant_coefs_scalar(f, rate_hz, false);
  }
}

// A step with lanes whose ratio lies beyond the series (after a vowel
// change): those lanes glide by the library power, from the values they had
// (the lanes read again, as they still are). Out of line, so that the
// common step keeps nothing across a call.
__attribute__((target("avx2"), noinline, cold)) void tract_step_far(TractFilters& f, const TractStep& in, __m256 out0,
                                                                    __m256 bw, unsigned far0, unsigned far1,
                                                                    float rate_hz, float pole_scale) noexcept {
  const TractLanes l = tract_lanes(f, in);
  if (far0 != 0) out0 = far_lanes(out0, l.v0, l.t0, l.cc, far0);
  if (far1 != 0) bw = far_lanes(bw, l.v1, l.t1, l.cc, far1);
  tract_finish(f, in, out0, bw, rate_hz, pole_scale);
}

}  // namespace

__attribute__((target("avx2"))) void tract_step_avx2(TractFilters& f, const TractStep& in, float rate_hz,
                                                     float pole_scale) noexcept {
  const TractLanes l = tract_lanes(f, in);
  // The bandwidths first: their radii (the exponential) are the longer way
  // to the coefficients, so their division goes to the divider first.
  unsigned far0 = 0, far1 = 0;
  const __m256 bw = glide8(l.v1, l.t1, l.cc, far1);
  const __m256 out0 = glide8(l.v0, l.t0, l.cc, far0);
  if ((far0 | far1) != 0) [[unlikely]] {
    tract_step_far(f, in, out0, bw, far0, far1, rate_hz, pole_scale);
    return;
  }
  tract_finish(f, in, out0, bw, rate_hz, pole_scale);
}

void solo_draws_scalar(std::uint64_t& state, bool wander, SoloDraws& out) noexcept {
  SplitMix64 r(state);
  out.g1 = static_cast<float>(r.normal_like());
  out.g2 = static_cast<float>(r.normal_like());
  state = r.state();
  if (wander)
    for (float& u : out.wander) u = noise_draw(state);
}

namespace {

// The low 64 bits of a x c, c given by its two halves.
__attribute__((target("avx2"))) inline __m256i mul_lo64(__m256i a, std::uint64_t c) noexcept {
  const __m256i c_lo = _mm256_set1_epi64x(static_cast<long long>(c & 0xffffffffu));
  const __m256i c_hi = _mm256_set1_epi64x(static_cast<long long>(c >> 32));
  const __m256i lo = _mm256_mul_epu32(a, c_lo);
  const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), c_lo), _mm256_mul_epu32(a, c_hi));
  return _mm256_add_epi64(lo, _mm256_slli_epi64(cross, 32));
}

// Four SplitMix64 draws (the states already moved on) as the exact doubles
// of their top 53 bits.
__attribute__((target("avx2"))) inline __m256d draws53(__m256i z) noexcept {
  z = mul_lo64(_mm256_xor_si256(z, _mm256_srli_epi64(z, 30)), 0xbf58476d1ce4e5b9ULL);
  z = mul_lo64(_mm256_xor_si256(z, _mm256_srli_epi64(z, 27)), 0x94d049bb133111ebULL);
  z = _mm256_srli_epi64(_mm256_xor_si256(z, _mm256_srli_epi64(z, 31)), 11);
  // hi 2^32 + lo, each half exact through the 2^52 bias.
  const __m256i bias = _mm256_set1_epi64x(0x4330000000000000LL);
  const __m256d two52 = _mm256_set1_pd(4503599627370496.0);
  const __m256d lo = _mm256_sub_pd(
      _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(z, _mm256_set1_epi64x(0xffffffffLL)), bias)), two52);
  const __m256d hi = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(z, 32), bias)), two52);
  return _mm256_add_pd(_mm256_mul_pd(hi, _mm256_set1_pd(4294967296.0)), lo);
}

// The states of draws first..first + 3 after `base`.
__attribute__((target("avx2"))) inline __m256i states_at(__m256i base, std::uint64_t first) noexcept {
  constexpr std::uint64_t k = SplitMix64::kIncrement;
  return _mm256_add_epi64(
      base, _mm256_setr_epi64x(static_cast<long long>(first * k), static_cast<long long>((first + 1) * k),
                               static_cast<long long>((first + 2) * k), static_cast<long long>((first + 3) * k)));
}

}  // namespace

// The drift's eight uniforms in lanes and the wander's three by the scalar
// draws beside them: the scalar multiplies run in the integer units while
// the lanes' emulated ones run in the vector units (faster than either
// alone). Each normal-like sum ((u0 + u1) + u2) + u3 runs in lanes too, the
// two sums side by side.
__attribute__((target("avx2"))) void solo_draws_avx2(std::uint64_t& state, bool wander, SoloDraws& out) noexcept {
  constexpr std::uint64_t k = SplitMix64::kIncrement;
  static_assert(offsetof(SoloDraws, g2) == offsetof(SoloDraws, g1) + sizeof(float));
  const std::uint64_t s0 = state;
  const __m256i base = _mm256_set1_epi64x(static_cast<long long>(s0));
  std::uint64_t s = s0 + 8 * k;
  if (wander)
    for (float& u : out.wander) u = noise_draw(s);
  state = s;
  const __m256d scale = _mm256_set1_pd(1.0 / 9007199254740992.0);
  const __m256d a = _mm256_mul_pd(draws53(states_at(base, 1)), scale);  // the first sum's four
  const __m256d b = _mm256_mul_pd(draws53(states_at(base, 5)), scale);  // the second's
  const __m256d even = _mm256_unpacklo_pd(a, b);                        // u0, u0', u2, u2'
  const __m256d odd = _mm256_unpackhi_pd(a, b);                         // u1, u1', u3, u3'
  __m128d sum = _mm_add_pd(_mm256_castpd256_pd128(even), _mm256_castpd256_pd128(odd));
  sum = _mm_add_pd(sum, _mm256_extractf128_pd(even, 1));
  sum = _mm_add_pd(sum, _mm256_extractf128_pd(odd, 1));
  sum = _mm_sub_pd(_mm_mul_pd(sum, _mm_set1_pd(1.732)), _mm_set1_pd(3.464));
  _mm_storel_pi(reinterpret_cast<__m64*>(&out.g1), _mm_cvtpd_ps(sum));
  _mm256_zeroupper();
}

}  // namespace orvane_core::voices
