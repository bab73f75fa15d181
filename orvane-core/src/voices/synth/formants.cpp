#include "voices/synth/formants.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>
#include <utility>

#include "base/cpu.hpp"
#include "base/panic.hpp"
#include "base/transpose8.hpp"

namespace orvane_core::voices {

namespace {

constexpr float kParLp = 0.55f;      // frication input smoothing
constexpr float kParSmooth = 0.41f;  // the four one-pole output stages
constexpr float kAirR2 = 0.7f;       // second air resonator's share

void set_reso(std::array<float, 3>& r, float freq, float bw, float rate) noexcept {
  const float radius = std::exp(-std::numbers::pi_v<float> * bw / rate);
  const float c = -(radius * radius);
  const float b = 2.0f * radius * std::cos(2.0f * std::numbers::pi_v<float> * freq / rate);
  r = {1.0f - b - c, b, c};
}

template <std::size_t N>
bool same(const std::array<float, N>& a, const std::array<float, N>& b) noexcept {
  for (std::size_t i = 0; i < N; ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

// The value of a gliding coefficient at frame i (1..n) of a step: the target
// exactly at the last frame, else held + (target - held)/n x i.
inline float glide(float held, float delta, float fi) noexcept { return held + delta * fi; }

const ControlFrame& frame_of(const BankCall& call, std::size_t lane, std::size_t step) noexcept {
  const std::size_t at = (call.position + lane) * kStepsPerBlock + step;
  ORVANE_ASSERT(step < kStepsPerBlock && at < call.controls.size(), "control frame outside the list");
  return call.controls[at];
}

void check_call(const BankCall& call, std::size_t lanes) noexcept {
  ORVANE_ASSERT(call.first <= call.end && call.end <= kLaneFrames, "stretch outside the block");
  ORVANE_ASSERT(call.end <= call.left.size() && call.end <= call.right.size(), "output shorter than the stretch");
  const std::size_t need = (lanes - 1) * kLaneStride + call.end;
  ORVANE_ASSERT(call.voiced.size() >= need && call.frication.size() >= need, "signal list shorter than the group");
  ORVANE_ASSERT(call.air_weight == 0.0f || call.air.size() >= need, "air list shorter than the group");
}

// Takes a fresh singer's first coefficients from its first step's targets, so
// nothing glides in from zero.
void start_fresh(MouthState& m, const ControlFrame& f) noexcept {
  m.formant_coef = f.formants;
  m.pole_coef = f.nasal_pole;
  m.zero_coef = f.nasal_zero;
  m.air_eq_coef = f.air_eq;
}

// The step's coefficients at its start (held), their per-frame increments
// and targets, and which of them glide.
struct OneGlide {
  // 15 cascade, 3 pole, 3 zero, 5 equaliser, 1 amplitude and one spare, so
  // that they load in groups of four.
  alignas(16) std::array<float, 28> held;
  alignas(16) std::array<float, 28> delta;
  alignas(16) std::array<float, 28> target;
  bool moving = false;  // some cascade coefficient glides
  bool others = false;  // a nasal or equaliser coefficient glides (the amplitude always does)
};
// Where the pole, the zero, the equaliser and the amplitude sit in a glide
// (the cascade's five (a, b, c) come first); the equaliser and the amplitude
// are contiguous, as the output stage reads them.
constexpr std::size_t kGPole = 15, kGZero = 18, kGEq = 21, kGAmp = 26;

// Plans one step of n frames from what the singer holds to the frame's
// targets; the singer then holds the targets, where the next step starts.
void plan_step(MouthState& m, const ControlFrame& f, std::size_t n, OneGlide& g) noexcept {
  if (m.fresh()) start_fresh(m, f);
  const float inv_n = 1.0f / static_cast<float>(n);
  std::memcpy(&g.held[0], m.formant_coef.data(), 15 * sizeof(float));
  std::memcpy(&g.target[0], f.formants.data(), 15 * sizeof(float));
  std::memcpy(&g.held[kGPole], m.pole_coef.data(), 3 * sizeof(float));
  std::memcpy(&g.target[kGPole], f.nasal_pole.data(), 3 * sizeof(float));
  std::memcpy(&g.held[kGZero], m.zero_coef.data(), 3 * sizeof(float));
  std::memcpy(&g.target[kGZero], f.nasal_zero.data(), 3 * sizeof(float));
  std::memcpy(&g.held[kGEq], m.air_eq_coef.data(), 5 * sizeof(float));
  std::memcpy(&g.target[kGEq], f.air_eq.data(), 5 * sizeof(float));
  g.held[kGAmp] = m.last_amp;
  g.target[kGAmp] = f.amp;
  g.held[27] = g.target[27] = 0.0f;
  // Increments and what moves, four at a time ("not equal" holds for a NaN
  // on either side, as !(held == target) does).
  const __m128 inv4 = _mm_set1_ps(inv_n);
  unsigned changed = 0;
  for (std::size_t j = 0; j < 28; j += 4) {
    const __m128 held = _mm_load_ps(&g.held[j]), target = _mm_load_ps(&g.target[j]);
    _mm_store_ps(&g.delta[j], _mm_mul_ps(_mm_sub_ps(target, held), inv4));
    changed |= static_cast<unsigned>(_mm_movemask_ps(_mm_cmpneq_ps(held, target))) << j;
  }
  g.moving = (changed & 0x7fffu) != 0;
  g.others = (changed & 0x3ff8000u) != 0;
  m.formant_coef = f.formants;
  m.pole_coef = f.nasal_pole;
  m.zero_coef = f.nasal_zero;
  m.air_eq_coef = f.air_eq;
  m.last_amp = f.amp;
}

// One step of one singer, frame by frame. Moving: some cascade coefficient
// glides; Others: a nasal or equaliser coefficient glides (the amplitude
// always does); a group that glides sits exactly on its targets at the step's
// last frame, a group that does not holds its values. Air: the air branch
// runs; Par: the parallel bank runs. States live in locals for the step.
template <bool Moving, bool Others, bool Air, bool Par>
void step_one(MouthState& m, const ControlFrame& f, const OneGlide& g, const float* voiced, const float* fric,
              const float* air, float* left, float* right, std::size_t s0, std::size_t n, float p, float w,
              float mix) noexcept {
  const float q = 1.0f - p;
  alignas(16) std::array<float, 28> k = g.held;
  float u1 = m.pole_y[0], u2 = m.pole_y[1];
  std::array<float, 5> y1{}, y2{};
  for (std::size_t j = 0; j < 5; ++j) {
    y1[j] = m.formant_y[j][0];
    y2[j] = m.formant_y[j][1];
  }
  float s1 = m.air_eq_state[0], s2 = m.air_eq_state[1];
  float lp0 = m.air_lp[0], lp1 = m.air_lp[1];
  float ar1[2] = {m.air_reso_y[0][0], m.air_reso_y[1][0]}, ar2[2] = {m.air_reso_y[0][1], m.air_reso_y[1][1]};
  float plp = m.par_lp;
  std::array<float, 5> py1{}, py2{};
  for (std::size_t j = 0; j < 5; ++j) {
    py1[j] = m.par_y[j][0];
    py2[j] = m.par_y[j][1];
  }
  std::array<float, 4> sm = m.par_smooth;
  const bool nasal_on = f.nasal_on != 0;
  const bool loud = f.silent == 0;
  const float amp_held = g.held[kGAmp], amp_delta = g.delta[kGAmp];
  const float tg = f.top;

  for (std::size_t i = 1; i <= n; ++i) {
    const std::size_t t = s0 + i - 1;
    float amp;
    if (i < n) {
      const float fi = static_cast<float>(i);
      if constexpr (Moving) {
        // Four at a time: the same product and sum as `glide`, lane by lane.
        const __m128 f4 = _mm_set1_ps(fi);
        for (std::size_t j = 0; j < 16; j += 4)
          _mm_store_ps(&k[j], _mm_add_ps(_mm_load_ps(&g.held[j]), _mm_mul_ps(_mm_load_ps(&g.delta[j]), f4)));
        if constexpr (!Others) k[kGPole] = g.held[kGPole];  // the pole's first, which holds still
      }
      if constexpr (Others)
        for (std::size_t j = kGPole; j < kGAmp; ++j) k[j] = glide(g.held[j], g.delta[j], fi);
      amp = glide(amp_held, amp_delta, fi);
    } else {
      // The step's last frame sits exactly on the targets.
      if constexpr (Moving) std::copy_n(g.target.begin(), kGPole, k.begin());
      if constexpr (Others) std::copy_n(g.target.begin() + kGPole, kGAmp - kGPole, k.begin() + kGPole);
      amp = g.target[kGAmp];
    }

    const float x = voiced[t];
    const float u = (k[15] * x + k[16] * u1) + k[17] * u2;
    float v = nasal_on ? (k[18] * u + k[19] * u1) + k[20] * u2 : x;
    u2 = u1;
    u1 = u;
#pragma GCC unroll 5
    for (std::size_t j = 0; j < 5; ++j) {
      const float o = (k[3 * j] * v + k[3 * j + 1] * y1[j]) + k[3 * j + 2] * y2[j];
      y2[j] = y1[j];
      y1[j] = o;
      v = o;
    }
    float o = k[21] * v + s1;
    s1 = (k[22] * v - k[24] * o) + s2;
    s2 = k[23] * v - k[25] * o;
    {
      float r = tg * x;
      if constexpr (Air) r = r + air[t] * w;
      lp0 = q * r + p * lp0;
      const float h = r - lp0;
      lp1 = q * h + p * lp1;
      const float h2 = h - lp1;
      float rr[2];
      for (std::size_t j = 0; j < 2; ++j) {
        const auto& c = m.air_reso_coef[j];
        rr[j] = (c[0] * h2 + c[1] * ar1[j]) + c[2] * ar2[j];
        ar2[j] = ar1[j];
        ar1[j] = rr[j];
      }
      o = o + (rr[0] + kAirR2 * rr[1]);
    }
    float out = amp * o;
    const float fr = fric[t];
    if constexpr (Par) {
      plp = plp + (fr - plp) * kParLp;
      std::array<float, 5> pr{};
      for (std::size_t j = 0; j < 4; ++j) {
        pr[j] = (f.par_gain[j] * fr + f.par_feedback[j][0] * py1[j]) + f.par_feedback[j][1] * py2[j];
        py2[j] = py1[j];
        py1[j] = pr[j];
      }
      pr[4] = (f.low_gain * fr + f.low_feedback[0] * py1[4]) + f.low_feedback[1] * py2[4];
      py2[4] = py1[4];
      py1[4] = pr[4];
      const float sum = ((((pr[0] - pr[1]) + pr[2]) - pr[3]) + pr[4]) - f.bypass * plp;
      sm[0] = sm[0] + (sum - sm[0]) * kParSmooth;
      sm[1] = sm[1] + (sm[0] - sm[1]) * kParSmooth;
      sm[2] = sm[2] + (sm[1] - sm[2]) * kParSmooth;
      sm[3] = sm[3] + (sm[2] - sm[3]) * kParSmooth;
      out = out + ((sum - sm[3]) * mix + sm[3]);
    } else {
      if (loud) out = out + fr;
    }
    left[t] = left[t] + f.pan[0] * out;
    right[t] = right[t] + f.pan[1] * out;
  }

  m.pole_y = {u1, u2};
  for (std::size_t j = 0; j < 5; ++j) m.formant_y[j] = {y1[j], y2[j]};
  m.air_eq_state = {s1, s2};
  m.air_lp = {lp0, lp1};
  for (std::size_t j = 0; j < 2; ++j) m.air_reso_y[j] = {ar1[j], ar2[j]};
  m.par_lp = plp;
  for (std::size_t j = 0; j < 5; ++j) m.par_y[j] = {py1[j], py2[j]};
  m.par_smooth = sm;
}

using StepFn = void (*)(MouthState&, const ControlFrame&, const OneGlide&, const float*, const float*, const float*,
                        float*, float*, std::size_t, std::size_t, float, float, float) noexcept;

template <std::size_t I>
constexpr StepFn step_fn() {
  return &step_one<(I & 8) != 0, (I & 4) != 0, (I & 2) != 0, (I & 1) != 0>;
}
template <std::size_t... I>
constexpr std::array<StepFn, sizeof...(I)> step_fns(std::index_sequence<I...>) {
  return {step_fn<I>()...};
}
constexpr auto kStepFns = step_fns(std::make_index_sequence<16>{});

// One singer, step by step.
void run_one(MouthState& m, const BankCall& call, std::size_t lane) noexcept {
  const float w = call.air_weight;
  const float mix = call.parallel_mix;
  const float* voiced = call.voiced.data() + lane * kLaneStride;
  const float* fric = call.frication.data() + lane * kLaneStride;
  const float* air = w != 0.0f ? call.air.data() + lane * kLaneStride : nullptr;

  OneGlide g;
  std::size_t step = 0;
  for (std::size_t s0 = call.first; s0 < call.end; s0 += kStep, ++step) {
    const std::size_t n = std::min(kStep, call.end - s0);
    const ControlFrame& f = frame_of(call, lane, step);
    plan_step(m, f, n, g);
    const std::size_t form =
        (g.moving ? 8 : 0) | (g.others ? 4 : 0) | (air != nullptr ? 2 : 0) | (f.parallel_on ? 1 : 0);
    kStepFns[form](m, f, g, voiced, fric, air, call.left.data(), call.right.data(), s0, n, call.shelf_pole, w, mix);
  }
}

// ---- the single form's cascade as a wavefront ------------------------------
//
// One singer's cascade is a chain of seven recursive stages (nasal pole,
// nasal zero, F1..F5), each waiting for the one before: run sample by sample
// it is bound by the latency of the whole chain. Since the stretch's input is
// known before the cascade runs, the stages run side by side in the lanes of
// one vector instead: at iteration tau lane j computes stage j for frame
// tau - j, from what lane j - 1 gave one iteration earlier (one lane shift per
// iteration). Each stage's arithmetic, coefficients and states are exactly
// those of the frame-by-frame cascade; lanes whose frame lies outside the
// stretch (the first and last six iterations) keep their states, so the
// result is exact and nothing is delayed.
//
// Lanes: 0 the pole, 1 the zero, 2..6 F1..F5, 7 idle. The pole and the
// resonators keep their last two outputs; the zero keeps its last two inputs
// (the pole's outputs).

constexpr std::size_t kWaveLanes = 7;
constexpr std::size_t kWaveLag = kWaveLanes - 1;  // F5 gives frame t at iteration t + 6

// The wavefront's states between windows: the last outputs of the lanes (the
// next inputs, shifted) and each lane's two history values.
struct WaveStates {
  __m256 y, h1, h2;
};

// One step's coefficients over the lanes: held, per-frame increment and
// target of a, b and c, and the lanes whose input is replaced (lane 0 by the
// voiced sample, lane 2 by the voiced sample too when the nasal zero is off).
// `moving`: some lane glides.
//
// A lane that holds still in a step gets the increment -0 and its held value
// as target: held + (-0 x i) is held exactly (also for a held -0), so every
// lane can take the gliding form.
struct WaveStep {
  alignas(32) float held[3][kLanes];
  alignas(32) float delta[3][kLanes];
  alignas(32) float target[3][kLanes];
  alignas(32) float inject[kLanes];
  float n;
  bool moving;
  bool zero_off;  // the nasal zero is off: F1 takes the voiced sample
};

// The output stage's share of a step's plan.
struct OutputPlan {
  std::array<float, 6> held, delta, target;  // equaliser then amplitude
  bool others;
};

// A step that does not exist (before the stretch or after it): its lanes are
// idle, so anything finite will do.
void wave_idle(WaveStep& s) noexcept {
  std::memset(static_cast<void*>(&s), 0, sizeof s);
  std::fill_n(&s.delta[0][0], 3 * kLanes, -0.0f);
  s.inject[0] = std::bit_cast<float>(0xffffffffu);
  s.n = static_cast<float>(kStep);
}

__attribute__((target("avx2"))) inline __m256 wave_coef(const WaveStep& s, std::size_t c, __m256 fi, __m256 n,
                                                        bool moving) {
  const __m256 held = _mm256_load_ps(s.held[c]);
  if (!moving) return held;
  const __m256 g = _mm256_add_ps(held, _mm256_mul_ps(_mm256_load_ps(s.delta[c]), fi));
  return _mm256_blendv_ps(g, _mm256_load_ps(s.target[c]), _mm256_cmp_ps(fi, n, _CMP_EQ_OQ));
}

// Iterations t0 + r, r in [0, r_end), of lane 0's step `cur` (the lanes still
// behind it are in `prev`), in a window where some lane's frame lies outside
// [0, frames): such a lane keeps its states.
template <bool MoveCur, bool MovePrev>
__attribute__((target("avx2"))) void wave_edge(const WaveStep& cur, const WaveStep& prev, std::size_t t0,
                                               std::size_t r_end, std::size_t frames, const float* rev_at, float* casc,
                                               WaveStates& io) {
  // The states stay in registers for the window.
  __m256 y = io.y, h1 = io.h1, h2 = io.h2;
  const __m256 iota = _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
  const __m256i shift = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6);
  const __m256 n_cur = _mm256_set1_ps(cur.n), n_prev = _mm256_set1_ps(prev.n);
  const __m256 one = _mm256_set1_ps(1.0f), behind = _mm256_set1_ps(static_cast<float>(kStep));
  const __m256 inj_cur = _mm256_load_ps(cur.inject), inj_prev = _mm256_load_ps(prev.inject);
  const __m256 end = _mm256_set1_ps(static_cast<float>(frames));
  for (std::size_t r = 0; r < r_end; ++r) {
    const std::size_t tau = t0 + r;
    // Frame positions (1..n) of the lanes in lane 0's step.
    const __m256 fi = _mm256_sub_ps(_mm256_set1_ps(static_cast<float>(r + 1)), iota);
    __m256 k[3];
#pragma GCC unroll 3
    for (std::size_t c = 0; c < 3; ++c) {
      k[c] = wave_coef(cur, c, fi, n_cur, MoveCur);
      if (r + 1 < kWaveLanes) {
        const __m256 kp = wave_coef(prev, c, _mm256_add_ps(fi, behind), n_prev, MovePrev);
        k[c] = _mm256_blendv_ps(kp, k[c], _mm256_cmp_ps(fi, one, _CMP_GE_OQ));
      }
    }
    const __m256 inject = r >= 2 ? inj_cur : inj_prev;
    const __m256 x = _mm256_blendv_ps(_mm256_permutevar8x32_ps(y, shift), _mm256_loadu_ps(rev_at - tau), inject);
    const __m256 out =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k[0], x), _mm256_mul_ps(k[1], h1)), _mm256_mul_ps(k[2], h2));
    // The zero keeps its inputs, the other stages their outputs.
    const __m256 hist = _mm256_blend_ps(out, x, 0b10);
    const __m256 t = _mm256_sub_ps(_mm256_set1_ps(static_cast<float>(tau)), iota);
    const __m256 idle =
        _mm256_or_ps(_mm256_cmp_ps(t, _mm256_setzero_ps(), _CMP_LT_OQ), _mm256_cmp_ps(t, end, _CMP_GE_OQ));
    h2 = _mm256_blendv_ps(h1, h2, idle);
    h1 = _mm256_blendv_ps(hist, h1, idle);
    y = out;
    if (tau >= kWaveLag) {
      const __m128 hi = _mm256_extractf128_ps(out, 1);
      _mm_store_ss(casc + tau - kWaveLag, _mm_movehl_ps(hi, hi));
    }
  }
  io = {y, h1, h2};
}

