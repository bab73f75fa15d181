/*
 * Renders oscillators eight consecutive samples at a time. An oscillator's Lanes hold eight
 * complex values, one per sample; a group of output is read from them, then one complex
 * multiplication by the step moves the lanes on to the next eight samples. The lanes are updated
 * in place, so a tail call after the whole groups reads the state those groups left. Each scalar
 * kernel and its AVX2 form do the same float operations in the same order, and callers pick
 * between them through a LaneKernels table.
 */
#include "piano/engine/lanes.hpp"

#include <immintrin.h>

#include <array>
#include <utility>

#include "base/cpu.hpp"
#include "base/panic.hpp"
#include "base/transpose8.hpp"

namespace orvane_core::piano::engine {

namespace {

// ---- scalar twins: one lane at a time, the AVX2 forms' operations in order ----

inline void rotate(Lanes& l, LaneStep w) noexcept {
  // Multiplies each lane by c8 + i s8. Both results are made before either is stored, because im
  // needs the old re: with c8 = 0 and s8 = 1, the lane (1, 0) becomes (0, 1), but storing re first
  // would give (0, 0).
  for (std::size_t j = 0; j < kLanes; ++j) {
    const float re = w.c8 * l.re[j] - w.s8 * l.im[j];
    const float im = w.s8 * l.re[j] + w.c8 * l.im[j];
    l.re[j] = re;
    l.im[j] = im;
  }
}

// One side's share of a group, or of its first `count` samples: into left
// (mono, or the left channel) and right.
inline void side_group(const PairSide& s, bool stereo, float* left, float* right, std::size_t at,
                       std::size_t count = kLanes) noexcept {
  // Only reads the lanes; the caller rotates them afterwards. The output and the gain row share
  // the index at + j, so a row covers the segment from its first frame, not from the current
  // group.
  const Lanes& l = *s.lanes;
  for (std::size_t j = 0; j < count; ++j) {
    if (stereo) {
      float a = s.gains.left * l.im[j];
      // The right channel mixes both parts of the complex value, so it can differ from the left in
      // phase as well as in level.
      float b = s.gains.right_im * l.im[j] + s.gains.right_re * l.re[j];
      if (s.gain != nullptr) {
        // The row gain multiplies the finished channel value, not the pan gains beforehand; the
        // vector forms keep this order so that the rounding agrees.
        a = a * s.gain[at + j];
        b = b * s.gain[at + j];
      }
      left[at + j] += a;
      right[at + j] += b;
    } else {
      // Mono takes the imaginary part as it is and ignores s.gains.
      const float x = s.gain != nullptr ? l.im[j] * s.gain[at + j] : l.im[j];
      left[at + j] += x;
    }
  }
}

// ---- AVX2 forms ----

struct VecStep {
  __m256 c, s;
};

// Spreads the step over eight lanes once, ahead of the loop, so the rotation inside it needs no
// broadcast.
__attribute__((target("avx2,fma"), always_inline)) inline VecStep vec_step(LaneStep w) {
  return {_mm256_set1_ps(w.c8), _mm256_set1_ps(w.s8)};
}

__attribute__((target("avx2,fma"), always_inline)) inline void vec_rotate(__m256& re, __m256& im, VecStep w) {
  // Multiply and add stay separate although the target allows FMA: a fused form would round once
  // where the scalar rotate rounds twice. The new re waits in r until im has used the old one.
  const __m256 r = _mm256_sub_ps(_mm256_mul_ps(w.c, re), _mm256_mul_ps(w.s, im));
  im = _mm256_add_ps(_mm256_mul_ps(w.s, re), _mm256_mul_ps(w.c, im));
  re = r;
}

struct VecGains {
  __m256 left, right_im, right_re;
};

__attribute__((target("avx2,fma"), always_inline)) inline VecGains vec_gains(Gains g) {
  return {_mm256_set1_ps(g.left), _mm256_set1_ps(g.right_im), _mm256_set1_ps(g.right_re)};
}

// One oscillator's share of a group of eight, added into left (and right).
template <bool kStereo, bool kGain>
__attribute__((target("avx2,fma"), always_inline)) inline void vec_add(__m256 re, __m256 im, const VecGains& g,
                                                                       const float* gain, float* left, float* right) {
  // The flags are template parameters, so the inner loop carries no test for them. Without kGain
  // the gain pointer is never read and may be null; in mono the same holds for right.
  if constexpr (kStereo) {
    __m256 a = _mm256_mul_ps(g.left, im);
    __m256 b = _mm256_add_ps(_mm256_mul_ps(g.right_im, im), _mm256_mul_ps(g.right_re, re));
    if constexpr (kGain) {
      const __m256 x = _mm256_loadu_ps(gain);
      a = _mm256_mul_ps(a, x);
      b = _mm256_mul_ps(b, x);
    }
    _mm256_storeu_ps(left, _mm256_add_ps(_mm256_loadu_ps(left), a));
    _mm256_storeu_ps(right, _mm256_add_ps(_mm256_loadu_ps(right), b));
  } else {
    const __m256 x = kGain ? _mm256_mul_ps(im, _mm256_loadu_ps(gain)) : im;
    _mm256_storeu_ps(left, _mm256_add_ps(_mm256_loadu_ps(left), x));
  }
}

template <bool kStereo, bool kGain>
__attribute__((target("avx2,fma"))) void single_avx2(Lanes& l, LaneStep w, Gains gains, const float* gain, float* left,
                                                     float* right, std::size_t groups) noexcept {
  // These are aligned loads, so the arrays in Lanes must lie on 32-byte boundaries. The sample
  // buffers and gain rows go through unaligned loads and need no such alignment.
  __m256 re = _mm256_load_ps(l.re), im = _mm256_load_ps(l.im);
  const VecStep s = vec_step(w);
  const VecGains g = vec_gains(gains);
  for (std::size_t k = 0; k < groups; ++k) {
    const std::size_t at = k * kLanes;
    // A null gain is given offset 0, so no arithmetic moves a null pointer. Adding comes before
    // rotating, since the lanes arrive already holding the first group's samples.
    vec_add<kStereo, kGain>(re, im, g, gain + (kGain ? at : 0), left + at, kStereo ? right + at : nullptr);
    vec_rotate(re, im, s);
  }
  // The state lives in registers during the loop and returns to memory once, rotated groups times;
  // with groups = 0 it goes back unchanged.
  _mm256_store_ps(l.re, re);
  _mm256_store_ps(l.im, im);
}

// Both oscillators' rotations are independent chains, so they overlap; the
// sums into the buffers keep a before b.
template <bool kStereo, bool kGainA, bool kGainB>
__attribute__((target("avx2,fma"))) void pair_avx2(const PairSide& a, const PairSide& b, float* left, float* right,
                                                   std::size_t groups) noexcept {
  // The two sides must point at different Lanes. Each state is held in registers until the end, so
  // if they shared one, the store for b would overwrite the rotation made for a.
  __m256 are = _mm256_load_ps(a.lanes->re), aim = _mm256_load_ps(a.lanes->im);
  __m256 bre = _mm256_load_ps(b.lanes->re), bim = _mm256_load_ps(b.lanes->im);
  const VecStep as = vec_step(a.step), bs = vec_step(b.step);
  const VecGains ag = vec_gains(a.gains), bg = vec_gains(b.gains);
  for (std::size_t k = 0; k < groups; ++k) {
    const std::size_t at = k * kLanes;
    float* r = kStereo ? right + at : nullptr;
    vec_add<kStereo, kGainA>(are, aim, ag, a.gain + (kGainA ? at : 0), left + at, r);
    vec_add<kStereo, kGainB>(bre, bim, bg, b.gain + (kGainB ? at : 0), left + at, r);
    vec_rotate(are, aim, as);
    vec_rotate(bre, bim, bs);
  }
  _mm256_store_ps(a.lanes->re, are);
  _mm256_store_ps(a.lanes->im, aim);
  _mm256_store_ps(b.lanes->re, bre);
  _mm256_store_ps(b.lanes->im, bim);
}

template <bool kStereo>
void pair_avx2_by_gains(const PairSide& a, const PairSide& b, float* left, float* right, std::size_t groups) noexcept {
  // The null tests are made once here, outside the sample loop, and each combination has its own
  // build of the pair loop.
  const bool ga = a.gain != nullptr, gb = b.gain != nullptr;
  if (ga && gb)
    pair_avx2<kStereo, true, true>(a, b, left, right, groups);
  else if (ga)
    pair_avx2<kStereo, true, false>(a, b, left, right, groups);
  else if (gb)
    pair_avx2<kStereo, false, true>(a, b, left, right, groups);
  else
    pair_avx2<kStereo, false, false>(a, b, left, right, groups);
}

// The group loop: the buffers' sums for a group of eight samples are taken
// once, every side adds its share in order, and they are stored once. Bit j
// of kRows says side j has a gain row; each side is built for its own kind,
// so a side without a row does no multiplies for one.
template <std::size_t kCount, bool kStereo, unsigned kRows>
__attribute__((target("avx2,fma"))) void group_avx2(const PairSide* sides, float* left, float* right,
                                                    std::size_t groups) noexcept {
  __m256 re[kCount], im[kCount];
  VecStep st[kCount];
  VecGains g[kCount];
  const float* gain[kCount];
  // Copies each side's state, step and gains into local arrays, so the group loop reads memory
  // only for the buffers and the gain rows.
  for (std::size_t j = 0; j < kCount; ++j) {
    re[j] = _mm256_load_ps(sides[j].lanes->re);
    im[j] = _mm256_load_ps(sides[j].lanes->im);
    st[j] = vec_step(sides[j].step);
    g[j] = vec_gains(sides[j].gains);
    gain[j] = sides[j].gain;
  }
  for (std::size_t k = 0; k < groups; ++k) {
    const std::size_t at = k * kLanes;
    __m256 l = _mm256_loadu_ps(left + at);
    // In mono r is only a placeholder: right is neither read nor written and may be null.
    __m256 r = kStereo ? _mm256_loadu_ps(right + at) : _mm256_setzero_ps();
    for (std::size_t j = 0; j < kCount; ++j) {
      // The loop over the sides is unrolled, so this folds away.
      const bool row = (kRows >> j & 1U) != 0;
      if constexpr (kStereo) {
        __m256 a = _mm256_mul_ps(g[j].left, im[j]);
        __m256 b = _mm256_add_ps(_mm256_mul_ps(g[j].right_im, im[j]), _mm256_mul_ps(g[j].right_re, re[j]));
        if (row) {
          const __m256 x = _mm256_loadu_ps(gain[j] + at);
          a = _mm256_mul_ps(a, x);
          b = _mm256_mul_ps(b, x);
        }
        l = _mm256_add_ps(l, a);
        r = _mm256_add_ps(r, b);
      } else {
        const __m256 x = row ? _mm256_mul_ps(im[j], _mm256_loadu_ps(gain[j] + at)) : im[j];
        l = _mm256_add_ps(l, x);
      }
      // The scalar twin rotates after all sides have added; rotating each side straight after its
      // own share gives the same bits, because no other side reads its lanes. This again needs
      // distinct Lanes for every side.
      vec_rotate(re[j], im[j], st[j]);
    }
    _mm256_storeu_ps(left + at, l);
    if constexpr (kStereo) _mm256_storeu_ps(right + at, r);
  }
  for (std::size_t j = 0; j < kCount; ++j) {
    _mm256_store_ps(sides[j].lanes->re, re[j]);
    _mm256_store_ps(sides[j].lanes->im, im[j]);
  }
}

using GroupLoop = void (*)(const PairSide*, float*, float*, std::size_t) noexcept;

// Every group loop of kCount sides, by which sides have rows.
template <std::size_t kCount, bool kStereo, unsigned... kRows>
constexpr std::array<GroupLoop, sizeof...(kRows)> group_loops(std::integer_sequence<unsigned, kRows...>) {
  return {&group_avx2<kCount, kStereo, kRows>...};
}

// The sequence runs up from 0, so a loop's place in the table equals its kRows. For three sides
// there are 8 entries, and rows = 5 (binary 101) picks the loop in which sides 0 and 2 have gain
// rows.
template <std::size_t kCount, bool kStereo>
constexpr auto kGroupLoops = group_loops<kCount, kStereo>(std::make_integer_sequence<unsigned, 1U << kCount>{});

template <bool kStereo>
void group_avx2_by(const PairSide* sides, std::size_t count, unsigned rows, float* left, float* right,
                   std::size_t groups) noexcept {
  // Turns the run-time count into a template argument. A count of 0 or above 4 adds nothing, and
  // rows must stay below 1 << count, or the index would run past the table.
  switch (count) {
    case 1:
      kGroupLoops<1, kStereo>[rows](sides, left, right, groups);
      break;
    case 2:
      kGroupLoops<2, kStereo>[rows](sides, left, right, groups);
      break;
    case 3:
      kGroupLoops<3, kStereo>[rows](sides, left, right, groups);
      break;
    case 4:
      kGroupLoops<4, kStereo>[rows](sides, left, right, groups);
      break;
    default:
      break;
  }
}

// Mono groups of five or six sides without rows take one loop; with rows,
// the first kGroup and then the rest (the same sums in the same order).
void mono_group_avx2(const PairSide* sides, std::size_t count, unsigned rows, float* left,
                     std::size_t groups) noexcept {
  if (count <= kGroup) {
    group_avx2_by<false>(sides, count, rows, left, nullptr, groups);
  } else if (rows == 0 && count == 5) {
    // The five- and six-side loops are built only for rows = 0, which avoids the 32 and 64
    // variants that full tables would take.
    group_avx2<5, false, 0>(sides, left, nullptr, groups);
  } else if (rows == 0) {
    group_avx2<6, false, 0>(sides, left, nullptr, groups);
  } else {
    // The row bits are split along with the sides. With four sides in the first call, count = 6
    // and rows = 110010 in binary, it gets 0010 and the second gets 11, whose bit 0 now stands for
    // side 4. The second call starts after the first has finished its groups, yet every sample
    // still receives its shares in side order.
    group_avx2_by<false>(sides, kGroup, rows & ((1U << kGroup) - 1U), left, nullptr, groups);
    group_avx2_by<false>(sides + kGroup, count - kGroup, rows >> kGroup, left, nullptr, groups);
  }
}

}  // namespace

// Adds into out, which must hold groups x kLanes samples, and leaves the lanes standing at the
// sample after the last one written.
void osc_lanes_scalar(Lanes& l, LaneStep w, float* out, std::size_t groups) noexcept {
  for (std::size_t k = 0; k < groups; ++k) {
    float* o = out + k * kLanes;
    for (std::size_t j = 0; j < kLanes; ++j) o[j] += l.im[j];
    rotate(l, w);
  }
}

void osc_lanes_stereo_scalar(Lanes& l, LaneStep w, Gains g, float* left, float* right, std::size_t groups) noexcept {
  for (std::size_t k = 0; k < groups; ++k) {
    float* ol = left + k * kLanes;
    float* orr = right + k * kLanes;
    for (std::size_t j = 0; j < kLanes; ++j) {
      ol[j] += g.left * l.im[j];
      orr[j] += g.right_im * l.im[j] + g.right_re * l.re[j];
    }
    rotate(l, w);
  }
}

void osc_lanes_pair_scalar(const PairSide& a, const PairSide& b, bool stereo, float* left, float* right,
                           std::size_t groups) noexcept {
  for (std::size_t k = 0; k < groups; ++k) {
    side_group(a, stereo, left, right, k * kLanes);
    side_group(b, stereo, left, right, k * kLanes);
    rotate(*a.lanes, a.step);
    rotate(*b.lanes, b.step);
  }
}

void osc_lanes_group_scalar(const PairSide* sides, std::size_t count, bool stereo, float* left, float* right,
                            std::size_t groups) noexcept {
  // Mono and stereo have separate limits. The scalar loop could run any count, but it keeps to the
  // bound of the AVX2 form, so both tables accept the same calls.
  ORVANE_ASSERT(count <= (stereo ? kGroup : kGroupMono), "a group of more oscillators than the group loop takes");
  for (std::size_t k = 0; k < groups; ++k) {
    // The sides add in index order because float sums depend on order; the vector loop follows the
    // same one.
    for (std::size_t j = 0; j < count; ++j) side_group(sides[j], stereo, left, right, k * kLanes);
    for (std::size_t j = 0; j < count; ++j) rotate(*sides[j].lanes, sides[j].step);
  }
}

void osc_lanes_land_scalar(Lanes& l, LaneStep w, bool stereo, Gains g, const float* gain, float* left, float* right,
                           std::size_t groups) noexcept {
  // The side holds a pointer to l, so each rotation below is seen by the next side_group call
  // without rebuilding it.
  const PairSide side{&l, w, g, gain};
  for (std::size_t k = 0; k < groups; ++k) {
    side_group(side, stereo, left, right, k * kLanes);
    rotate(l, w);
  }
}

void tails_scalar(const PairSide* sides, std::size_t n_sides, bool stereo, float* left, float* right, std::size_t from,
                  std::size_t count) noexcept {
  // For a segment of 20 frames, two groups cover 16, then from = 16 and count = 4 take lanes 0 to
  // 3. The lanes are not rotated here, so afterwards they still stand at sample from, not at the
  // end of the segment.
  ORVANE_ASSERT(count < kLanes, "a tail of a whole group or more");
  for (std::size_t o = 0; o < n_sides; ++o) side_group(sides[o], stereo, left, right, from, count);
}

void land_gains_scalar(float* gains, const float* targets, float c, float* const* rows, std::size_t count,
                       std::size_t n) noexcept {
  // Ramps past the eighth are ignored, as the clamp in the AVX2 form does.
  for (std::size_t j = 0; j < count && j < kLanes; ++j) {
    float g = gains[j];
    const float t = targets[j];
    float* row = rows[j];
    for (std::size_t i = 0; i < n; ++i) {
      // Each step closes the fraction c of the distance left, and the row stores the gain after
      // the step. From g = 1 to t = 0 with c = 0.5, the row reads 0.5, 0.25, 0.125. The last value
      // goes back to gains, so the next call continues the glide; n = 0 leaves it as it was.
      g = g + c * (t - g);
      row[i] = g;
    }
    gains[j] = g;
  }
}

__attribute__((target("avx2,fma"))) void osc_lanes_avx2(Lanes& l, LaneStep w, float* out, std::size_t groups) noexcept {
  // The mono path never uses the pan gains, so a default Gains will do.
  single_avx2<false, false>(l, w, Gains{}, nullptr, out, nullptr, groups);
}

__attribute__((target("avx2,fma"))) void osc_lanes_stereo_avx2(Lanes& l, LaneStep w, Gains g, float* left, float* right,
                                                               std::size_t groups) noexcept {
  single_avx2<true, false>(l, w, g, nullptr, left, right, groups);
}

__attribute__((target("avx2,fma"))) void osc_lanes_pair_avx2(const PairSide& a, const PairSide& b, bool stereo,
                                                             float* left, float* right, std::size_t groups) noexcept {
  if (stereo)
    pair_avx2_by_gains<true>(a, b, left, right, groups);
  else
    pair_avx2_by_gains<false>(a, b, left, right, groups);
}

__attribute__((target("avx2,fma"))) void osc_lanes_land_avx2(Lanes& l, LaneStep w, bool stereo, Gains g,
                                                             const float* gain, float* left, float* right,
                                                             std::size_t groups) noexcept {
  // The gain row is loaded without a test here, so it must not be null, whereas side_group behind
  // the scalar twin takes null to mean no row.
  if (stereo)
    single_avx2<true, true>(l, w, g, gain, left, right, groups);
  else
    single_avx2<false, true>(l, w, g, gain, left, nullptr, groups);
}

void osc_lanes_group_avx2(const PairSide* sides, std::size_t count, bool stereo, float* left, float* right,
                          std::size_t groups) noexcept {
  ORVANE_ASSERT(count <= (stereo ? kGroup : kGroupMono), "a group of more oscillators than the group loop takes");
  unsigned rows = 0;
  // Sets bit j when side j has a gain row: rows on sides 0 and 2 give 5. This number later selects
  // the loop.
  for (std::size_t j = 0; j < count; ++j) rows |= sides[j].gain != nullptr ? 1U << j : 0U;
  if (stereo)
    group_avx2_by<true>(sides, count, rows, left, right, groups);
  else
    mono_group_avx2(sides, count, rows, left, groups);
}

// Lanes at and past `count` are masked off: the buffers and rows are read
// there as 0 and nothing is written back, so the lanes the tail holds see the
// twin's operations in the twin's order.
template <bool kStereo>
__attribute__((target("avx2,fma"))) void tails_avx2_of(const PairSide* sides, std::size_t n_sides, float* left,
                                                       float* right, std::size_t from, std::size_t count) noexcept {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  // Lane j is on where count > j, so count = 3 switches on lanes 0, 1 and 2.
  const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)), lane);
  // A masked load does not touch the lanes that are off, so a tail may end exactly where its
  // buffer ends.
  __m256 l = _mm256_maskload_ps(left, mask);
  __m256 r = kStereo ? _mm256_maskload_ps(right, mask) : _mm256_setzero_ps();
  for (std::size_t o = 0; o < n_sides; ++o) {
    const PairSide& s = sides[o];
    const __m256 re = _mm256_load_ps(s.lanes->re), im = _mm256_load_ps(s.lanes->im);
    if constexpr (kStereo) {
      const VecGains g = vec_gains(s.gains);
      __m256 a = _mm256_mul_ps(g.left, im);
      __m256 b = _mm256_add_ps(_mm256_mul_ps(g.right_im, im), _mm256_mul_ps(g.right_re, re));
      if (s.gain != nullptr) {
        // The row still starts at the segment's first frame and needs from added, while left and
        // right were already moved on by the caller.
        const __m256 x = _mm256_maskload_ps(s.gain + from, mask);
        a = _mm256_mul_ps(a, x);
        b = _mm256_mul_ps(b, x);
      }
      l = _mm256_add_ps(l, a);
      r = _mm256_add_ps(r, b);
    } else {
      l = _mm256_add_ps(l, s.gain != nullptr ? _mm256_mul_ps(im, _mm256_maskload_ps(s.gain + from, mask)) : im);
    }
  }
  _mm256_maskstore_ps(left, mask, l);
  if constexpr (kStereo) _mm256_maskstore_ps(right, mask, r);
}

