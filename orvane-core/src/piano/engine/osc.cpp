#include "piano/engine/osc.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/numbers.hpp"
#include "base/panic.hpp"

namespace orvane_core::piano::engine {

namespace {

// Lane j starts at z w^j, each product taken from the one before in f64 and
// only then rounded, so no lane carries more than one f32 rounding.
Lanes start_lanes(C64 z, C64 w) noexcept {
  double re[kLanes], im[kLanes];
  C64 x = z;
  for (std::size_t j = 0; j < kLanes; ++j) {
    re[j] = x.re;
    im[j] = x.im;
    if (j + 1 < kLanes) x = x * w;
  }
  // Rounded apart from the chain, so the compiler can convert them packed.
  Lanes l;
  for (std::size_t j = 0; j < kLanes; ++j) l.re[j] = static_cast<float>(re[j]);
  for (std::size_t j = 0; j < kLanes; ++j) l.im[j] = static_cast<float>(im[j]);
  return l;
}

LaneStep lane_step(C64 w8) noexcept { return {static_cast<float>(w8.re), static_cast<float>(w8.im)}; }

// The samples after the last whole group come from the lanes as they stand,
// with the loops' formulas (lanes.cpp), sample by sample.
void tail(const Lanes& l, bool stereo, Gains g, const float* gain, float* left, float* right, std::size_t from,
          std::size_t count) noexcept {
  // Lane j holds sample from + j.
  for (std::size_t j = 0; j < count; ++j) {
    const std::size_t i = from + j;
    if (stereo) {
      float a = g.left * l.im[j];
      float b = g.right_im * l.im[j] + g.right_re * l.re[j];
      if (gain != nullptr) {
        a = a * gain[i];
        b = b * gain[i];
      }
      left[i] += a;
      right[i] += b;
    } else {
      left[i] += gain != nullptr ? l.im[j] * gain[i] : l.im[j];
    }
  }
}

void need(std::span<const float> buffer, std::size_t n) noexcept {
  ORVANE_ASSERT(buffer.size() >= n, "an oscillator buffer is shorter than its block");
}

const float* row_of(std::span<const float> gain, std::size_t n) noexcept {
  if (gain.empty()) return nullptr;
  need(gain, n);
  return gain.data();
}

}  // namespace

C64 power(C64 w, std::uint64_t n) noexcept {
  C64 result{1.0, 0.0};
  C64 base = w;
  while (n != 0) {
    if ((n & 1U) != 0) result = result * base;
    n >>= 1U;
    if (n != 0) base = base * base;
  }
  return result;
}

void start_group_scalar(const C64* z, const C64* w, std::size_t count, Lanes* lanes) noexcept {
  for (std::size_t o = 0; o < count && o < 2 * kGroup; ++o) lanes[o] = start_lanes(z[o], w[o]);
}

void powers_group_scalar(const C64* w, std::uint64_t n, std::size_t count, C64* pow8, C64* pown) noexcept {
  for (std::size_t o = 0; o < count && o < kGroup; ++o) {
    const C64 w2 = w[o] * w[o];
    const C64 w4 = w2 * w2;
    pow8[o] = w4 * w4;
    pown[o] = power(w[o], n);
  }
}

namespace {

// Up to four complex f64 values, one oscillator a lane: the lanes past
// `count` hold 0.
struct Vec4C {
  __m256d re, im;
};

// Built from one 16-byte read per value, each the width of the store that
// wrote it (the callers' arrays are filled a C64 at a time), so the reads are
// forwarded from those stores instead of waiting for them to retire; a wider
// read across two stores would wait.
__attribute__((target("avx2,fma"))) inline Vec4C load4(const C64* v, std::size_t count) noexcept {
  const auto at = [&](std::size_t o) { return o < count ? _mm_loadu_pd(&v[o].re) : _mm_setzero_pd(); };
  const __m256d a = _mm256_set_m128d(at(2), at(0));
  const __m256d b = _mm256_set_m128d(at(3), at(1));
  return {_mm256_unpacklo_pd(a, b), _mm256_unpackhi_pd(a, b)};
}

__attribute__((target("avx2,fma"))) inline void store4(Vec4C v, C64* out, std::size_t count) noexcept {
  alignas(32) double re[kGroup], im[kGroup];
  _mm256_store_pd(re, v.re);
  _mm256_store_pd(im, v.im);
  for (std::size_t o = 0; o < count && o < kGroup; ++o) out[o] = {re[o], im[o]};
}

// C64's product, lane by lane: (a.re b.re - a.im b.im, a.re b.im + a.im b.re).
__attribute__((target("avx2,fma"))) inline Vec4C mul4(Vec4C a, Vec4C b) noexcept {
  return {_mm256_sub_pd(_mm256_mul_pd(a.re, b.re), _mm256_mul_pd(a.im, b.im)),
          _mm256_add_pd(_mm256_mul_pd(a.re, b.im), _mm256_mul_pd(a.im, b.re))};
}

}  // namespace

namespace {

// Row j holds sample j of four oscillators; rows j and j + 4 side by side
// in one register and turned about in both halves at once, each oscillator
// gets its eight samples, stored whole, which the lane loop's whole-register
// loads take straight from the store queue.
__attribute__((target("avx2,fma"))) inline void turn4(__m256* r) noexcept {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpacklo_ps(r[2], r[3]);
  const __m256 t2 = _mm256_unpackhi_ps(r[0], r[1]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  r[0] = _mm256_shuffle_ps(t0, t1, 0x44);
  r[1] = _mm256_shuffle_ps(t0, t1, 0xEE);
  r[2] = _mm256_shuffle_ps(t2, t3, 0x44);
  r[3] = _mm256_shuffle_ps(t2, t3, 0xEE);
}

__attribute__((target("avx2,fma"))) inline void store_rows(__m128* re, __m128* im, std::size_t count,
                                                           Lanes* lanes) noexcept {
  __m256 r[4], i[4];
  for (std::size_t j = 0; j < 4; ++j) {
    r[j] = _mm256_set_m128(re[4 + j], re[j]);
    i[j] = _mm256_set_m128(im[4 + j], im[j]);
  }
  turn4(r);
  turn4(i);
  for (std::size_t o = 0; o < count && o < kGroup; ++o) {
    _mm256_store_ps(lanes[o].re, r[o]);
    _mm256_store_ps(lanes[o].im, i[o]);
  }
}

}  // namespace

__attribute__((target("avx2,fma"))) void start_group_avx2(const C64* z, const C64* w, std::size_t count,
                                                          Lanes* lanes) noexcept {
  if (count > 2 * kGroup) count = 2 * kGroup;
  const std::size_t first = count < kGroup ? count : kGroup;
  const Vec4C step = load4(w, first);
  Vec4C x = load4(z, first);
  __m128 re[kLanes], im[kLanes];
  if (count <= kGroup) {
    for (std::size_t j = 0; j < kLanes; ++j) {
      re[j] = _mm256_cvtpd_ps(x.re);
      im[j] = _mm256_cvtpd_ps(x.im);
      if (j + 1 < kLanes) x = mul4(x, step);
    }
    store_rows(re, im, count, lanes);
    return;
  }
  // A second four beside the first: two chains of the same products, whose
  // latencies overlap.
  const std::size_t second = count - kGroup;
  const Vec4C step_b = load4(w + kGroup, second);
  Vec4C y = load4(z + kGroup, second);
  __m128 re_b[kLanes], im_b[kLanes];
  for (std::size_t j = 0; j < kLanes; ++j) {
    re[j] = _mm256_cvtpd_ps(x.re);
    im[j] = _mm256_cvtpd_ps(x.im);
    re_b[j] = _mm256_cvtpd_ps(y.re);
    im_b[j] = _mm256_cvtpd_ps(y.im);
    if (j + 1 < kLanes) {
      x = mul4(x, step);
      y = mul4(y, step_b);
    }
  }
  store_rows(re, im, first, lanes);
  store_rows(re_b, im_b, second, lanes + kGroup);
}

__attribute__((target("avx2,fma"))) void powers_group_avx2(const C64* w, std::uint64_t n, std::size_t count, C64* pow8,
                                                           C64* pown) noexcept {
  const Vec4C step = load4(w, count);
  const Vec4C w2 = mul4(step, step);
  const Vec4C w4 = mul4(w2, w2);
  store4(mul4(w4, w4), pow8, count);
  Vec4C result{_mm256_set1_pd(1.0), _mm256_setzero_pd()};
  Vec4C base = step;
  while (n != 0) {
    if ((n & 1U) != 0) result = mul4(result, base);
    n >>= 1U;
    if (n != 0) base = mul4(base, base);
  }
  store4(result, pown, count);
}

StepCache::Powers StepCache::powers(C64 w, std::uint64_t n_now) noexcept {
  if (same_bits(w, step)) {
    if (take(n_now)) return {pow8, pown};
    fill(w, pow8, power(w, n_now), n_now);
  } else {
    const C64 w2 = w * w;
    const C64 w4 = w2 * w2;
    fill(w, w4 * w4, power(w, n_now), n_now);
  }
  return {pow8, pown};
}

Osc Osc::of(const Partial& p, double rate, Gains g, float less_level, std::uint8_t strand_index) noexcept {
  const double omega = kTwoPi * p.freq / rate;
  Osc o = of_parts(p, {std::cos(omega), std::sin(omega)}, std::exp(-p.decay / rate),
                   std::exp(-(p.decay + p.damping) / rate), {std::cos(p.phase), std::sin(p.phase)}, rate, g);
  o.less = less_level;
  o.strand = strand_index;
  return o;
}

Osc Osc::of_parts(const Partial& p, C64 turn, double free_r, double damped_r, C64 unit, double rate, Gains g) noexcept {
  Osc o;
  o.z = {p.amp * unit.re, p.amp * unit.im};
  o.free_step = {free_r * turn.re, free_r * turn.im};
  o.damped_step = {damped_r * turn.re, damped_r * turn.im};
  o.damping = -p.damping / rate;
  o.left = g.left;
  o.right_im = g.right_im;
  o.right_re = g.right_re;
  return o;
}

C64 Osc::step_between(double d) noexcept {
  if (d != cached_depth) {
    cached_depth = d;
    depth_step = free_step * std::exp(d * damping);
  }
  return depth_step;
}

namespace {

// One kGroup of group_powers.
void powers_of_group(std::span<Osc* const> oscs, std::span<const C64> steps, std::uint64_t n,
                     const LaneKernels& k) noexcept {
  const std::size_t count = oscs.size();
  bool stale = false;
  for (std::size_t j = 0; j < count; ++j) stale = stale || !oscs[j]->cache.holds(steps[j], n);
  if (!stale) return;
  // Written whole by the kernel, so not first filled with zeros.
  LocalArray<C64, kGroup> pow8, pown;
  k.powers_group(steps.data(), n, count, pow8.data(), pown.data());
  for (std::size_t j = 0; j < count; ++j) oscs[j]->cache.fill(steps[j], pow8[j], pown[j], n);
}

}  // namespace

void group_powers(std::span<Osc* const> oscs, std::span<const C64> steps, std::uint64_t n,
                  const LaneKernels& k) noexcept {
  const std::size_t count = oscs.size();
  ORVANE_ASSERT(count <= kMonoGroupPair && steps.size() >= count, "an oscillator group larger than two group loops");
  for (std::size_t at = 0; at < count; at += kGroup) {
    const std::size_t m = std::min(kGroup, count - at);
    powers_of_group(oscs.subspan(at, m), steps.subspan(at, m), n, k);
  }
}

C64 add_osc(C64 z, C64 w, C64 w8, C64 wn, std::span<float> out, std::size_t n, const LaneKernels& k) noexcept {
  need(out, n);
  if (n == 0) return z;
  Lanes l = start_lanes(z, w);
  const std::size_t groups = n / kLanes;
  k.mono(l, lane_step(w8), out.data(), groups);
  tail(l, false, Gains{}, nullptr, out.data(), nullptr, groups * kLanes, n - groups * kLanes);
  return z * wn;
}

C64 add_osc_stereo(C64 z, C64 w, C64 w8, C64 wn, Gains g, std::span<float> left, std::span<float> right, std::size_t n,
                   const LaneKernels& k) noexcept {
  need(left, n);
  need(right, n);
  if (n == 0) return z;
  Lanes l = start_lanes(z, w);
  const std::size_t groups = n / kLanes;
  k.stereo(l, lane_step(w8), g, left.data(), right.data(), groups);
  tail(l, true, g, nullptr, left.data(), right.data(), groups * kLanes, n - groups * kLanes);
  return z * wn;
}

std::pair<C64, C64> add_osc_pair(const PairOsc& a, const PairOsc& b, bool stereo, std::span<float> left,
                                 std::span<float> right, std::size_t n, const LaneKernels& k) noexcept {
  need(left, n);
  if (stereo) need(right, n);
  if (n == 0) return {a.z, b.z};
  Lanes la = start_lanes(a.z, a.w), lb = start_lanes(b.z, b.w);
  const PairSide sa{&la, lane_step(a.w8), a.gains, row_of(a.gain, n)};
  const PairSide sb{&lb, lane_step(b.w8), b.gains, row_of(b.gain, n)};
  const std::size_t groups = n / kLanes;
  float* r = stereo ? right.data() : nullptr;
  k.pair(sa, sb, stereo, left.data(), r, groups);
  // The tail samples are apart from each other, so a's whole tail and then
  // b's gives every sample a's share before b's, as the loop does.
  const std::size_t from = groups * kLanes;
  tail(la, stereo, a.gains, sa.gain, left.data(), r, from, n - from);
  tail(lb, stereo, b.gains, sb.gain, left.data(), r, from, n - from);
  return {a.z * a.wn, b.z * b.wn};
}

void add_osc_group(std::span<const PairOsc> oscs, bool stereo, std::span<float> left, std::span<float> right,
                   std::size_t n, std::span<C64> z, const LaneKernels& k) noexcept {
  const std::size_t count = oscs.size();
  ORVANE_ASSERT(count <= group_most(!stereo) && z.size() >= count, "an oscillator group larger than two group loops");
  need(left, n);
  if (stereo) need(right, n);
  if (n == 0) {
    for (std::size_t j = 0; j < count; ++j) z[j] = oscs[j].z;
    return;
  }
  LocalArray<Lanes, kMonoGroupPair> lanes;
  LocalArray<PairSide, kMonoGroupPair> sides;
  LocalArray<C64, kMonoGroupPair> z0, w;
  for (std::size_t j = 0; j < count; ++j) {
    z0.make(j, oscs[j].z);
    w.make(j, oscs[j].w);
  }
  // The lanes are written whole by the set-up (an aggregate, so the bytes
  // hold them as soon as they are written), two groups' chains side by side.
  for (std::size_t at = 0; at < count; at += kGroupPair)
    k.start_group(z0.data() + at, w.data() + at, std::min(kGroupPair, count - at), lanes.data() + at);
  for (std::size_t j = 0; j < count; ++j)
    sides.make(j, PairSide{&lanes[j], lane_step(oscs[j].w8), oscs[j].gains, row_of(oscs[j].gain, n)});
  const std::size_t groups = n / kLanes;
  float* r = stereo ? right.data() : nullptr;
  const std::size_t from = groups * kLanes;
  bool rows = false;
  for (std::size_t j = 0; j < count; ++j) rows = rows || sides[j].gain != nullptr;
  // Mono sides with rows go a kGroup at a time too: the mono loop of more
  // takes no rows.
  if (stereo || rows) {
    for (std::size_t at = 0; at < count; at += kGroup) {
      const std::size_t end = std::min(count, at + kGroup);
      k.group(sides.data() + at, end - at, stereo, left.data(), r, groups);
    }
  } else {
    // Two halves of 4 and 4 run faster than 6 and 2, whose short loop waits
    // on its chains.
    const std::size_t first = count <= kGroupMono ? count : (count + 1) / 2;
    k.group(sides.data(), first, false, left.data(), nullptr, groups);
    if (first < count) k.group(sides.data() + first, count - first, false, left.data(), nullptr, groups);
  }
  // The tails lie past every group loop's samples, so all of them after the
  // loops, in oscillator order, keep every sample's order.
  k.tails(sides.data(), count, stereo, left.data(), r, from, n - from);
  for (std::size_t j = 0; j < count; ++j) z[j] = oscs[j].z * oscs[j].wn;
}

C64 add_osc_land(C64 z, C64 w, C64 w8, C64 wn, bool stereo, Gains g, std::span<const float> gain, std::span<float> left,
                 std::span<float> right, std::size_t n, const LaneKernels& k) noexcept {
  need(left, n);
  if (stereo) need(right, n);
  need(gain, n);
  if (n == 0) return z;
  Lanes l = start_lanes(z, w);
  const std::size_t groups = n / kLanes;
  float* r = stereo ? right.data() : nullptr;
  k.land(l, lane_step(w8), stereo, g, gain.data(), left.data(), r, groups);
  tail(l, stereo, g, gain.data(), left.data(), r, groups * kLanes, n - groups * kLanes);
  return z * wn;
}

void run_osc(Osc& o, C64 w, bool stereo, const MixBuffers& out, std::size_t n, const LaneKernels& k) noexcept {
  const auto p = o.cache.powers(w, n);
  if (!stereo) {
    o.z = add_osc(o.z, w, p.pow8, p.pown, out.mix_left, n, k);
    return;
  }
  switch (o.pan()) {
    case Pan::hard_left:
      o.z = add_osc(o.z, w, p.pow8, p.pown, out.hard_left, n, k);
      break;
    case Pan::hard_right:
      o.z = add_osc(o.z, w, p.pow8, p.pown, out.hard_right, n, k);
      break;
    case Pan::general:
      o.z = add_osc_stereo(o.z, w, p.pow8, p.pown, o.gains(), out.mix_left, out.mix_right, n, k);
      break;
  }
}

void run_osc_group(std::span<Osc* const> oscs, std::span<const C64> steps, bool stereo, const MixBuffers& out,
                   std::size_t n, const LaneKernels& k) noexcept {
  const std::size_t count = oscs.size();
  ORVANE_ASSERT(count <= kMonoGroupPair && steps.size() >= count, "an oscillator group larger than two group loops");
  if (count == 0) return;
  group_powers(oscs, steps, n, k);
  LocalArray<PairOsc, kMonoGroupPair> sides;
  for (std::size_t j = 0; j < count; ++j) {
    const Osc& o = *oscs[j];
    sides.make(j, PairOsc{o.z, steps[j], o.cache.pow8, o.cache.pown, o.gains(), {}});
  }
  std::span<float> left = out.mix_left, right;
  bool wide = false;
  if (stereo) {
    const Pan pan = oscs[0]->pan();
    for (std::size_t j = 1; j < count; ++j)
      ORVANE_ASSERT(oscs[j]->pan() == pan, "a group of oscillators of different pan classes");
    if (pan == Pan::hard_left) {
      left = out.hard_left;
    } else if (pan == Pan::hard_right) {
      left = out.hard_right;
    } else {
      right = out.mix_right;
      wide = true;
    }
  }
  LocalArray<C64, kMonoGroupPair> z;  // written by the group
  add_osc_group(std::span<const PairOsc>(sides.data(), count), wide, left, right, n, std::span<C64>(z.data(), count),
                k);
  for (std::size_t j = 0; j < count; ++j) oscs[j]->z = z[j];
}

C64 less_phasor(const Osc& o, bool stereo) noexcept {
  double g = 1.0, f = 0.0;
  if (stereo) {
    if (o.pan() == Pan::general) {
      g = (static_cast<double>(o.right_im) + static_cast<double>(o.left)) / 2.0;
      f = static_cast<double>(o.right_re) / 2.0;
    } else {
      g = static_cast<double>(0.70710677F);
    }
  }
  const double level = static_cast<double>(o.less);
  return o.z * C64{g * level, f * level};
}

void add_less(Osc& o, C64 w, bool stereo, std::span<float> out, std::size_t n, const LaneKernels& k) noexcept {
  const auto p = o.cache.powers(w, n);
  (void)add_osc(less_phasor(o, stereo), w, p.pow8, p.pown, out, n, k);
}

}  // namespace orvane_core::piano::engine