// A window away from the stretch's ends: both steps have whole 16 frames, so
// where each lane stands is known for each r. The coefficients of its 16
// iterations are worked out eight lanes at a time (unrolled, the lane masks
// fixed), alongside the iterations of the window before (or ahead of the
// window, after one at an end); the cascade runs in two halves of four
// lanes, where one byte shift across the halves moves every lane's output on
// and brings in the voiced sample at once (a shorter wait than a shift across
// the whole vector and a blend). The output stage of the step before runs in
// the same loop, a frame per iteration: its recursion (the equaliser) waits
// on itself alone, so the two chains overlap instead of following one
// another.
using WaveRows = float[kStep][3][kLanes];

// The four lanes below: [in, lo0, lo1, lo2]; above: [lo3, hi0, hi1, hi2].
__attribute__((target("avx2"), always_inline)) inline __m128 shift_in(__m128 v, __m128 in) {
  return _mm_castsi128_ps(_mm_alignr_epi8(_mm_castps_si128(v), _mm_castps_si128(in), 12));
}

// The coefficients of iteration R of the window, eight lanes at a time, from
// lane 0's step `cur` and the step before (`prev`).
template <std::size_t R, bool MoveCur, bool MovePrev>
__attribute__((target("avx2"), always_inline)) inline void wave_coefs_at(const WaveStep& cur, const WaveStep& prev,
                                                                         WaveRows& rows) {
  constexpr float r1 = static_cast<float>(R + 1);
  // Frame positions of the lanes in lane 0's step, and in the one before.
  const __m256 fi = _mm256_setr_ps(r1, r1 - 1, r1 - 2, r1 - 3, r1 - 4, r1 - 5, r1 - 6, r1 - 7);
  const __m256 fp = _mm256_add_ps(fi, _mm256_set1_ps(static_cast<float>(kStep)));
#pragma GCC unroll 3
  for (std::size_t c = 0; c < 3; ++c) {
    __m256 k = _mm256_load_ps(cur.held[c]);
    if constexpr (MoveCur) {
      k = _mm256_add_ps(k, _mm256_mul_ps(_mm256_load_ps(cur.delta[c]), fi));
      if constexpr (R + 1 == kStep) k = _mm256_blend_ps(k, _mm256_load_ps(cur.target[c]), 1);
    }
    if constexpr (R + 1 < kWaveLanes) {
      __m256 kp = _mm256_load_ps(prev.held[c]);
      if constexpr (MovePrev) {
        kp = _mm256_add_ps(kp, _mm256_mul_ps(_mm256_load_ps(prev.delta[c]), fp));
        kp = _mm256_blend_ps(kp, _mm256_load_ps(prev.target[c]), 2 << R);  // lane R + 1 ends that step
      }
      k = _mm256_blend_ps(kp, k, (2 << R) - 1);  // lanes 0..R are in lane 0's step
    }
    _mm256_store_ps(rows[R][c], k);
  }
}

template <bool MoveCur, bool MovePrev, std::size_t... R>
__attribute__((target("avx2"), always_inline)) inline void wave_coefs(const WaveStep& cur, const WaveStep& prev,
                                                                      WaveRows& rows, std::index_sequence<R...>) {
  (wave_coefs_at<R, MoveCur, MovePrev>(cur, prev, rows), ...);
}

template <bool MoveCur, bool MovePrev>
__attribute__((target("avx2"))) void wave_rows(const WaveStep& cur, const WaveStep& prev, WaveRows& rows) {
  wave_coefs<MoveCur, MovePrev>(cur, prev, rows, std::make_index_sequence<kStep>{});
}