__attribute__((target("avx2,fma"))) void tails_avx2(const PairSide* sides, std::size_t n_sides, bool stereo,
                                                    float* left, float* right, std::size_t from,
                                                    std::size_t count) noexcept {
  ORVANE_ASSERT(count < kLanes, "a tail of a whole group or more");
  // Returns before any pointer is offset or buffer loaded, since there is nothing to add.
  if (count == 0 || n_sides == 0) return;
  if (stereo)
    tails_avx2_of<true>(sides, n_sides, left + from, right + from, from, count);
  else
    tails_avx2_of<false>(sides, n_sides, left + from, nullptr, from, count);
}

__attribute__((target("avx2,fma"))) void land_gains_avx2(float* gains, const float* targets, float c,
                                                         float* const* rows, std::size_t count,
                                                         std::size_t n) noexcept {
  if (count > kLanes) count = kLanes;
  // Local copies allow a full eight-lane load when the caller's arrays hold fewer than eight
  // values. Spare lanes start at 0 with target 0, stay there, and are never written out.
  alignas(32) float g0[kLanes] = {}, t0[kLanes] = {};
  for (std::size_t j = 0; j < count; ++j) {
    g0[j] = gains[j];
    t0[j] = targets[j];
  }
  __m256 g = _mm256_load_ps(g0);
  const __m256 t = _mm256_load_ps(t0), vc = _mm256_set1_ps(c);
  std::size_t i = 0;
  // Eight samples of all eight ramps, turned about so each row gets eight
  // consecutive gains in one store.
  for (; i + kLanes <= n; i += kLanes) {
    __m256 r[kLanes];
    // A ramp's next gain depends on its last, so time runs one step at a time while the eight
    // ramps advance side by side. After this loop r[2] holds every ramp's gain at sample i + 2;
    // once transposed, ramp 5's value for that sample sits in r[5], lane 2.
    for (auto& x : r) {
      g = _mm256_add_ps(g, _mm256_mul_ps(vc, _mm256_sub_ps(t, g)));
      x = g;
    }
    transpose8(r);
    for (std::size_t j = 0; j < count; ++j) _mm256_storeu_ps(rows[j] + i, r[j]);
  }
  alignas(32) float last[kLanes];
  // The last n mod 8 samples are scattered to the rows one at a time, continuing from the same g.
  for (; i < n; ++i) {
    g = _mm256_add_ps(g, _mm256_mul_ps(vc, _mm256_sub_ps(t, g)));
    _mm256_store_ps(last, g);
    for (std::size_t j = 0; j < count; ++j) rows[j][i] = last[j];
  }
  // Needed when n is a multiple of 8: the loop above has then not run and last holds nothing yet.
  _mm256_store_ps(last, g);
  for (std::size_t j = 0; j < count; ++j) gains[j] = last[j];
}

const LaneKernels& scalar_kernels() noexcept {
  // The entries are positional, so this list and the one in avx2_kernels must follow the same
  // field order. Being constexpr, the table needs no set-up at run time.
  static constexpr LaneKernels k{osc_lanes_scalar,      osc_lanes_stereo_scalar, osc_lanes_pair_scalar,
                                 osc_lanes_land_scalar, land_gains_scalar,       osc_lanes_group_scalar,
                                 start_group_scalar,    powers_group_scalar,     tails_scalar};
  return k;
}

const LaneKernels& avx2_kernels() noexcept {
  static constexpr LaneKernels k{osc_lanes_avx2,      osc_lanes_stereo_avx2, osc_lanes_pair_avx2,
                                 osc_lanes_land_avx2, land_gains_avx2,       osc_lanes_group_avx2,
                                 start_group_avx2,    powers_group_avx2,     tails_avx2};
  return k;
}

const LaneKernels& lane_kernels() noexcept {
  // The processor is asked once and the answer kept for the whole process. The AVX2 table must not
  // be used where the check fails, as its instructions would fault there.
  static const LaneKernels& chosen = has_avx2() ? avx2_kernels() : scalar_kernels();
  return chosen;
}

}  // namespace orvane_core::piano::engine