using RowsFn = void (*)(const WaveStep&, const WaveStep&, WaveRows&);
// By (lane 0's step glides, the step before glides).
constexpr std::array<RowsFn, 4> kRowsFns = {&wave_rows<false, false>, &wave_rows<false, true>, &wave_rows<true, false>,
                                            &wave_rows<true, true>};

using EdgeFn = void (*)(const WaveStep&, const WaveStep&, std::size_t, std::size_t, std::size_t, const float*, float*,
                        WaveStates&);
constexpr std::array<EdgeFn, 4> kEdgeFns = {&wave_edge<false, false>, &wave_edge<false, true>, &wave_edge<true, false>,
                                            &wave_edge<true, true>};

// ---- the single form's output stage ----------------------------------------
//
// The equaliser, the air branch and the parallel bank, frame by frame after
// the cascade: the same arithmetic as `step_one`, with the two air
// resonators side by side in one vector and the five parallel resonators in
// another. Their states go from step to step in `OutRegs`, the parallel
// bank's in `ParRegs` (in registers only over the steps that run it).

struct OutRegs {
  float s1, s2, lp0, lp1;
  __m128 ar1, ar2;  // the air resonators (lane 0 the first, lane 1 the second)
};
struct ParRegs {
  float plp, sm0, sm1, sm2, sm3;
  __m256 py1, py2;  // the parallel resonators F2..F5, then the low one
};

// The per-call values of the output stage.
struct OutConsts {
  float p, q, w, mix;
  __m128 ac0, ac1, ac2;  // the air resonators' (a, b, c)
};

// One step's equaliser coefficients frame by frame (gliding, or held for the
// whole step) and its parallel bank.
struct OutStep {
  alignas(32) float eq[5][kStep];
  __m256 pg, pb, pc;
  float bypass;
  float top;
  bool par;
};

// Not inlined: the frames' coefficients are read from memory by the loops,
// rather than taken apart into 80 values that do not fit the registers.
__attribute__((target("avx2"), noinline)) void out_prepare(const OutputPlan& o, const ControlFrame& f, std::size_t n,
                                                           OutStep& d) {
  if (n == kStep) {
    const __m256 lo = _mm256_setr_ps(1, 2, 3, 4, 5, 6, 7, 8), hi = _mm256_setr_ps(9, 10, 11, 12, 13, 14, 15, 16);
    for (std::size_t c = 0; c < 5; ++c) {
      const __m256 held = _mm256_set1_ps(o.held[c]);
      __m256 a = held, b = held;
      if (o.others) {
        // The same product and sum as `glide`, eight frames at a time; the
        // last frame on the target.
        const __m256 delta = _mm256_set1_ps(o.delta[c]);
        a = _mm256_add_ps(held, _mm256_mul_ps(delta, lo));
        b = _mm256_blend_ps(_mm256_add_ps(held, _mm256_mul_ps(delta, hi)), _mm256_set1_ps(o.target[c]), 0x80);
      }
      _mm256_store_ps(d.eq[c], a);
      _mm256_store_ps(d.eq[c] + kLanes, b);
    }
  } else {
    for (std::size_t c = 0; c < 5; ++c)
      for (std::size_t i = 1; i <= n; ++i)
        d.eq[c][i - 1] = !o.others ? o.held[c]
                         : i < n   ? glide(o.held[c], o.delta[c], static_cast<float>(i))
                                   : o.target[c];
  }
  d.par = f.parallel_on != 0;
  d.bypass = f.bypass;
  d.top = f.top;
  if (d.par) {
    d.pg = _mm256_setr_ps(f.par_gain[0], f.par_gain[1], f.par_gain[2], f.par_gain[3], f.low_gain, 0, 0, 0);
    d.pb = _mm256_setr_ps(f.par_feedback[0][0], f.par_feedback[1][0], f.par_feedback[2][0], f.par_feedback[3][0],
                          f.low_feedback[0], 0, 0, 0);
    d.pc = _mm256_setr_ps(f.par_feedback[0][1], f.par_feedback[1][1], f.par_feedback[2][1], f.par_feedback[3][1],
                          f.low_feedback[1], 0, 0, 0);
  }
}

// The recursive part of frame i of a step: cascade output v in, the voiced
// branch's output and (Par: the step runs the parallel bank) the frication
// branch's out.
template <bool Air, bool Par>
__attribute__((target("avx2"), always_inline)) inline void out_frame(OutRegs& s, ParRegs& ps, const OutConsts& c,
                                                                     const OutStep& d, std::size_t i, float v,
                                                                     const float* x_in, const float* a_in,
                                                                     const float* f_in, float* voiced_out,
                                                                     float* par_out) {
  float out = d.eq[0][i] * v + s.s1;
  s.s1 = (d.eq[1][i] * v - d.eq[3][i] * out) + s.s2;
  s.s2 = d.eq[2][i] * v - d.eq[4][i] * out;
  {
    float r = d.top * x_in[i];
    if constexpr (Air) r = r + a_in[i] * c.w;
    s.lp0 = c.q * r + c.p * s.lp0;
    const float h = r - s.lp0;
    s.lp1 = c.q * h + c.p * s.lp1;
    const float h2 = h - s.lp1;
    const __m128 rr =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(c.ac0, _mm_set1_ps(h2)), _mm_mul_ps(c.ac1, s.ar1)), _mm_mul_ps(c.ac2, s.ar2));
    s.ar2 = s.ar1;
    s.ar1 = rr;
    const float ra = _mm_cvtss_f32(rr), rb = _mm_cvtss_f32(_mm_movehdup_ps(rr));
    out = out + (ra + kAirR2 * rb);
  }
  voiced_out[i] = out;
  if constexpr (Par) {
    const float fr = f_in[i];
    ps.plp = ps.plp + (fr - ps.plp) * kParLp;
    const __m256 pr = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(d.pg, _mm256_set1_ps(fr)), _mm256_mul_ps(d.pb, ps.py1)),
                                    _mm256_mul_ps(d.pc, ps.py2));
    ps.py2 = ps.py1;
    ps.py1 = pr;
    const __m128 lo = _mm256_castps256_ps128(pr);
    const float r0 = _mm_cvtss_f32(lo), r1 = _mm_cvtss_f32(_mm_movehdup_ps(lo));
    const float r2 = _mm_cvtss_f32(_mm_movehl_ps(lo, lo)), r3 = _mm_cvtss_f32(_mm_shuffle_ps(lo, lo, 3));
    const float r4 = _mm_cvtss_f32(_mm256_extractf128_ps(pr, 1));
    const float sum = ((((r0 - r1) + r2) - r3) + r4) - d.bypass * ps.plp;
    ps.sm0 = ps.sm0 + (sum - ps.sm0) * kParSmooth;
    ps.sm1 = ps.sm1 + (ps.sm0 - ps.sm1) * kParSmooth;
    ps.sm2 = ps.sm2 + (ps.sm1 - ps.sm2) * kParSmooth;
    ps.sm3 = ps.sm3 + (ps.sm2 - ps.sm3) * kParSmooth;
    par_out[i] = (sum - ps.sm3) * c.mix + ps.sm3;
  }
}

// The amplitude, the frication and the pan of a step of n frames, eight
// frames at a time where the step is whole, added into the outputs.
__attribute__((target("avx2"))) void out_finish(const OutputPlan& o, const ControlFrame& f, std::size_t n,
                                                const float* voiced_out, const float* par_out, const float* f_in,
                                                float* l_out, float* r_out) {
  const float amp_held = o.held[5], amp_delta = o.delta[5];
  const float pan_l = f.pan[0], pan_r = f.pan[1];
  // What is added after the amplitude: the parallel bank's output, the bare
  // frication, or nothing.
  const float* added = f.parallel_on != 0 ? par_out : f.silent == 0 ? f_in : nullptr;
  std::size_t i = 0;
  if (n == kStep) {
    const __m256 ah = _mm256_set1_ps(amp_held), ad = _mm256_set1_ps(amp_delta);
    const __m256 pl = _mm256_set1_ps(pan_l), pr = _mm256_set1_ps(pan_r);
    for (; i < kStep; i += kLanes) {
      const float f0 = static_cast<float>(i + 1);
      const __m256 fi = _mm256_setr_ps(f0, f0 + 1, f0 + 2, f0 + 3, f0 + 4, f0 + 5, f0 + 6, f0 + 7);
      __m256 amp = _mm256_add_ps(ah, _mm256_mul_ps(ad, fi));
      if (i + kLanes == kStep) amp = _mm256_blend_ps(amp, _mm256_set1_ps(o.target[5]), 0x80);
      __m256 out = _mm256_mul_ps(amp, _mm256_load_ps(voiced_out + i));
      if (added != nullptr) out = _mm256_add_ps(out, _mm256_loadu_ps(added + i));
      _mm256_storeu_ps(l_out + i, _mm256_add_ps(_mm256_loadu_ps(l_out + i), _mm256_mul_ps(pl, out)));
      _mm256_storeu_ps(r_out + i, _mm256_add_ps(_mm256_loadu_ps(r_out + i), _mm256_mul_ps(pr, out)));
    }
  }
  for (; i < n; ++i) {
    const float amp = i + 1 < n ? glide(amp_held, amp_delta, static_cast<float>(i + 1)) : o.target[5];
    float out = amp * voiced_out[i];
    if (added != nullptr) out = out + added[i];
    l_out[i] = l_out[i] + pan_l * out;
    r_out[i] = r_out[i] + pan_r * out;
  }
}

// Where a step's output stage reads and writes: its cascade outputs, its
// frication and air samples, its outputs.
struct OutAt {
  const float* casc;
  const float* voiced;
  const float* fric;
  const float* air;
  float* left;
  float* right;
};

// The output stage of one step on its own (a step next to a window at the
// stretch's ends).
template <bool Air>
__attribute__((target("avx2"))) void out_step(OutRegs& io, ParRegs& pio, const OutConsts& c, const OutputPlan& o,
                                              const ControlFrame& f, std::size_t n, const OutAt& at) {
  OutStep d;
  out_prepare(o, f, n, d);
  alignas(32) float voiced_out[kStep], par_out[kStep];
  OutRegs s = io;
  if (d.par) {
    ParRegs ps = pio;
    for (std::size_t i = 0; i < n; ++i)
      out_frame<Air, true>(s, ps, c, d, i, at.casc[i], at.voiced, at.air, at.fric, voiced_out, par_out);
    pio = ps;
  } else {
    for (std::size_t i = 0; i < n; ++i)
      out_frame<Air, false>(s, pio, c, d, i, at.casc[i], at.voiced, at.air, at.fric, voiced_out, par_out);
  }
  io = s;
  out_finish(o, f, n, voiced_out, par_out, at.fric, at.left, at.right);
}

// The wavefront's states in the two four-lane halves of the steady windows.
struct WaveHalves {
  __m128 y0, y1, a0, a1, b0, b1;
};

__attribute__((target("avx2"))) inline WaveHalves halves(const WaveStates& s) {
  return {_mm256_castps256_ps128(s.y),    _mm256_extractf128_ps(s.y, 1), _mm256_castps256_ps128(s.h1),
          _mm256_extractf128_ps(s.h1, 1), _mm256_castps256_ps128(s.h2),  _mm256_extractf128_ps(s.h2, 1)};
}
__attribute__((target("avx2"))) inline WaveStates whole(const WaveHalves& w) {
  return {_mm256_set_m128(w.y1, w.y0), _mm256_set_m128(w.a1, w.a0), _mm256_set_m128(w.b1, w.b0)};
}

// What one iteration of a steady window reads besides the states.
struct SteadyIn {
  const float* rows;  // this window's coefficients
  float* next;        // the next window's, worked out alongside
  const WaveStep* next_cur;
  const WaveStep* next_prev;
  __m128 off_cur, off_prev;  // lane 2 of the steps whose nasal zero is off
  const float* rev_at;
  float* casc;
};

// Iteration R of a steady window (see above) starting at t0: the cascade's
// lanes, the output stage's frame R of the step before (a whole step: the
// cascade's frame t0 - 16 + R came out ten iterations earlier), and the next
// window's coefficients of iteration R (gliding in every lane: a lane that
// holds still has the increment -0, so it gives its held value exactly).
template <std::size_t R, bool Air, bool Par>
__attribute__((target("avx2"), always_inline)) inline void steady_iter(WaveHalves& w, OutRegs& s, ParRegs& ps,
                                                                       const SteadyIn& in, std::size_t t0,
                                                                       const OutConsts& oc, const OutStep& d,
                                                                       const OutAt& at, float* voiced_out,
                                                                       float* par_out) {
  const std::size_t tau = t0 + R;
  const float* k = in.rows + R * 3 * kLanes;
  __m128 x0 = shift_in(w.y0, _mm_broadcast_ss(in.rev_at - tau));
  const __m128 x1 = shift_in(w.y1, w.y0);
  // Lane 2 takes the voiced sample where its frame's step has the zero off.
  x0 = _mm_blendv_ps(x0, _mm_broadcast_ss(in.rev_at + 2 - tau), R >= 2 ? in.off_cur : in.off_prev);
  const __m128 o0 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_load_ps(k), x0), _mm_mul_ps(_mm_load_ps(k + kLanes), w.a0)),
                               _mm_mul_ps(_mm_load_ps(k + 2 * kLanes), w.b0));
  const __m128 o1 =
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_load_ps(k + 4), x1), _mm_mul_ps(_mm_load_ps(k + kLanes + 4), w.a1)),
                 _mm_mul_ps(_mm_load_ps(k + 2 * kLanes + 4), w.b1));
  w.b0 = w.a0;
  w.b1 = w.a1;
  w.a0 = _mm_blend_ps(o0, x0, 0b10);  // the zero keeps its inputs
  w.a1 = o1;
  w.y0 = o0;
  w.y1 = o1;
  _mm_store_ss(in.casc + tau - kWaveLag, _mm_movehl_ps(o1, o1));
  out_frame<Air, Par>(s, ps, oc, d, R, at.casc[R], at.voiced, at.air, at.fric, voiced_out, par_out);
  wave_coefs_at<R, true, true>(*in.next_cur, *in.next_prev, *reinterpret_cast<WaveRows*>(in.next));
}

template <bool Air, bool Par, std::size_t... R>
__attribute__((target("avx2"), always_inline)) inline void steady_window(WaveHalves& w, OutRegs& s, ParRegs& ps,
                                                                         const SteadyIn& in, std::size_t t0,
                                                                         const OutConsts& oc, const OutStep& d,
                                                                         const OutAt& at, float* voiced_out,
                                                                         float* par_out, std::index_sequence<R...>) {
  (steady_iter<R, Air, Par>(w, s, ps, in, t0, oc, d, at, voiced_out, par_out), ...);
}

// The same pointer with where it leads hidden from the compiler, so that
// values are read through it where the code reads them (rather than all of
// a step's coefficients at once ahead of a window, into more values than
// there are registers).
template <class T>
inline const T* opaque(const T* p) {
  asm("" : "+r"(p));
  return p;
}

// The whole stretch of `frames` frames: the cascade window by window (the
// lanes' frames span two steps), each step's output stage with the window
// after it, the states in registers throughout. steps[k + 1] is step k's
// plan and steps[0] and steps[count + 1] idle; outs[k] its output stage's.
template <bool Air>
__attribute__((target("avx2"))) void wave_run(MouthState& m, const BankCall& call, const WaveStep* steps,
                                              const OutputPlan* outs, std::size_t count) {
  const std::size_t frames = call.end - call.first;
  const float* voiced = call.voiced.data() + call.first;
  // The input reversed, with zeros around it, so that one load gives every
  // lane its own frame's sample: rev_at[j - tau] is frame tau - j.
  alignas(32) float rev[kLaneFrames + 2 * kLanes];
  const std::size_t top = frames + kWaveLag;  // rev[top - t] is frame t
  std::fill_n(rev, kLanes, 0.0f);
  std::fill_n(rev + top + 1, kLanes, 0.0f);
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  std::size_t t = 0;
  for (; t + kLanes <= frames; t += kLanes)
    _mm256_storeu_ps(rev + top - t - (kLanes - 1), _mm256_permutevar8x32_ps(_mm256_loadu_ps(voiced + t), reverse));
  for (; t < frames; ++t) rev[top - t] = voiced[t];
  const float* rev_at = rev + top;

  alignas(32) float a1[kLanes] = {}, a2[kLanes] = {};
  a1[0] = a1[1] = m.pole_y[0];
  a2[0] = a2[1] = m.pole_y[1];
  for (std::size_t j = 0; j < 5; ++j) {
    a1[2 + j] = m.formant_y[j][0];
    a2[2 + j] = m.formant_y[j][1];
  }
  WaveHalves w = halves({_mm256_setzero_ps(), _mm256_load_ps(a1), _mm256_load_ps(a2)});

  const auto& ac = m.air_reso_coef;
  const OutConsts oc = {call.shelf_pole,
                        1.0f - call.shelf_pole,
                        call.air_weight,
                        call.parallel_mix,
                        _mm_setr_ps(ac[0][0], ac[1][0], 0.0f, 0.0f),
                        _mm_setr_ps(ac[0][1], ac[1][1], 0.0f, 0.0f),
                        _mm_setr_ps(ac[0][2], ac[1][2], 0.0f, 0.0f)};
  OutRegs s;
  s.s1 = m.air_eq_state[0];
  s.s2 = m.air_eq_state[1];
  s.lp0 = m.air_lp[0];
  s.lp1 = m.air_lp[1];
  s.ar1 = _mm_setr_ps(m.air_reso_y[0][0], m.air_reso_y[1][0], 0.0f, 0.0f);
  s.ar2 = _mm_setr_ps(m.air_reso_y[0][1], m.air_reso_y[1][1], 0.0f, 0.0f);
  ParRegs pm;  // in memory between the steps that run the bank
  pm.plp = m.par_lp;
  {
    alignas(32) float lanes1[kLanes] = {}, lanes2[kLanes] = {};
    for (std::size_t j = 0; j < 5; ++j) {
      lanes1[j] = m.par_y[j][0];
      lanes2[j] = m.par_y[j][1];
    }
    pm.py1 = _mm256_load_ps(lanes1);
    pm.py2 = _mm256_load_ps(lanes2);
  }
  pm.sm0 = m.par_smooth[0];
  pm.sm1 = m.par_smooth[1];
  pm.sm2 = m.par_smooth[2];
  pm.sm3 = m.par_smooth[3];

  alignas(32) float casc[kLaneFrames];
  const float* fric = call.frication.data() + call.first;
  const float* airs = Air ? call.air.data() + call.first : nullptr;
  float* left = call.left.data() + call.first;
  float* right = call.right.data() + call.first;
  const auto step_at = [&](std::size_t j) {
    const std::size_t f0 = j * kStep;
    return OutAt{casc + f0, voiced + f0, fric + f0, Air ? airs + f0 : nullptr, left + f0, right + f0};
  };
  // A step's output stage on its own; its states go through memory there.
  const auto output = [&](std::size_t j) {
    OutRegs io = s;
    out_step<Air>(io, pm, oc, outs[j], frame_of(call, 0, j), std::min(kStep, frames - j * kStep), step_at(j));
    s = io;
  };

  const __m128 lane2 = _mm_castsi128_ps(_mm_setr_epi32(0, 0, -1, 0));
  alignas(32) WaveRows rows[2];
  bool ready = false;  // rows[k % 2] holds window k's coefficients
  const std::size_t iterations = frames + kWaveLag;
  std::size_t k = 0;
  for (; k * kStep < iterations; ++k) {
    const WaveStep& cur = steps[std::min(k, count) + 1];
    const WaveStep& prev = steps[k];
    const std::size_t t0 = k * kStep;
    const std::size_t moving = (cur.moving ? 2 : 0) | (prev.moving ? 1 : 0);
    if (k == 0 || t0 + kStep > frames) {
      WaveStates io = whole(w);
      kEdgeFns[moving](cur, prev, t0, std::min(kStep, iterations - t0), frames, rev_at, casc, io);
      w = halves(io);
      // The step before is whole in the cascade's outputs now.
      if (k > 0 && k - 1 < count) output(k - 1);
      ready = false;
    } else {
      if (!ready) kRowsFns[moving](cur, prev, rows[k % 2]);
      const ControlFrame& f = frame_of(call, 0, k - 1);
      OutStep d;
      out_prepare(outs[k - 1], f, kStep, d);
      alignas(32) float voiced_out[kStep], par_out[kStep];
      const OutAt at = step_at(k - 1);
      // Steady windows have a window after them (the last one is never
      // steady), whose steps exist.
      const SteadyIn in{&rows[k % 2][0][0][0],
                        &rows[(k + 1) % 2][0][0][0],
                        &steps[std::min(k + 1, count) + 1],
                        &steps[k + 1],
                        cur.zero_off ? lane2 : _mm_setzero_ps(),
                        prev.zero_off ? lane2 : _mm_setzero_ps(),
                        rev_at,
                        casc};
      const OutStep& dd = *opaque(&d);
      constexpr auto iters = std::make_index_sequence<kStep>{};
      if (d.par) {
        ParRegs ps = pm;
        steady_window<Air, true>(w, s, ps, in, t0, oc, dd, at, voiced_out, par_out, iters);
        pm = ps;
      } else {
        steady_window<Air, false>(w, s, pm, in, t0, oc, dd, at, voiced_out, par_out, iters);
      }
      out_finish(outs[k - 1], f, kStep, voiced_out, par_out, at.fric, at.left, at.right);
      ready = true;
    }
  }
  // Steps whose frames the last window gave.
  for (std::size_t j = k > 0 ? k - 1 : 0; j < count; ++j) output(j);

  const WaveStates st = whole(w);
  _mm256_store_ps(a1, st.h1);
  _mm256_store_ps(a2, st.h2);
  m.pole_y = {a1[0], a2[0]};
  for (std::size_t j = 0; j < 5; ++j) m.formant_y[j] = {a1[2 + j], a2[2 + j]};
  m.air_eq_state = {s.s1, s.s2};
  m.air_lp = {s.lp0, s.lp1};
  m.air_reso_y[0] = {_mm_cvtss_f32(s.ar1), _mm_cvtss_f32(s.ar2)};
  m.air_reso_y[1] = {_mm_cvtss_f32(_mm_movehdup_ps(s.ar1)), _mm_cvtss_f32(_mm_movehdup_ps(s.ar2))};
  m.par_lp = pm.plp;
  {
    alignas(32) float lanes1[kLanes], lanes2[kLanes];
    _mm256_store_ps(lanes1, pm.py1);
    _mm256_store_ps(lanes2, pm.py2);
    for (std::size_t j = 0; j < 5; ++j) m.par_y[j] = {lanes1[j], lanes2[j]};
  }
  m.par_smooth = {pm.sm0, pm.sm1, pm.sm2, pm.sm3};
  _mm256_zeroupper();
}
// The lanes' coefficient c (0 a, 1 b, 2 c) out of 24 floats laid out as a
// control frame begins: the cascade's five (a, b, c), the pole's, the zero's.
// Lane 7 is 0.
template <std::size_t C>
__attribute__((target("avx2"), always_inline)) inline __m256 coef_lanes(const float* fl) {
  constexpr int at[kLanes] = {15 + C, 18 + C, C, 3 + C, 6 + C, 9 + C, 12 + C, 0};
  constexpr auto from = [](const int(&a)[kLanes], int part) {
    int mask = 0;
    for (std::size_t l = 0; l < kWaveLanes; ++l)
      if (a[l] / 8 == part) mask |= 1 << l;
    return mask;
  };
  const __m256i pick =
      _mm256_setr_epi32(at[0] % 8, at[1] % 8, at[2] % 8, at[3] % 8, at[4] % 8, at[5] % 8, at[6] % 8, 0);
  __m256 r = _mm256_permutevar8x32_ps(_mm256_loadu_ps(fl), pick);
  constexpr int from_second = from(at, 1), from_third = from(at, 2);
  r = _mm256_blend_ps(r, _mm256_permutevar8x32_ps(_mm256_loadu_ps(fl + 8), pick), from_second);
  r = _mm256_blend_ps(r, _mm256_permutevar8x32_ps(_mm256_loadu_ps(fl + 16), pick), from_third);
  return _mm256_blend_ps(r, _mm256_setzero_ps(), 0x80);
}

__attribute__((target("avx2"), always_inline)) inline void coef_lanes(const float* fl, __m256 (&v)[3]) {
  v[0] = coef_lanes<0>(fl);
  v[1] = coef_lanes<1>(fl);
  v[2] = coef_lanes<2>(fl);
}

// Plans every step of the stretch as `plan_step` would, one after another,
// straight into the wavefront's lanes and the output stage's plan; the singer
// then holds the last step's targets.
__attribute__((target("avx2"))) void wave_plan_all(MouthState& m, const BankCall& call, std::size_t frames,
                                                   std::size_t count, WaveStep* steps, OutputPlan* outs) {
  static_assert(offsetof(ControlFrame, nasal_pole) == 15 * sizeof(float) &&
                offsetof(ControlFrame, nasal_zero) == 18 * sizeof(float) &&
                offsetof(ControlFrame, amp) == 21 * sizeof(float));
  // What the singer holds, laid out as a control frame begins.
  float start[24] = {};
  std::memcpy(start, m.formant_coef.data(), 15 * sizeof(float));
  std::memcpy(start + 15, m.pole_coef.data(), 3 * sizeof(float));
  std::memcpy(start + 18, m.zero_coef.data(), 3 * sizeof(float));
  __m256 held[3];
  coef_lanes(start, held);
  std::array<float, 6> held_out;  // equaliser then amplitude
  std::copy_n(m.air_eq_coef.begin(), 5, held_out.begin());
  held_out[5] = m.last_amp;
  float held_first = m.formant_coef[0][0];  // NaN: never set

  const __m256 neg_zero = _mm256_set1_ps(-0.0f);
  const __m256 pz_lanes = _mm256_castsi256_ps(_mm256_setr_epi32(-1, -1, 0, 0, 0, 0, 0, 0));
  const __m256 cascade_lanes = _mm256_castsi256_ps(_mm256_setr_epi32(0, 0, -1, -1, -1, -1, -1, 0));
  const __m256 idle_lane = _mm256_castsi256_ps(_mm256_setr_epi32(0, 0, 0, 0, 0, 0, 0, -1));
  const __m256 inject_on = _mm256_castsi256_ps(_mm256_setr_epi32(-1, 0, 0, 0, 0, 0, 0, 0));
  const __m256 inject_off = _mm256_castsi256_ps(_mm256_setr_epi32(-1, 0, -1, 0, 0, 0, 0, 0));
  const ControlFrame* f = nullptr;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t n = std::min(kStep, frames - k * kStep);
    f = &frame_of(call, 0, k);
    const float* fl = reinterpret_cast<const float*>(f);
    __m256 target[3];
    coef_lanes(fl, target);
    if (held_first != held_first) {
      // A fresh singer starts at its first targets.
      for (std::size_t c = 0; c < 3; ++c) held[c] = target[c];
      std::copy_n(f->air_eq.begin(), 5, held_out.begin());
    }
    const float inv_n = 1.0f / static_cast<float>(n);
    const __m256 inv = _mm256_set1_ps(inv_n);
    __m256 changed = _mm256_setzero_ps();
    __m256 delta[3];
    for (std::size_t c = 0; c < 3; ++c) {
      delta[c] = _mm256_mul_ps(_mm256_sub_ps(target[c], held[c]), inv);
      changed = _mm256_or_ps(changed, _mm256_cmp_ps(held[c], target[c], _CMP_NEQ_UQ));
    }
    const int lanes_changed = _mm256_movemask_ps(changed);
    // The output stage's equaliser (four at a time and the fifth) and
    // amplitude.
    OutputPlan& o = outs[k];
    const __m128 eq_held = _mm_loadu_ps(held_out.data()), eq_target = _mm_loadu_ps(f->air_eq.data());
    _mm_storeu_ps(o.held.data(), eq_held);
    _mm_storeu_ps(o.target.data(), eq_target);
    _mm_storeu_ps(o.delta.data(), _mm_mul_ps(_mm_sub_ps(eq_target, eq_held), _mm_set1_ps(inv_n)));
    bool eq_changed = _mm_movemask_ps(_mm_cmpneq_ps(eq_held, eq_target)) != 0;
    for (std::size_t j = 4; j < 6; ++j) {
      const float t = j < 5 ? f->air_eq[j] : f->amp;
      o.held[j] = held_out[j];
      o.target[j] = t;
      o.delta[j] = (t - held_out[j]) * inv_n;
      if (j < 5 && !(held_out[j] == t)) eq_changed = true;
    }
    std::copy_n(f->air_eq.begin(), 5, held_out.begin());
    held_out[5] = f->amp;
    const bool moving = (lanes_changed & 0x7c) != 0;
    const bool others = (lanes_changed & 0x03) != 0 || eq_changed;
    o.others = others;
    // Lanes that hold still: increment -0, target = held.
    const __m256 still = _mm256_or_ps(
        _mm256_or_ps(others ? _mm256_setzero_ps() : pz_lanes, moving ? _mm256_setzero_ps() : cascade_lanes), idle_lane);
    WaveStep& s = steps[k + 1];
    for (std::size_t c = 0; c < 3; ++c) {
      _mm256_store_ps(s.held[c], held[c]);
      _mm256_store_ps(s.delta[c], _mm256_blendv_ps(delta[c], neg_zero, still));
      _mm256_store_ps(s.target[c], _mm256_blendv_ps(target[c], held[c], still));
      held[c] = target[c];
    }
    _mm256_store_ps(s.inject, f->nasal_on == 0 ? inject_off : inject_on);
    s.n = static_cast<float>(n);
    s.moving = moving || others;
    s.zero_off = f->nasal_on == 0;
    held_first = f->formants[0][0];
  }
  if (f != nullptr) {
    m.formant_coef = f->formants;
    m.pole_coef = f->nasal_pole;
    m.zero_coef = f->nasal_zero;
    m.air_eq_coef = f->air_eq;
    m.last_amp = f->amp;
  }
  _mm256_zeroupper();
}

// One singer with the cascade as a wavefront: every step planned first, then
// the whole stretch's cascade with each step's output stage.
void run_one_wave(MouthState& m, const BankCall& call) noexcept {
  const std::size_t frames = call.end - call.first;
  const std::size_t count = (frames + kStep - 1) / kStep;
  WaveStep steps[kStepsPerBlock + 2];
  OutputPlan outs[kStepsPerBlock];
  wave_idle(steps[0]);
  wave_idle(steps[count + 1]);
  wave_plan_all(m, call, frames, count, steps, outs);
  if (call.air_weight != 0.0f)
    wave_run<true>(m, call, steps, outs, count);
  else
    wave_run<false>(m, call, steps, outs, count);
}

// ---- the eight-lane form -------------------------------------------------

// The records as flat lists of floats, so that eight of them turn into lanes
// eight fields at a time.
constexpr std::size_t kFrameFloats = 46;
constexpr std::size_t kMouthFloats = 69;
static_assert(offsetof(ControlFrame, nasal_on) == kFrameFloats * sizeof(float));
static_assert(sizeof(MouthState) == kMouthFloats * sizeof(float));

constexpr std::size_t fo(std::size_t bytes) { return bytes / sizeof(float); }
// Float indices of the control frame's fields.
constexpr std::size_t kFFormants = fo(offsetof(ControlFrame, formants));
constexpr std::size_t kFPole = fo(offsetof(ControlFrame, nasal_pole));
constexpr std::size_t kFZero = fo(offsetof(ControlFrame, nasal_zero));
constexpr std::size_t kFAmp = fo(offsetof(ControlFrame, amp));
constexpr std::size_t kFPan = fo(offsetof(ControlFrame, pan));
constexpr std::size_t kFParGain = fo(offsetof(ControlFrame, par_gain));
constexpr std::size_t kFParFb = fo(offsetof(ControlFrame, par_feedback));
constexpr std::size_t kFLowGain = fo(offsetof(ControlFrame, low_gain));
constexpr std::size_t kFLowFb = fo(offsetof(ControlFrame, low_feedback));
constexpr std::size_t kFBypass = fo(offsetof(ControlFrame, bypass));
constexpr std::size_t kFAirEq = fo(offsetof(ControlFrame, air_eq));
constexpr std::size_t kFTop = fo(offsetof(ControlFrame, top));
// ... and of the mouth state's.
constexpr std::size_t kMFormantCoef = fo(offsetof(MouthState, formant_coef));
constexpr std::size_t kMFormantY = fo(offsetof(MouthState, formant_y));
constexpr std::size_t kMPoleCoef = fo(offsetof(MouthState, pole_coef));
constexpr std::size_t kMZeroCoef = fo(offsetof(MouthState, zero_coef));
constexpr std::size_t kMPoleY = fo(offsetof(MouthState, pole_y));
constexpr std::size_t kMAirEqCoef = fo(offsetof(MouthState, air_eq_coef));
constexpr std::size_t kMAirEqState = fo(offsetof(MouthState, air_eq_state));
constexpr std::size_t kMLastAmp = fo(offsetof(MouthState, last_amp));
constexpr std::size_t kMAirLp = fo(offsetof(MouthState, air_lp));
constexpr std::size_t kMAirResoCoef = fo(offsetof(MouthState, air_reso_coef));
constexpr std::size_t kMAirResoY = fo(offsetof(MouthState, air_reso_y));
constexpr std::size_t kMParLp = fo(offsetof(MouthState, par_lp));
constexpr std::size_t kMParY = fo(offsetof(MouthState, par_y));
constexpr std::size_t kMParSmooth = fo(offsetof(MouthState, par_smooth));

// A step of the eight lanes runs in passes over its frames, each keeping its
// own states in registers: the recursive cascade (pole, zero, F1..F5), then
// the equaliser, air branch and amplitude, then the parallel bank where some
// lane has it, then the pans and the sums into the outputs. Every lane's
// arithmetic is that of the single form, in its order; only the order in
// which independent stages of a step are worked through differs.

// Where a step's gliding coefficients sit in a lane plan: the cascade's five
// (a, b, c), the pole, the zero, the equaliser and the amplitude.
constexpr std::size_t kLF = 0, kLPole = 15, kLZero = 18, kLEq = 21, kLAmp = 26, kLGlides = 27;

// How many of a group's singers a flag holds for.
enum class Share : unsigned { none, some, all };

// The word after a control frame's floats: its flags nasal_on, parallel_on,
// silent (a byte each) and padding.
constexpr std::size_t kFFlags = kFrameFloats;
static_assert(sizeof(ControlFrame) == (kFFlags + 1) * sizeof(float));
static_assert(offsetof(ControlFrame, parallel_on) == kFFlags * sizeof(float) + 1 &&
              offsetof(ControlFrame, silent) == kFFlags * sizeof(float) + 2);

// One step of the eight lanes: the control frames' fields and flag words, one
// row per field (lane l in element l); the gliding coefficients' per-frame
// increments; the pole's and the zero's values at the step's last frame (the
// other groups end on their targets, the fields); what glides and what runs.
struct LaneStep {
  alignas(32) float col[kFFlags + 1][kLanes];
  alignas(32) float delta[kLGlides][kLanes];
  alignas(32) float last[6][kLanes];
  alignas(32) float nasal[kLanes];  // lane masks of the step's flags
  alignas(32) float par[kLanes];
  alignas(32) float loud[kLanes];
  std::size_t n = 0;
  bool move_f = false;   // some cascade coefficient glides
  bool move_pz = false;  // a pole or zero coefficient glides
  bool move_eq = false;  // an equaliser coefficient glides
  Share nasal_lanes = Share::none;
  Share par_lanes = Share::none;
  bool loud_lanes = false;  // some lane adds its frication unfiltered
};

// What an absent lane reads: a zero record, zero frames and zero signals.
const ControlFrame kNoFrame{};
alignas(32) const float kSilence[kLaneFrames] = {};

__attribute__((target("avx2"))) inline __m256 ld(const float* p) { return _mm256_load_ps(p); }
__attribute__((target("avx2"))) inline void st(float* p, __m256 v) { _mm256_store_ps(p, v); }
__attribute__((target("avx2"))) inline __m256 add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
__attribute__((target("avx2"))) inline __m256 sub(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }
__attribute__((target("avx2"))) inline __m256 mul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
__attribute__((target("avx2"))) inline __m256 splat(float x) { return _mm256_set1_ps(x); }
// b where the mask is set, else a.
__attribute__((target("avx2"))) inline __m256 pick(__m256 a, __m256 b, __m256 mask) {
  return _mm256_blendv_ps(a, b, mask);
}
// The resonator y = (a x + b y1) + c y2 and its state shift.
__attribute__((target("avx2"))) inline __m256 reso(__m256 a, __m256 b, __m256 c, __m256 x, __m256& y1, __m256& y2) {
  const __m256 y = add(add(mul(a, x), mul(b, y1)), mul(c, y2));
  y2 = y1;
  y1 = y;
  return y;
}
// A coefficient at frame position fi: its held row, or gliding from it.
template <bool Glide>
__attribute__((target("avx2"), always_inline)) inline __m256 coef(const float* held, const float* delta, __m256 fi) {
  if constexpr (Glide)
    return add(ld(held), mul(ld(delta), fi));
  else
    return ld(held);
}

// Eight floats of each lane's row from `at` on, as eight lane vectors.
__attribute__((target("avx2"), always_inline)) inline void columns8(const float* const (&rows)[kLanes], std::size_t at,
                                                                    float (*out)[kLanes]) {
  __m256 r[8];
#pragma GCC unroll 8
  for (std::size_t l = 0; l < kLanes; ++l) r[l] = _mm256_loadu_ps(rows[l] + at);
  transpose8(r);
#pragma GCC unroll 8
  for (std::size_t j = 0; j < 8; ++j) st(out[j], r[j]);
}

// The reverse of `columns8` for the lanes' records: fields at..at + 8 of
// every lane, written into the first `count` records.
__attribute__((target("avx2"))) inline void lanes_back(const float (&lanes)[kMouthFloats][kLanes], std::size_t at,
                                                       std::size_t count, float* const (&records)[kLanes]) {
  __m256 r[8];
#pragma GCC unroll 8
  for (std::size_t j = 0; j < 8; ++j) r[j] = ld(lanes[at + j]);
  transpose8(r);
#pragma GCC unroll 8
  for (std::size_t l = 0; l < kLanes; ++l)
    if (l < count) _mm256_storeu_ps(records[l] + at, r[l]);
}

// True when some lane's held value differs from its target in one of len
// rows ("not equal" holds for a NaN on either side).
__attribute__((target("avx2"))) inline bool rows_move(const float (*held)[kLanes], const float (*target)[kLanes],
                                                      std::size_t len) {
  __m256 moved = _mm256_setzero_ps();
#pragma GCC unroll 15
  for (std::size_t j = 0; j < len; ++j)
    moved = _mm256_or_ps(moved, _mm256_cmp_ps(ld(held[j]), ld(target[j]), _CMP_NEQ_UQ));
  return _mm256_movemask_ps(moved) != 0;
}

// The increments (target - held) / n of len gliding rows.
__attribute__((target("avx2"))) inline void plan_rows(LaneStep& s, std::size_t at, const float (*held)[kLanes],
                                                      const float (*target)[kLanes], std::size_t len, __m256 inv_n) {
#pragma GCC unroll 15
  for (std::size_t j = 0; j < len; ++j) st(s.delta[at + j], mul(sub(ld(target[j]), ld(held[j])), inv_n));
}

// The pole's or the zero's glide, with its values at the last frame: the
// targets; or, for one that holds still while the other glides, the
// increment -0 and the held values, so that held + (-0 x i) gives the held
// value exactly at every frame (also a held -0).
__attribute__((target("avx2"))) inline void plan_nasal(LaneStep& s, std::size_t at, const float (*held)[kLanes],
                                                       const float (*target)[kLanes], bool moves, __m256 inv_n) {
  for (std::size_t j = 0; j < 3; ++j) {
    const __m256 h = ld(held[j]);
    if (moves) {
      const __m256 t = ld(target[j]);
      st(s.delta[at + j], mul(sub(t, h), inv_n));
      st(s.last[at - kLPole + j], t);
    } else {
      st(s.delta[at + j], splat(-0.0f));
      st(s.last[at - kLPole + j], h);
    }
  }
}

// The lanes where a mask is set, as bits.
__attribute__((target("avx2"))) inline unsigned lanes_of(__m256i mask) {
  return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(mask)));
}

// Plans a step of n frames: the frames' fields into rows, fresh singers'
// first coefficients, the glides and the flags.
__attribute__((target("avx2"))) void plan_lanes(LaneStep& s, float (&lanes)[kMouthFloats][kLanes],
                                                const ControlFrame* const (&frames)[kLanes], std::size_t count,
                                                std::size_t n) {
  const float* rows[kLanes];
  for (std::size_t l = 0; l < kLanes; ++l) rows[l] = reinterpret_cast<const float*>(frames[l]);
  // Eight fields at a time: the last eight (the equaliser and the flags)
  // first, the parallel bank's only where some lane runs it.
  constexpr std::size_t kTail = kFFlags + 1 - 8;
  static_assert(kTail > 24 && kTail <= 40 && kFParGain >= 24 && kFAirEq >= kTail);
  columns8(rows, kTail, &s.col[kTail]);
  const __m256i word = _mm256_castps_si256(ld(s.col[kFFlags]));
  const __m256i none = _mm256_setzero_si256();
  const unsigned real = (1u << count) - 1u;
  const unsigned nasal = ~lanes_of(_mm256_cmpeq_epi32(_mm256_and_si256(word, _mm256_set1_epi32(0xff)), none)) & real;
  const unsigned par = ~lanes_of(_mm256_cmpeq_epi32(_mm256_and_si256(word, _mm256_set1_epi32(0xff00)), none)) & real;
  const unsigned loud = lanes_of(_mm256_cmpeq_epi32(_mm256_and_si256(word, _mm256_set1_epi32(0xff0000)), none)) & real;
  columns8(rows, 0, &s.col[0]);
  columns8(rows, 8, &s.col[8]);
  columns8(rows, 16, &s.col[16]);
  if (par != 0) {
    columns8(rows, 24, &s.col[24]);
    columns8(rows, 32, &s.col[32]);
  }

  // A fresh singer starts at its first targets.
  const __m256 fresh = _mm256_cmp_ps(ld(lanes[kMFormantCoef]), ld(lanes[kMFormantCoef]), _CMP_UNORD_Q);
  if (_mm256_movemask_ps(fresh) != 0) {
    const std::pair<std::size_t, std::size_t> groups[] = {
        {kMFormantCoef, kFFormants}, {kMPoleCoef, kFPole}, {kMZeroCoef, kFZero}, {kMAirEqCoef, kFAirEq}};
    const std::size_t lens[] = {15, 3, 3, 5};
    for (std::size_t g = 0; g < 4; ++g)
      for (std::size_t j = 0; j < lens[g]; ++j) {
        float* row = lanes[groups[g].first + j];
        st(row, pick(ld(row), ld(s.col[groups[g].second + j]), fresh));
      }
  }

  const __m256 inv_n = splat(1.0f / static_cast<float>(n));
  s.n = n;
  s.move_f = rows_move(&lanes[kMFormantCoef], &s.col[kFFormants], 15);
  const bool move_pole = rows_move(&lanes[kMPoleCoef], &s.col[kFPole], 3);
  const bool move_zero = rows_move(&lanes[kMZeroCoef], &s.col[kFZero], 3);
  s.move_pz = move_pole || move_zero;
  s.move_eq = rows_move(&lanes[kMAirEqCoef], &s.col[kFAirEq], 5);
  if (s.move_f) plan_rows(s, kLF, &lanes[kMFormantCoef], &s.col[kFFormants], 15, inv_n);
  if (s.move_pz) {
    plan_nasal(s, kLPole, &lanes[kMPoleCoef], &s.col[kFPole], move_pole, inv_n);
    plan_nasal(s, kLZero, &lanes[kMZeroCoef], &s.col[kFZero], move_zero, inv_n);
  }
  if (s.move_eq) plan_rows(s, kLEq, &lanes[kMAirEqCoef], &s.col[kFAirEq], 5, inv_n);
  plan_rows(s, kLAmp, &lanes[kMLastAmp], &s.col[kFAmp], 1, inv_n);

  const auto share = [real](unsigned bits) {
    return bits == 0 ? Share::none : bits == real ? Share::all : Share::some;
  };
  s.nasal_lanes = share(nasal);
  s.par_lanes = share(par);
  s.loud_lanes = loud != 0;
  // The lane masks from the bits, eight lanes at once.
  const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const auto mask = [&bit](unsigned bits) __attribute__((target("avx2"), always_inline)) {
    return _mm256_castsi256_ps(
        _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(bits)), bit), bit));
  };
  st(s.nasal, mask(nasal));
  st(s.par, mask(par));
  st(s.loud, mask(loud));
}

// The step's targets become the values the lanes hold, where the next step's
// glides start.
__attribute__((target("avx2"))) void hold_targets(float (&lanes)[kMouthFloats][kLanes], const LaneStep& s) {
  for (std::size_t j = 0; j < 15; ++j) st(lanes[kMFormantCoef + j], ld(s.col[kFFormants + j]));
  for (std::size_t j = 0; j < 3; ++j) {
    st(lanes[kMPoleCoef + j], ld(s.col[kFPole + j]));
    st(lanes[kMZeroCoef + j], ld(s.col[kFZero + j]));
  }
  for (std::size_t j = 0; j < 5; ++j) st(lanes[kMAirEqCoef + j], ld(s.col[kFAirEq + j]));
  st(lanes[kMLastAmp], ld(s.col[kFAmp]));
}

// One signal's samples of the step, lane by lane.
__attribute__((target("avx2"))) void lane_inputs(const float* const (&rows)[kLanes], std::size_t s0, std::size_t n,
                                                 float (*in)[kLanes]) {
  if (n == kStep) {
    columns8(rows, s0, in);
    columns8(rows, s0 + 8, in + 8);
    return;
  }
  for (std::size_t l = 0; l < kLanes; ++l)
    for (std::size_t i = 0; i < n; ++i) in[i][l] = rows[l][s0 + i];
}

// One frame of the cascade: the nasal pole, the nasal zero where it runs,
// F1..F5. kf, kp: the cascade's and the pole's (then the zero's) rows, held
// or at the last frame; df, dp their increments when they glide.
template <bool GF, bool GPZ, Share Nasal>
__attribute__((target("avx2"), always_inline)) inline __m256 cascade_frame(
    const float (*kf)[kLanes], const float (*df)[kLanes], const float (*kp)[kLanes], const float (*dp)[kLanes],
    __m256 fi, __m256 m_nasal, __m256 x, __m256& u1, __m256& u2, __m256 (&y1)[5], __m256 (&y2)[5]) {
  const __m256 u = add(add(mul(coef<GPZ>(kp[0], dp[0], fi), x), mul(coef<GPZ>(kp[1], dp[1], fi), u1)),
                       mul(coef<GPZ>(kp[2], dp[2], fi), u2));
  __m256 v = x;
  if constexpr (Nasal != Share::none) {
    const __m256 z = add(add(mul(coef<GPZ>(kp[3], dp[3], fi), u), mul(coef<GPZ>(kp[4], dp[4], fi), u1)),
                         mul(coef<GPZ>(kp[5], dp[5], fi), u2));
    v = Nasal == Share::all ? z : pick(x, z, m_nasal);
  }
  u2 = u1;
  u1 = u;
#pragma GCC unroll 5
  for (std::size_t k = 0; k < 5; ++k)
    v = reso(coef<GF>(kf[3 * k], df[3 * k], fi), coef<GF>(kf[3 * k + 1], df[3 * k + 1], fi),
             coef<GF>(kf[3 * k + 2], df[3 * k + 2], fi), v, y1[k], y2[k]);
  return v;
}

static_assert(kMZeroCoef == kMPoleCoef + 3 && kLZero == kLPole + 3);

// The cascade over the step: voiced samples in, cascade outputs out.
template <bool GF, bool GPZ, Share Nasal>
__attribute__((target("avx2"))) void lanes_cascade(float (&lanes)[kMouthFloats][kLanes], const LaneStep& s,
                                                   const float (*in)[kLanes], float (*out)[kLanes]) {
  __m256 u1 = ld(lanes[kMPoleY]), u2 = ld(lanes[kMPoleY + 1]);
  __m256 y1[5], y2[5];
  for (std::size_t k = 0; k < 5; ++k) {
    y1[k] = ld(lanes[kMFormantY + 2 * k]);
    y2[k] = ld(lanes[kMFormantY + 2 * k + 1]);
  }
  const __m256 m_nasal = ld(s.nasal);
  const float(*held_f)[kLanes] = &lanes[kMFormantCoef];
  const float(*held_p)[kLanes] = &lanes[kMPoleCoef];
  const std::size_t n = s.n;
  const __m256 one = splat(1.0f);
  __m256 fi = one;
#pragma GCC unroll 2
  for (std::size_t i = 1; i < n; ++i) {
    st(out[i - 1], cascade_frame<GF, GPZ, Nasal>(held_f, &s.delta[kLF], held_p, &s.delta[kLPole], fi, m_nasal,
                                                 ld(in[i - 1]), u1, u2, y1, y2));
    fi = add(fi, one);
  }
  // The last frame sits exactly on the targets.
  const __m256 none = _mm256_setzero_ps();
  st(out[n - 1],
     cascade_frame<false, false, Nasal>(GF ? &s.col[kFFormants] : held_f, nullptr, GPZ ? &s.last[0] : held_p, nullptr,
                                        none, m_nasal, ld(in[n - 1]), u1, u2, y1, y2));
  st(lanes[kMPoleY], u1);
  st(lanes[kMPoleY + 1], u2);
  for (std::size_t k = 0; k < 5; ++k) {
    st(lanes[kMFormantY + 2 * k], y1[k]);
    st(lanes[kMFormantY + 2 * k + 1], y2[k]);
  }
}

// The per-call constants of the output stage.
struct OutputConsts {
  __m256 p, q, w;
};

// One frame of the equaliser, the air branch and the amplitude. ke: the
// equaliser's rows (held or last), de their increments; ka, da the
// amplitude's.
template <bool GEq, bool GAmp, bool Air>
__attribute__((target("avx2"), always_inline)) inline __m256 output_frame(
    const float (*ke)[kLanes], const float (*de)[kLanes], const float* ka, const float* da, const float (*ar)[kLanes],
    __m256 fi, const OutputConsts& c, __m256 v, __m256 x, __m256 tg, __m256 ra, __m256& s1, __m256& s2, __m256& lp0,
    __m256& lp1, __m256 (&ary1)[2], __m256 (&ary2)[2]) {
  __m256 o = add(mul(coef<GEq>(ke[0], de[0], fi), v), s1);
  s1 = add(sub(mul(coef<GEq>(ke[1], de[1], fi), v), mul(coef<GEq>(ke[3], de[3], fi), o)), s2);
  s2 = sub(mul(coef<GEq>(ke[2], de[2], fi), v), mul(coef<GEq>(ke[4], de[4], fi), o));
  {
    __m256 r = mul(tg, x);
    if constexpr (Air) r = add(r, mul(ra, c.w));
    lp0 = add(mul(c.q, r), mul(c.p, lp0));
    const __m256 h = sub(r, lp0);
    lp1 = add(mul(c.q, h), mul(c.p, lp1));
    const __m256 h2 = sub(h, lp1);
    const __m256 r1 = reso(ld(ar[0]), ld(ar[1]), ld(ar[2]), h2, ary1[0], ary2[0]);
    const __m256 r2 = reso(ld(ar[3]), ld(ar[4]), ld(ar[5]), h2, ary1[1], ary2[1]);
    o = add(o, add(r1, mul(splat(kAirR2), r2)));
  }
  return mul(coef<GAmp>(ka, da, fi), o);
}

// Stores a frame of the voiced branch's output; Plain: with the frication
// added where the lane is not silent.
template <bool Plain>
__attribute__((target("avx2"), always_inline)) inline void put(float* out, const float* fr, __m256 m_loud, __m256 o) {
  if constexpr (Plain) o = pick(o, add(o, ld(fr)), m_loud);
  st(out, o);
}

// The equaliser, the air branch and the amplitude over the step: cascade
// outputs in, the voiced branch's output out. Plain: no lane runs the
// parallel bank, so the frication is added here (unless silent).
template <bool GEq, bool Air, bool Plain>
__attribute__((target("avx2"))) void lanes_output(float (&lanes)[kMouthFloats][kLanes], const LaneStep& s,
                                                  const OutputConsts& c, const float (*casc)[kLanes],
                                                  const float (*in_v)[kLanes], const float (*in_a)[kLanes],
                                                  const float (*in_f)[kLanes], float (*out)[kLanes]) {
  const __m256 tg = ld(s.col[kFTop]);
  __m256 s1 = ld(lanes[kMAirEqState]), s2 = ld(lanes[kMAirEqState + 1]);
  __m256 lp0 = ld(lanes[kMAirLp]), lp1 = ld(lanes[kMAirLp + 1]);
  __m256 ary1[2], ary2[2];
  for (std::size_t k = 0; k < 2; ++k) {
    ary1[k] = ld(lanes[kMAirResoY + 2 * k]);
    ary2[k] = ld(lanes[kMAirResoY + 2 * k + 1]);
  }
  const float(*ar)[kLanes] = &lanes[kMAirResoCoef];
  const float(*held_e)[kLanes] = &lanes[kMAirEqCoef];
  const std::size_t n = s.n;
  const __m256 zero = _mm256_setzero_ps(), one = splat(1.0f), m_loud = ld(s.loud);
  __m256 fi = one;
  for (std::size_t i = 1; i < n; ++i) {
    put<Plain>(out[i - 1], in_f[i - 1], m_loud,
               output_frame<GEq, true, Air>(held_e, &s.delta[kLEq], lanes[kMLastAmp], s.delta[kLAmp], ar, fi, c,
                                            ld(casc[i - 1]), ld(in_v[i - 1]), tg, Air ? ld(in_a[i - 1]) : zero, s1, s2,
                                            lp0, lp1, ary1, ary2));
    fi = add(fi, one);
  }
  put<Plain>(out[n - 1], in_f[n - 1], m_loud,
             output_frame<false, false, Air>(GEq ? &s.col[kFAirEq] : held_e, nullptr, s.col[kFAmp], nullptr, ar, zero,
                                             c, ld(casc[n - 1]), ld(in_v[n - 1]), tg, Air ? ld(in_a[n - 1]) : zero, s1,
                                             s2, lp0, lp1, ary1, ary2));
  st(lanes[kMAirEqState], s1);
  st(lanes[kMAirEqState + 1], s2);
  st(lanes[kMAirLp], lp0);
  st(lanes[kMAirLp + 1], lp1);
  for (std::size_t k = 0; k < 2; ++k) {
    st(lanes[kMAirResoY + 2 * k], ary1[k]);
    st(lanes[kMAirResoY + 2 * k + 1], ary2[k]);
  }
}

// The frication branch over the step where some lane runs the parallel bank:
// the voiced branch's output in `out`, the frication samples in `in_f`; the
// sum of both out. Lanes without the bank add the frication unfiltered
// (unless silent) and keep their bank states.
template <Share Par>
__attribute__((target("avx2"))) void lanes_parallel(float (&lanes)[kMouthFloats][kLanes], const LaneStep& s, __m256 mix,
                                                    const float (*in_f)[kLanes], float (*out)[kLanes]) {
  __m256 par_lp = ld(lanes[kMParLp]);
  __m256 py1[5], py2[5], sm[4];
  for (std::size_t k = 0; k < 5; ++k) {
    py1[k] = ld(lanes[kMParY + 2 * k]);
    py2[k] = ld(lanes[kMParY + 2 * k + 1]);
  }
  for (std::size_t k = 0; k < 4; ++k) sm[k] = ld(lanes[kMParSmooth + k]);
  const float* pg[5] = {s.col[kFParGain], s.col[kFParGain + 1], s.col[kFParGain + 2], s.col[kFParGain + 3],
                        s.col[kFLowGain]};
  const float* pb[5] = {s.col[kFParFb], s.col[kFParFb + 2], s.col[kFParFb + 4], s.col[kFParFb + 6], s.col[kFLowFb]};
  const float* pc[5] = {s.col[kFParFb + 1], s.col[kFParFb + 3], s.col[kFParFb + 5], s.col[kFParFb + 7],
                        s.col[kFLowFb + 1]};
  const __m256 m_par = ld(s.par), m_loud = ld(s.loud);
  const __m256 par_lp_k = splat(kParLp), smooth_k = splat(kParSmooth);
  for (std::size_t i = 0; i < s.n; ++i) {
    const __m256 fr = ld(in_f[i]);
    const __m256 o = ld(out[i]);
    const __m256 nlp = add(par_lp, mul(sub(fr, par_lp), par_lp_k));
    __m256 pr[5];
#pragma GCC unroll 5
    for (std::size_t k = 0; k < 5; ++k) {
      const __m256 y = add(add(mul(ld(pg[k]), fr), mul(ld(pb[k]), py1[k])), mul(ld(pc[k]), py2[k]));
      if constexpr (Par == Share::all) {
        py2[k] = py1[k];
        py1[k] = y;
      } else {
        py2[k] = pick(py2[k], py1[k], m_par);
        py1[k] = pick(py1[k], y, m_par);
      }
      pr[k] = y;
    }
    const __m256 sum = sub(add(sub(add(sub(pr[0], pr[1]), pr[2]), pr[3]), pr[4]), mul(ld(s.col[kFBypass]), nlp));
    const __m256 n0 = add(sm[0], mul(sub(sum, sm[0]), smooth_k));
    const __m256 n1 = add(sm[1], mul(sub(n0, sm[1]), smooth_k));
    const __m256 n2 = add(sm[2], mul(sub(n1, sm[2]), smooth_k));
    const __m256 n3 = add(sm[3], mul(sub(n2, sm[3]), smooth_k));
    const __m256 with_par = add(o, add(mul(sub(sum, n3), mix), n3));
    if constexpr (Par == Share::all) {
      par_lp = nlp;
      sm[0] = n0;
      sm[1] = n1;
      sm[2] = n2;
      sm[3] = n3;
      st(out[i], with_par);
    } else {
      par_lp = pick(par_lp, nlp, m_par);
      sm[0] = pick(sm[0], n0, m_par);
      sm[1] = pick(sm[1], n1, m_par);
      sm[2] = pick(sm[2], n2, m_par);
      sm[3] = pick(sm[3], n3, m_par);
      st(out[i], pick(pick(o, add(o, fr), m_loud), with_par, m_par));
    }
  }
  st(lanes[kMParLp], par_lp);
  for (std::size_t k = 0; k < 5; ++k) {
    st(lanes[kMParY + 2 * k], py1[k]);
    st(lanes[kMParY + 2 * k + 1], py2[k]);
  }
  for (std::size_t k = 0; k < 4; ++k) st(lanes[kMParSmooth + k], sm[k]);
}

// Eight frames of one side's panned outputs, lane by lane in v, turned so
// that each lane's eight lie in one vector and added into `to` (the first m
// of eight frames) as vertical adds, the singers in their order; Full: a
// group of eight.
template <bool Full>
__attribute__((target("avx2"), always_inline)) inline void add_lanes(__m256 (&v)[8], std::size_t count, __m256i m,
                                                                     bool whole, float* to) {
  transpose8(v);
  __m256 acc = whole ? _mm256_loadu_ps(to) : _mm256_maskload_ps(to, m);
#pragma GCC unroll 8
  for (std::size_t l = 0; l < kLanes; ++l)
    if (Full || l < count) acc = add(acc, v[l]);
  if (whole)
    _mm256_storeu_ps(to, acc);
  else
    _mm256_maskstore_ps(to, m, acc);
}

// Pans the step's outputs and adds them into left and right (from the step's
// first frame on), the singers in their order as single passes would:
// left[t] + lane 0 + lane 1 + ... for eight frames at once.
template <bool Full>
__attribute__((target("avx2"))) void lanes_sum(const LaneStep& s, const float (*out)[kLanes], std::size_t count,
                                               float* left, float* right) {
  const __m256 pan_l = ld(s.col[kFPan]), pan_r = ld(s.col[kFPan + 1]);
  const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (std::size_t i0 = 0; i0 < s.n; i0 += 8) {
    const std::size_t m = std::min<std::size_t>(8, s.n - i0);
    const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(m)), iota);
    __m256 v[8];
#pragma GCC unroll 8
    for (std::size_t j = 0; j < 8; ++j) v[j] = mul(pan_l, ld(out[i0 + j]));
    add_lanes<Full>(v, count, mask, m == 8, left + i0);
#pragma GCC unroll 8
    for (std::size_t j = 0; j < 8; ++j) v[j] = mul(pan_r, ld(out[i0 + j]));
    add_lanes<Full>(v, count, mask, m == 8, right + i0);
  }
}

using CascadeFn = void (*)(float (&)[kMouthFloats][kLanes], const LaneStep&, const float (*)[kLanes],
                           float (*)[kLanes]);
template <std::size_t... I>
constexpr std::array<CascadeFn, sizeof...(I)> cascade_fns(std::index_sequence<I...>) {
  return {&lanes_cascade<(I & 1) != 0, (I & 2) != 0, static_cast<Share>(I >> 2)>...};
}
// By move_f | move_pz << 1 | nasal share << 2.
constexpr auto kCascadeFns = cascade_fns(std::make_index_sequence<12>{});

using OutputFn = void (*)(float (&)[kMouthFloats][kLanes], const LaneStep&, const OutputConsts&,
                          const float (*)[kLanes], const float (*)[kLanes], const float (*)[kLanes],
                          const float (*)[kLanes], float (*)[kLanes]);
template <std::size_t... I>
constexpr std::array<OutputFn, sizeof...(I)> output_fns(std::index_sequence<I...>) {
  return {&lanes_output<(I & 1) != 0, (I & 2) != 0, (I & 4) != 0>...};
}
// By move_eq | air << 1 | plain << 2.
constexpr auto kOutputFns = output_fns(std::make_index_sequence<8>{});

__attribute__((target("avx2"))) void lanes_avx2(std::span<MouthState* const> mouths, const BankCall& call) {
  const std::size_t count = mouths.size();
  // Lanes without a singer read a zero state, zero frames and zero signals
  // and add nothing. The records turn into lanes eight fields at a time (the
  // last eight overlap the ones before).
  static_assert(kMouthFloats % 8 != 0 && kMouthFloats > 8 && kMouthFloats <= kLaneFrames);
  constexpr std::size_t kMouthTail = kMouthFloats - 8;
  float* records[kLanes];
  const float* rows[kLanes];
  for (std::size_t l = 0; l < kLanes; ++l) {
    records[l] = l < count ? reinterpret_cast<float*>(mouths[l]) : nullptr;
    rows[l] = l < count ? records[l] : kSilence;
  }
  alignas(32) float lanes[kMouthFloats][kLanes];
  for (std::size_t at = 0; at < kMouthTail; at += 8) columns8(rows, at, &lanes[at]);
  columns8(rows, kMouthTail, &lanes[kMouthTail]);
  const float wf = call.air_weight;
  const OutputConsts consts{splat(call.shelf_pole), splat(1.0f - call.shelf_pole), splat(wf)};
  const __m256 mix = splat(call.parallel_mix);
  const bool air = wf != 0.0f;

  const float* voiced[kLanes];
  const float* fric[kLanes];
  const float* airs[kLanes];
  for (std::size_t l = 0; l < kLanes; ++l) {
    const bool here = l < count;
    voiced[l] = here ? call.voiced.data() + l * kLaneStride : kSilence;
    fric[l] = here ? call.frication.data() + l * kLaneStride : kSilence;
    airs[l] = here && air ? call.air.data() + l * kLaneStride : kSilence;
  }
  float* left = call.left.data();
  float* right = call.right.data();

  alignas(32) float in_v[kStep][kLanes] = {}, in_f[kStep][kLanes] = {}, in_a[kStep][kLanes] = {};
  alignas(32) float casc[kStep][kLanes] = {}, out[kStep][kLanes] = {};
  LaneStep s;
  const ControlFrame* frames[kLanes];
  for (std::size_t l = count; l < kLanes; ++l) frames[l] = &kNoFrame;
  std::size_t step = 0;
  for (std::size_t s0 = call.first; s0 < call.end; s0 += kStep, ++step) {
    const std::size_t n = std::min(kStep, call.end - s0);
    // Lane l's frame lies kStepsPerBlock frames after lane l - 1's.
    const ControlFrame* first = &frame_of(call, count - 1, step) - (count - 1) * kStepsPerBlock;
    for (std::size_t l = 0; l < count; ++l) frames[l] = first + l * kStepsPerBlock;
    plan_lanes(s, lanes, frames, count, n);
    lane_inputs(voiced, s0, n, in_v);
    // Most steps of a group add no frication at all (no lane loud, none
    // running the parallel bank): then its samples are not read.
    const bool fricative = s.loud_lanes || s.par_lanes != Share::none;
    if (fricative) lane_inputs(fric, s0, n, in_f);
    if (air) lane_inputs(airs, s0, n, in_a);

    kCascadeFns[(s.move_f ? 1u : 0u) | (s.move_pz ? 2u : 0u) | static_cast<unsigned>(s.nasal_lanes) << 2](lanes, s,
                                                                                                          in_v, casc);
    const bool plain = s.par_lanes == Share::none && s.loud_lanes;
    kOutputFns[(s.move_eq ? 1u : 0u) | (air ? 2u : 0u) | (plain ? 4u : 0u)](lanes, s, consts, casc, in_v, in_a, in_f,
                                                                            out);
    if (s.par_lanes == Share::all)
      lanes_parallel<Share::all>(lanes, s, mix, in_f, out);
    else if (s.par_lanes == Share::some)
      lanes_parallel<Share::some>(lanes, s, mix, in_f, out);
    if (count == kLanes)
      lanes_sum<true>(s, out, count, left + s0, right + s0);
    else
      lanes_sum<false>(s, out, count, left + s0, right + s0);
    hold_targets(lanes, s);
  }

  for (std::size_t at = 0; at < kMouthTail; at += 8) lanes_back(lanes, at, count, records);
  lanes_back(lanes, kMouthTail, count, records);
  _mm256_zeroupper();
}

}  // namespace

void MouthState::set_air(float formant_scale, float rate, float top) noexcept {
  const float highest = 0.45f * rate;
  set_reso(air_reso_coef[0], std::min(4900.0f * formant_scale, highest), std::min(1400.0f * formant_scale, highest),
           rate);
  set_reso(air_reso_coef[1], std::min(6800.0f * formant_scale, highest), std::min(1400.0f * formant_scale, highest),
           rate);
  top_gain = top;
}

bool MouthState::finite() const noexcept {
  for (const auto& y : formant_y)
    if (!std::isfinite(y[0]) || !std::isfinite(y[1])) return false;
  return std::isfinite(pole_y[0]) && std::isfinite(pole_y[1]);
}

void MouthState::clear_formants() noexcept {
  for (auto& c : formant_coef) c = {0.0f, 0.0f, 0.0f};
  for (auto& y : formant_y) y = {0.0f, 0.0f};
  pole_y = {0.0f, 0.0f};
  air_eq_state = {0.0f, 0.0f};
}

float shelf_pole(double rate) noexcept { return static_cast<float>(std::exp(-2.0 * std::numbers::pi * 3400.0 / rate)); }

void mouth_one_scalar(MouthState& mouth, const BankCall& call) noexcept {
  if (call.first >= call.end) return;
  check_call(call, 1);
  run_one(mouth, call, 0);
}

void mouth_one_avx2(MouthState& mouth, const BankCall& call) noexcept {
  if (call.first >= call.end) return;
  check_call(call, 1);
  run_one_wave(mouth, call);
}

const FormantKernels& formant_kernels() noexcept {
  static const FormantKernels& kernels = choose_kernels(kFormantScalar, kFormantAvx2);
  return kernels;
}

void mouth_one(MouthState& mouth, const BankCall& call) noexcept { formant_kernels().mouth_one(mouth, call); }

void mouths_scalar(std::span<MouthState* const> group, const BankCall& call) noexcept {
  if (call.first >= call.end || group.empty()) return;
  ORVANE_ASSERT(group.size() <= kLanes, "more than eight singers in a lane group");
  check_call(call, group.size());
  for (std::size_t l = 0; l < group.size(); ++l) run_one(*group[l], call, l);
}

void mouths_avx2(std::span<MouthState* const> group, const BankCall& call) noexcept {
  if (call.first >= call.end || group.empty()) return;
  ORVANE_ASSERT(group.size() <= kLanes, "more than eight singers in a lane group");
  check_call(call, group.size());
  lanes_avx2(group, call);
}

void mouths(std::span<MouthState* const> group, const BankCall& call) noexcept {
  const FormantKernels& kernels = formant_kernels();
  if (group.size() == 1)
    kernels.mouth_one(*group[0], call);
  else
    kernels.mouths(group, call);
}

}  // namespace orvane_core::voices
