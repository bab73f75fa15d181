#include "voices/synth/excite.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/cpu.hpp"
#include "base/panic.hpp"
#include "base/rng.hpp"
#include "base/transpose8.hpp"

namespace orvane_core::voices {

namespace {

// The rasp: the folds' pulses dipped by a slow noise and roughened by noise
// in proportion to each sample, so that its level follows the voice's. A
// first form multiplied the pulses by 1 + k u (u uniform in [-1, 1), k up to
// 3 at `voice_rasp` 3) and added white noise x 0.025 x rasp into the
// aspiration, which the level product (and the evening of close vowels, up
// to x 8) raised twice: a clean tenor's "loo" went from -15.6 dBTP to +12.3
// at rasp 3, where "la" rose from -21.4 to -11.3, and the rock presets' close
// vowels clipped at rasp 0. The pulses here are multiplied by 1 - d m, where
// m is a one-pole low-passed noise (about 600 Hz at 48 kHz), its size
// scaled to about 0.4 on average and at most 1, and d = 0.9 k / (k + 1) of
// the same k (0.23 at k 0.35, 0.68 at 3); then the dipped sample's own size x
// 0.3 d x u is added. From rasp 0 to 3 the four rock presets' and a clean
// tenor's "loo", "lee", "la", "glue" and "true" then fall by 0.2 to 2.3 dB
// in true peak, none nearing full scale (the rock presets' close vowels had
// reached +3.5 to +9.7 dBTP at rasp 0 and +18.9 at 3).
constexpr float kRaspLp = 0.075f;
constexpr float kRaspNorm = 4.4f;
constexpr float kRaspDepth = 0.9f;
constexpr float kRaspNoise = 0.3f;

inline float rasp_dip(float amp, float rasp_level) noexcept {
  const float k = (0.8f * std::min(amp, 1.0f) + 0.2f) * rasp_level;
  return kRaspDepth * k / (k + 1.0f);
}

// The source anti-alias low-pass, one sample, in direct form I: the inputs'
// terms first, then the output two samples back, the last output alone at
// the end, so that the recursion from one output to the next is a single
// multiply and subtract. x1, x2 and y1, y2 are the last two inputs and
// outputs.
[[gnu::always_inline]] inline float aa_step(float s, const std::array<float, 5>& c, float& x1, float& x2, float& y1,
                                            float& y2) noexcept {
  const float y = (((c[0] * s + c[1] * x1) + c[2] * x2) - c[4] * y2) - c[3] * y1;
  x2 = x1;
  x1 = s;
  y2 = y1;
  y1 = y;
  return y;
}

// A step's frames of no frication: -0 (a full step in a few vector stores).
void no_frication(float* to, std::size_t n) noexcept {
  if (n == kStep) {
    for (std::size_t i = 0; i < kStep; ++i) to[i] = -0.0f;
  } else {
    std::fill_n(to, n, -0.0f);
  }
}

// The one-singer loops below are each compiled twice, as plain code and in
// AVX2's encoding (three-operand scalar arithmetic: fewer register copies and
// spills); both make the same operations, so the same samples.
using StepRun = void (*)(const Excite&, ExciteState&, const ExciteMembers&, float*, float*, float*) noexcept;

// A sustained sound of one member with nothing but its pulse: no noise, no
// grit and the air cut at rest (nothing enters it without noise, so it stays
// so). The same operations as the general loop below without its branches
// (x times a loudness gain of 1 is x, and so, when Voiced, x times a voicing
// of 1), reading only what they need.
template <bool Voiced>
[[gnu::always_inline]] inline void pulse_only_body(const Excite& in, ExciteState& io, const ExciteMembers& em,
                                                   float* __restrict voiced, float* __restrict fric,
                                                   float* __restrict airs) noexcept {
  const std::size_t n = in.n;
  const std::size_t at = in.lead < kMaxMembers ? in.lead : 0;
  const std::array<float, 5> aa = in.aa;
  const float voicing = in.voicing, gain = in.lg;
  float aa_x1 = io.aa_x1, aa_x2 = io.aa_x2, aa_y1 = io.aa_y1, aa_y2 = io.aa_y2;
  PulseRun lone(em.mem[at], em.weight[at]);
  const CycleSettings& cs = em.cs[at];
  float* const out = voiced + in.s0;
  lone.run(n, cs, [&](std::size_t i, float v) {
    float sum = 0.0f;
    sum += v;
    if constexpr (!Voiced) sum *= voicing;
    out[i] = aa_step(sum, aa, aa_x1, aa_x2, aa_y1, aa_y2) * gain;
  });
  no_frication(fric + in.s0, n);
  if (in.air_on) std::fill_n(airs + in.s0, n, 0.0f);
  lone.store();
  io.aa_x1 = aa_x1;
  io.aa_x2 = aa_x2;
  io.aa_y1 = aa_y1;
  io.aa_y2 = aa_y2;
}

template <bool Voiced>
[[gnu::noinline]] void excite_pulse_only(const Excite& in, ExciteState& io, const ExciteMembers& em, float* voiced,
                                         float* fric, float* airs) noexcept {
  pulse_only_body<Voiced>(in, io, em, voiced, fric, airs);
}

template <bool Voiced>
__attribute__((target("avx2"))) [[gnu::noinline]] void excite_pulse_only_avx2(const Excite& in, ExciteState& io,
                                                                              const ExciteMembers& em, float* voiced,
                                                                              float* fric, float* airs) noexcept {
  pulse_only_body<Voiced>(in, io, em, voiced, fric, airs);
}

// One step's excitation, sample by sample: the members' pulses, the
// anti-alias low-pass, the loudness compensation and grit, the noises (when
// Noise) and the air cut; One when exactly one member sounds (the lead).
template <bool One, bool Noise, bool Still>
[[gnu::always_inline]] inline void excite_body(const Excite& in, ExciteState& io, const ExciteMembers& em,
                                               float* __restrict voiced, float* __restrict fric,
                                               float* __restrict airs) noexcept {
  const std::size_t s0 = in.s0, n = in.n, lead = in.lead, n_members = in.n_members;
  Member* const mem = em.mem;
  const MemberStep* const ms = em.ms;
  const CycleSettings* const cs = em.cs;
  const float* const weight = em.weight;
  const float voicing = in.voicing, lg = in.lg, grit = in.grit, amp = in.amp, level_product = in.level_product;
  const float fric_factor = in.fric_factor, breath_k = in.breath_k, smoke_k = in.smoke_k, rasp_level = in.rasp_level;
  const float asp_k = in.asp_k, air_k = in.air_k, steady_k = in.steady_k, breath_excess = in.breath_excess;
  const float asp_k_in = in.asp_k_in, top_k = in.top_k;
  const float asp_corner = in.asp_corner, fric_corner = in.fric_corner, bright_gain = in.bright_gain;
  const bool fricating = in.fricating, air_on = in.air_on;
  const bool lg_on = lg != 1.0f, grit_on = grit > 0.0f;
  const std::array<float, 5> aa = in.aa;
  std::uint64_t& noise_state = lead < kMaxMembers ? mem[lead].rng : mem[0].rng;
  float aa_x1 = io.aa_x1, aa_x2 = io.aa_x2, aa_y1 = io.aa_y1, aa_y2 = io.aa_y2;
  float n_lp = io.n_lp, bp0 = io.bp0, bp1 = io.bp1, asp_lp = io.asp_lp;
  float fric_hp = io.fric_hp, sm0 = io.sm0, sm1 = io.sm1;
  float ac0 = io.ac0, ac1 = io.ac1, rasp_lp = io.rasp_lp;
  const float rasp_depth = rasp_dip(amp, rasp_level);
  const float rasp_noise = rasp_depth * kRaspNoise;
  const float te_lead = lead < kMaxMembers ? mem[lead].lf.te : 0.6f;
  const float inv_te = 1.0f / te_lead;
  const float inv_n = 1.0f / static_cast<float>(n);
  // The air cut moves from the previous step's to this step's across the
  // step; where the two are equal (Still) every sample's interpolation gives
  // prev + 0, so it is made once.
  const std::array<float, 5> cut_prev = in.cut_prev, cut_now = in.cut_now;
  const float sq0 = cut_prev[0] + 0.0f, sq1 = cut_prev[1] + 0.0f, sq2 = cut_prev[2] + 0.0f, sq3 = cut_prev[3] + 0.0f,
              sq4 = cut_prev[4] + 0.0f;
  // One sounding member (a soloist, a lone section voice): its pulse runs
  // in locals.
  const std::size_t lone_at = lead < kMaxMembers ? lead : 0;
  PulseRun lone(mem[lone_at], One ? weight[lone_at] : 0.0f);
  const CycleSettings& lone_cs = cs[lone_at];
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t t = s0 + i;
    // The members' pulses.
    float sum = 0.0f;
    float lead_phase = 0.0f;
    if constexpr (One) {
      sum += lone.step(lone_cs);
      lead_phase = lone.phase();
    } else {
      for (std::size_t mi = 0; mi < n_members; ++mi) {
        if (!ms[mi].sounding) continue;
        Member& m = mem[mi];
        const float v = pulse_step(m, cs[mi]);
        sum += weight[mi] * m.len_factor * m.amp_factor * m.growl_amp * v;
      }
      if (lead < kMaxMembers) lead_phase = mem[lead].phase;
    }
    sum *= voicing;
    // Anti-alias low-pass and the loudness compensation.
    float x = aa_step(sum, aa, aa_x1, aa_x2, aa_y1, aa_y2);
    if (lg_on) x *= lg;
    if (grit_on) {
      const float g = 1.0f + 4.5f * grit;
      const float xg = x * g;
      x = std::tanh(grit * 0.18f * xg * xg + xg) * (1.0f + 0.35f * grit) / g;
    }

    float asp = 0.0f, air_noise = 0.0f;
    if constexpr (Noise) {
      // The noise source.
      const float u = noise_draw(noise_state);
      n_lp = 0.4f * u + 0.6f * n_lp;
      const float e = u - n_lp;
      bp0 += (e - bp0) * 0.41f;
      bp1 += (e - bp1) * 0.25f;
      const float asp_in = e + (bp0 - e) * (1.0f - breath_excess);
      if (asp_corner > 0.0f) asp_lp += (asp_in - asp_lp) * asp_corner;
      // The pulse envelope of the first member's cycle.
      float env = 0.12f;
      if (lead < kMaxMembers && lead_phase < te_lead) {
        const float xx = lead_phase * inv_te;
        const float p = 6.75f * xx * xx * (1.0f - xx);
        env = 0.12f + 0.88f * p * p;
      }
      const float pulsed = bp1 * env;
      float noise = pulsed * breath_k;
      // A word's top: the noise less its 4-kHz low pass, twice, pulsed.
      if (top_k != 0.0f) noise += ((e - bp0) * env) * top_k;
      if (smoke_k != 0.0f) {
        sm0 += (pulsed - sm0) * 0.23f;
        sm1 += (sm0 - sm1) * 0.23f;
        noise += sm1 * smoke_k;
      }
      if (rasp_level > 0.0f) {
        rasp_lp = rasp_lp + (u - rasp_lp) * kRaspLp;
        const float dipped = x * (1.0f - rasp_depth * std::min(std::abs(rasp_lp) * kRaspNorm, 1.0f));
        x = dipped + std::abs(dipped) * rasp_noise * u;
      }
      const float asp_src = asp_corner > 0.0f ? asp_lp : e;
      // Aspiration and breath through the air cut, into the voice.
      float asp_sum = noise + asp_src * asp_k;
      if (asp_k_in != 0.0f) asp_sum = asp_sum + asp_in * asp_k_in;
      asp = asp_sum * level_product;
      if (air_on) air_noise = (air_k * pulsed + steady_k * u) * level_product * bright_gain;
      // Frication.
      if (fricating) {
        float fu = noise_draw(noise_state);
        if (fric_corner > 0.0f) {
          fric_hp += (fu - fric_hp) * fric_corner;
          fu -= fric_hp;
        }
        if (voicing > 0.05f) fu *= 0.5f + 0.5f * std::min(amp, 1.0f);
        fric[t] = fu * level_product * fric_factor;
      } else {
        fric[t] = -0.0f;
      }
    } else {
      fric[t] = -0.0f;
    }
    if (asp != 0.0f || ac0 != 0.0f || ac1 != 0.0f) {
      if constexpr (Still) {
        const float y = sq0 * asp + ac0;
        ac0 = (sq1 * asp - sq3 * y) + ac1;
        ac1 = sq2 * asp - sq4 * y;
        x += y;
      } else {
        const float fi = static_cast<float>(i + 1) * inv_n;
        std::array<float, 5> q{};
        for (std::size_t j = 0; j < 5; ++j) q[j] = cut_prev[j] + (cut_now[j] - cut_prev[j]) * fi;
        const float y = q[0] * asp + ac0;
        ac0 = (q[1] * asp - q[3] * y) + ac1;
        ac1 = q[2] * asp - q[4] * y;
        x += y;
      }
    }
    voiced[t] = x;
    if (air_on) airs[t] = air_noise;
  }
  if constexpr (One) lone.store();
  io = ExciteState{aa_x1, aa_x2, aa_y1, aa_y2, n_lp, bp0, bp1, asp_lp, fric_hp, sm0, sm1, ac0, ac1, rasp_lp};
}

template <bool One, bool Noise, bool Still>
[[gnu::noinline]] void excite(const Excite& in, ExciteState& io, const ExciteMembers& em, float* voiced, float* fric,
                              float* airs) noexcept {
  excite_body<One, Noise, Still>(in, io, em, voiced, fric, airs);
}

template <bool One, bool Noise, bool Still>
__attribute__((target("avx2"))) [[gnu::noinline]] void excite_avx2(const Excite& in, ExciteState& io,
                                                                   const ExciteMembers& em, float* voiced, float* fric,
                                                                   float* airs) noexcept {
  excite_body<One, Noise, Still>(in, io, em, voiced, fric, airs);
}

// The one-singer loops by case: [avx2][one member][noise][still].
constexpr StepRun kStepRuns[2][2][2][2] = {
    {{{excite<false, false, false>, excite<false, false, true>},
      {excite<false, true, false>, excite<false, true, true>}},
     {{excite<true, false, false>, excite<true, false, true>}, {excite<true, true, false>, excite<true, true, true>}}},
    {{{excite_avx2<false, false, false>, excite_avx2<false, false, true>},
      {excite_avx2<false, true, false>, excite_avx2<false, true, true>}},
     {{excite_avx2<true, false, false>, excite_avx2<true, false, true>},
      {excite_avx2<true, true, false>, excite_avx2<true, true, true>}}}};
constexpr StepRun kPulseOnly[2][2] = {{excite_pulse_only<false>, excite_pulse_only<true>},
                                      {excite_pulse_only_avx2<false>, excite_pulse_only_avx2<true>}};

// ---- eight singers in lanes ----------------------------------------------

// One member slot of the eight lanes: lane l's member `slot` (its pulse as
// PulseRun holds it). A slot that is held keeps the member's pulse from step
// to step; the member's phase, phasor, return value and open flag are
// written back when the lane lets it go. A slot taking no part is inert:
// phase, increment and open flag 0, so that it never starts a cycle, and it
// adds nothing.
struct alignas(32) Slot {
  float phase[8], inc[8], te[8], z0[8], z1[8], r0[8], r1[8], ret[8], decay[8];
  float ten[8], slope[8], offset[8], eps[8], factor[8];
  std::uint32_t open[8];      // all ones while the open phase runs
  std::uint32_t sounding[8];  // all ones where the member sounds this step
  std::uint32_t lead[8];      // all ones where it is its singer's first sounding member
  float weight[8];
  // The member's cycle values a retune and the factor read (its LF rates,
  // length, amplitude and growl factors), and the step's increment before
  // the length factor where the lanes retune it.
  float alpha[8], omega[8], len[8], amp[8], growl[8], want[8];
  Member* mem[8];
  const CycleSettings* cs[8];
};

// The lanes' running values, one column per singer.
struct alignas(32) Lanes {
  Slot slot[kMaxMembers];
  float te_lead[8];  // the first sounding member's te when the step began
  float voicing[8], lg[8], aa_x1[8], aa_x2[8], aa_y1[8], aa_y2[8], ac0[8], ac1[8];
  float cut_prev[5][8], cut_now[5][8];
  // The noise of a step that draws it (Noise): per-lane switches (all ones
  // or 0), levels and states, and the first sounding member's random stream
  // while it runs.
  std::uint32_t noisy[8], fricating[8], smoky[8], rasping[8], asp_on[8], fric_hp_on[8], fric_pulsed[8], air_on[8];
  std::uint32_t asp_high[8];
  float asp_k_in[8];
  float breath_k[8], smoke_k[8], rasp_x[8], rasp_n[8], asp_k[8], lp[8], air_k[8], steady_k[8], top_k[8];
  float fric_factor[8], fric_amp[8], keep[8], asp_corner[8], fric_corner[8], bright[8];
  float n_lp[8], bp0[8], bp1[8], asp_lp[8], fric_hp[8], sm0[8], sm1[8], rasp_lp[8];
  alignas(32) std::uint64_t rng[8];
  float* out[8];                                            // the lane's voiced list at the step's first frame
  float* fric[8];                                           // its frication list there
  float* air[8];                                            // its air list there
  float spare[8][16], spare_fric[8][16], spare_air[8][16];  // where an inert lane's samples go
};

void load_pulse(Slot& P, std::size_t l, const Member& m) noexcept {
  P.phase[l] = m.phase;
  P.inc[l] = m.last_inc;
  P.te[l] = m.lf.te;
  P.z0[l] = m.z[0];
  P.z1[l] = m.z[1];
  P.r0[l] = m.rot[0];
  P.r1[l] = m.rot[1];
  P.ret[l] = m.ret;
  P.decay[l] = m.ret_decay;
  P.ten[l] = m.lf.ten;
  P.slope[l] = m.lf.ret_slope;
  P.offset[l] = m.offset;
  P.eps[l] = m.lf.epsilon;
  P.open[l] = m.in_open != 0 ? 0xffffffffu : 0u;
  P.factor[l] = P.weight[l] * m.len_factor * m.amp_factor * m.growl_amp;
  P.alpha[l] = m.lf.alpha;
  P.omega[l] = m.lf.omega;
  P.len[l] = m.len_factor;
  P.amp[l] = m.amp_factor;
  P.growl[l] = m.growl_amp;
}

void store_pulse(const Slot& P, std::size_t l, Member& m) noexcept {
  m.phase = P.phase[l];
  m.z = {P.z0[l], P.z1[l]};
  m.ret = P.ret[l];
  m.in_open = P.open[l] != 0 ? 1 : 0;
}

void make_inert(Slot& P, std::size_t l) noexcept {
  P.phase[l] = 0.0f;
  P.inc[l] = 0.0f;
  P.ret[l] = 0.0f;  // and kept there (no values decaying into subnormals)
  P.decay[l] = 0.0f;
  P.open[l] = 0;
  P.sounding[l] = 0;
  P.lead[l] = 0;
  P.mem[l] = nullptr;
}

void make_inert(Lanes& L, std::size_t l) noexcept {
  for (Slot& P : L.slot) make_inert(P, l);
  L.aa_x1[l] = L.aa_x2[l] = L.aa_y1[l] = L.aa_y2[l] = 0.0f;
  L.ac0[l] = 0.0f;
  L.ac1[l] = 0.0f;
  L.te_lead[l] = 1.0f;
  L.noisy[l] = L.fricating[l] = L.smoky[l] = L.rasping[l] = L.air_on[l] = 0;
  L.out[l] = L.spare[l];
  L.fric[l] = L.spare_fric[l];
  L.air[l] = L.spare_air[l];
}

// A member whose phase passed 1 (already lowered by 1) starts a new cycle,
// as PulseRun does (the first sounding member from the lane's random
// stream while a noise step runs); one whose open phase ended turns to its
// return phase.
template <bool Noise>
void lane_events(Lanes& L, std::size_t slot, std::uint32_t wraps, std::uint32_t closes) noexcept {
  Slot& P = L.slot[slot];
  for (std::uint32_t bits = wraps; bits != 0; bits &= bits - 1) {
    const auto l = static_cast<std::size_t>(std::countr_zero(bits));
    Member& m = *P.mem[l];
    const CycleSettings& cs = *P.cs[l];
    const bool lead = Noise && P.lead[l] != 0;
    m.phase = P.phase[l];
    if (lead) m.rng = L.rng[l];
    draw_cycle(m, cs);
    lf_init_cycle(m, cs.oq, cs.rk, cs.ta, cs.inc * m.len_factor);
    if (lead) L.rng[l] = m.rng;
    load_pulse(P, l, m);
  }
  for (std::uint32_t bits = closes; bits != 0; bits &= bits - 1) {
    const auto l = static_cast<std::size_t>(std::countr_zero(bits));
    P.open[l] = 0;
    P.ret[l] = pulse_exp(-P.eps[l] * (P.phase[l] - P.te[l]));
  }
}

// Eight gathered frames (one vector per frame) to each lane's list, or the
// first `count` of them.
__attribute__((target("avx2"))) inline void put_frames(__m256* rows, float* const* to, std::size_t at,
                                                       std::size_t count) noexcept {
  if (count == 8) {
    transpose8(rows);
    for (std::size_t l = 0; l < 8; ++l) _mm256_storeu_ps(to[l] + at, rows[l]);
    return;
  }
  alignas(32) float tail[8][8];
  for (std::size_t k = 0; k < count; ++k) _mm256_store_ps(tail[k], rows[k]);
  for (std::size_t l = 0; l < 8; ++l)
    for (std::size_t k = 0; k < count; ++k) to[l][at + k] = tail[k][l];
}

// (a * c) mod 2^64 in each 64-bit lane, from 32-bit products.
__attribute__((target("avx2"))) inline __m256i mul64(__m256i a, __m256i c_lo, __m256i c_hi) noexcept {
  const __m256i lo = _mm256_mul_epu32(a, c_lo);
  const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), c_lo), _mm256_mul_epu32(a, c_hi));
  return _mm256_add_epi64(lo, _mm256_slli_epi64(cross, 32));
}

// The SplitMix64 finaliser and noise_draw's value, four streams at once.
__attribute__((target("avx2"))) inline __m128 draw4(__m256i state) noexcept {
  const __m256i c1_lo = _mm256_set1_epi64x(0xbf58476d1ce4e5b9ULL & 0xffffffffULL);
  const __m256i c1_hi = _mm256_set1_epi64x(0xbf58476d1ce4e5b9ULL >> 32);
  const __m256i c2_lo = _mm256_set1_epi64x(0x94d049bb133111ebULL & 0xffffffffULL);
  const __m256i c2_hi = _mm256_set1_epi64x(0x94d049bb133111ebULL >> 32);
  __m256i z = state;
  z = mul64(_mm256_xor_si256(z, _mm256_srli_epi64(z, 30)), c1_lo, c1_hi);
  z = mul64(_mm256_xor_si256(z, _mm256_srli_epi64(z, 27)), c2_lo, c2_hi);
  z = _mm256_xor_si256(z, _mm256_srli_epi64(z, 31));
  // z >> 11 (53 bits) as a double, exactly: its two 32-bit halves through
  // the 2^52 exponent pattern.
  const __m256i v = _mm256_srli_epi64(z, 11);
  const __m256i magic = _mm256_set1_epi64x(0x4330000000000000LL);
  const __m256d two52 = _mm256_set1_pd(4503599627370496.0);
  const __m256d hi = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(v, 32), magic)), two52);
  const __m256i lo_bits = _mm256_and_si256(v, _mm256_set1_epi64x(0xffffffffLL));
  const __m256d lo = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(lo_bits, magic)), two52);
  const __m256d d = _mm256_add_pd(_mm256_mul_pd(hi, _mm256_set1_pd(4294967296.0)), lo);
  const __m256d r = _mm256_sub_pd(_mm256_mul_pd(d, _mm256_set1_pd(2.0 / 9007199254740992.0)), _mm256_set1_pd(1.0));
  return _mm256_cvtpd_ps(r);
}

// Advances the streams of the lanes in `mask` (eight 32-bit switches) and
// returns their uniforms in [-1, 1).
__attribute__((target("avx2"))) inline __m256 draw8(__m256i& s_lo, __m256i& s_hi, __m256 mask) noexcept {
  const __m256i step = _mm256_set1_epi64x(static_cast<long long>(SplitMix64::kIncrement));
  const __m256i m = _mm256_castps_si256(mask);
  const __m256i m_lo = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(m));
  const __m256i m_hi = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(m, 1));
  s_lo = _mm256_add_epi64(s_lo, _mm256_and_si256(step, m_lo));
  s_hi = _mm256_add_epi64(s_hi, _mm256_and_si256(step, m_hi));
  return _mm256_set_m128(draw4(s_hi), draw4(s_lo));
}

__attribute__((target("avx2"))) inline __m256 mask_of(const std::uint32_t* bits) noexcept {
  return _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(bits)));
}

// The lanes' running values of a step, in registers across its frames: the
// anti-alias filter and air cut states, each member slot's cycle, and (with
// noise) the random streams and the noise filters.
template <std::size_t Slots>
struct LaneRegs {
  __m256 aa_x1, aa_x2, aa_y1, aa_y2, ac0, ac1;
  __m256 phase[Slots], z0[Slots], z1[Slots], ret[Slots], open[Slots];
  __m256i s_lo, s_hi;
  __m256 n_lp, bp0, bp1, asp_lp, fric_hp, sm0, sm1, rasp_lp;
};

template <bool Noise, std::size_t Slots>
__attribute__((target("avx2"), always_inline)) inline void lanes_load(const Lanes& L, LaneRegs<Slots>& r) noexcept {
  r.aa_x1 = _mm256_load_ps(L.aa_x1), r.aa_x2 = _mm256_load_ps(L.aa_x2);
  r.aa_y1 = _mm256_load_ps(L.aa_y1), r.aa_y2 = _mm256_load_ps(L.aa_y2);
  r.ac0 = _mm256_load_ps(L.ac0), r.ac1 = _mm256_load_ps(L.ac1);
  for (std::size_t k = 0; k < Slots; ++k) {
    const Slot& P = L.slot[k];
    r.phase[k] = _mm256_load_ps(P.phase);
    r.z0[k] = _mm256_load_ps(P.z0);
    r.z1[k] = _mm256_load_ps(P.z1);
    r.ret[k] = _mm256_load_ps(P.ret);
    r.open[k] = mask_of(P.open);
  }
  r.s_lo = r.s_hi = __m256i{};
  r.n_lp = r.bp0 = r.bp1 = r.asp_lp = r.fric_hp = r.sm0 = r.sm1 = r.rasp_lp = __m256{};
  if constexpr (Noise) {
    r.s_lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(L.rng));
    r.s_hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(L.rng + 4));
    r.n_lp = _mm256_load_ps(L.n_lp);
    r.bp0 = _mm256_load_ps(L.bp0);
    r.bp1 = _mm256_load_ps(L.bp1);
    r.asp_lp = _mm256_load_ps(L.asp_lp);
    r.fric_hp = _mm256_load_ps(L.fric_hp);
    r.sm0 = _mm256_load_ps(L.sm0);
    r.sm1 = _mm256_load_ps(L.sm1);
    r.rasp_lp = _mm256_load_ps(L.rasp_lp);
  }
}

// One frame of the members' pulses, summed in member order; a member whose
// cycle wraps or closes in some lane hands its slot to `lane_events` and
// takes it back.
template <bool Noise, std::size_t Slots>
__attribute__((target("avx2"), always_inline)) inline void lanes_pulses(Lanes& L, LaneRegs<Slots>& r, __m256& sum,
                                                                        __m256& lead_phase) noexcept {
  const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
  sum = zero;
  lead_phase = zero;
  for (std::size_t k = 0; k < Slots; ++k) {
    Slot& P = L.slot[k];
    const __m256 ph = _mm256_add_ps(r.phase[k], _mm256_load_ps(P.inc));
    const __m256 wrap = _mm256_cmp_ps(ph, one, _CMP_GE_OQ);
    const __m256 lt = _mm256_cmp_ps(ph, _mm256_load_ps(P.te), _CMP_LT_OQ);
    const __m256 running = _mm256_andnot_ps(wrap, r.open[k]);
    const __m256 turn = _mm256_and_ps(running, lt);
    const __m256 closes = _mm256_andnot_ps(lt, running);
    const __m256 holds = _mm256_or_ps(wrap, r.open[k]);  // the return value does not decay
    const __m256 r0 = _mm256_load_ps(P.r0), r1 = _mm256_load_ps(P.r1);
    const __m256 re = _mm256_sub_ps(_mm256_mul_ps(r.z0[k], r0), _mm256_mul_ps(r.z1[k], r1));
    const __m256 im = _mm256_add_ps(_mm256_mul_ps(r.z0[k], r1), _mm256_mul_ps(r.z1[k], r0));
    r.z0[k] = _mm256_blendv_ps(r.z0[k], re, turn);
    r.z1[k] = _mm256_blendv_ps(r.z1[k], im, turn);
    r.ret[k] = _mm256_blendv_ps(_mm256_mul_ps(r.ret[k], _mm256_load_ps(P.decay)), r.ret[k], holds);
    r.phase[k] = _mm256_blendv_ps(ph, _mm256_sub_ps(ph, one), wrap);
    const auto wraps = static_cast<std::uint32_t>(_mm256_movemask_ps(wrap));
    const auto closed = static_cast<std::uint32_t>(_mm256_movemask_ps(closes));
    if ((wraps | closed) != 0) [[unlikely]] {
      _mm256_store_ps(P.phase, r.phase[k]);
      _mm256_store_ps(P.z0, r.z0[k]);
      _mm256_store_ps(P.z1, r.z1[k]);
      _mm256_store_ps(P.ret, r.ret[k]);
      _mm256_store_si256(reinterpret_cast<__m256i*>(P.open), _mm256_castps_si256(r.open[k]));
      if constexpr (Noise) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(L.rng), r.s_lo);
        _mm256_store_si256(reinterpret_cast<__m256i*>(L.rng + 4), r.s_hi);
      }
      lane_events<Noise>(L, k, wraps, closed);
      r.phase[k] = _mm256_load_ps(P.phase);
      r.z0[k] = _mm256_load_ps(P.z0);
      r.z1[k] = _mm256_load_ps(P.z1);
      r.ret[k] = _mm256_load_ps(P.ret);
      r.open[k] = mask_of(P.open);
      if constexpr (Noise) {
        r.s_lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(L.rng));
        r.s_hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(L.rng + 4));
      }
    }
    const __m256 v_open = _mm256_mul_ps(r.z1[k], _mm256_load_ps(P.ten));
    const __m256 v_ret = _mm256_mul_ps(_mm256_load_ps(P.slope), _mm256_sub_ps(r.ret[k], _mm256_load_ps(P.offset)));
    const __m256 v = _mm256_mul_ps(_mm256_load_ps(P.factor), _mm256_blendv_ps(v_ret, v_open, r.open[k]));
    if constexpr (Slots == 1) {
      sum = _mm256_add_ps(zero, v);
      if constexpr (Noise) lead_phase = r.phase[k];
    } else {
      sum = _mm256_blendv_ps(sum, _mm256_add_ps(sum, v), mask_of(P.sounding));
      if constexpr (Noise) lead_phase = _mm256_blendv_ps(lead_phase, r.phase[k], mask_of(P.lead));
    }
  }
}

// The parts of the noise some lane of the step has.
struct NoiseParts {
  bool smoke = false, rasp = false, air = false, fric = false, asp_high = false, top = false;
};

// One frame of the noise: the source, the aspiration, the pulsed breath with
// smoke and rasp, the air noise's row and the frication's row (from a second
// draw of the fricating lanes); `x` takes the rasp. The aspiration comes
// back.
template <std::size_t Slots>
__attribute__((target("avx2"), always_inline)) inline __m256 lanes_noise(Lanes& L, LaneRegs<Slots>& r, __m256& x,
                                                                         __m256 lead_phase, __m256 te_lead,
                                                                         __m256 inv_te, NoiseParts any, __m256& air_row,
                                                                         __m256& fric_row) noexcept {
  const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
  const __m256 noisy = mask_of(L.noisy);
  // The noise source.
  const __m256 u = draw8(r.s_lo, r.s_hi, noisy);
  const __m256 lp_new =
      _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.4f), u), _mm256_mul_ps(_mm256_set1_ps(0.6f), r.n_lp));
  r.n_lp = _mm256_blendv_ps(r.n_lp, lp_new, noisy);
  const __m256 e = _mm256_sub_ps(u, r.n_lp);
  r.bp0 = _mm256_blendv_ps(r.bp0, _mm256_add_ps(r.bp0, _mm256_mul_ps(_mm256_sub_ps(e, r.bp0), _mm256_set1_ps(0.41f))),
                           noisy);
  r.bp1 = _mm256_blendv_ps(r.bp1, _mm256_add_ps(r.bp1, _mm256_mul_ps(_mm256_sub_ps(e, r.bp1), _mm256_set1_ps(0.25f))),
                           noisy);
  const __m256 asp_on = _mm256_and_ps(noisy, mask_of(L.asp_on));
  const __m256 asp_in = _mm256_add_ps(e, _mm256_mul_ps(_mm256_sub_ps(r.bp0, e), _mm256_load_ps(L.keep)));
  const __m256 asp_new =
      _mm256_add_ps(r.asp_lp, _mm256_mul_ps(_mm256_sub_ps(asp_in, r.asp_lp), _mm256_load_ps(L.asp_corner)));
  r.asp_lp = _mm256_blendv_ps(r.asp_lp, asp_new, asp_on);
  // The pulse envelope of the first sounding member's cycle.
  const __m256 xx = _mm256_mul_ps(lead_phase, inv_te);
  const __m256 p = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(6.75f), xx), xx), _mm256_sub_ps(one, xx));
  const __m256 env_open =
      _mm256_add_ps(_mm256_set1_ps(0.12f), _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.88f), p), p));
  const __m256 env = _mm256_blendv_ps(_mm256_set1_ps(0.12f), env_open, _mm256_cmp_ps(lead_phase, te_lead, _CMP_LT_OQ));
  const __m256 pulsed = _mm256_mul_ps(r.bp1, env);
  __m256 noise = _mm256_mul_ps(pulsed, _mm256_load_ps(L.breath_k));
  if (any.top) {
    const __m256 top_k = _mm256_load_ps(L.top_k);
    const __m256 top = _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(e, r.bp0), env), top_k);
    noise = _mm256_blendv_ps(noise, _mm256_add_ps(noise, top), _mm256_cmp_ps(top_k, zero, _CMP_NEQ_UQ));
  }
  // (Each part where some lane has it; elsewhere its blends keep every lane
  // as it was.)
  if (any.smoke) {
    const __m256 smoky = mask_of(L.smoky);
    r.sm0 = _mm256_blendv_ps(
        r.sm0, _mm256_add_ps(r.sm0, _mm256_mul_ps(_mm256_sub_ps(pulsed, r.sm0), _mm256_set1_ps(0.23f))), smoky);
    r.sm1 = _mm256_blendv_ps(
        r.sm1, _mm256_add_ps(r.sm1, _mm256_mul_ps(_mm256_sub_ps(r.sm0, r.sm1), _mm256_set1_ps(0.23f))), smoky);
    noise = _mm256_blendv_ps(noise, _mm256_add_ps(noise, _mm256_mul_ps(r.sm1, _mm256_load_ps(L.smoke_k))), smoky);
  }
  if (any.rasp) {
    const __m256 rasping = mask_of(L.rasping);
    r.rasp_lp = _mm256_blendv_ps(
        r.rasp_lp, _mm256_add_ps(r.rasp_lp, _mm256_mul_ps(_mm256_sub_ps(u, r.rasp_lp), _mm256_set1_ps(kRaspLp))),
        rasping);
    const __m256 size = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), r.rasp_lp);
    const __m256 dip = _mm256_min_ps(_mm256_mul_ps(size, _mm256_set1_ps(kRaspNorm)), one);
    const __m256 dipped = _mm256_mul_ps(x, _mm256_sub_ps(one, _mm256_mul_ps(_mm256_load_ps(L.rasp_x), dip)));
    const __m256 rough =
        _mm256_mul_ps(_mm256_mul_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), dipped), _mm256_load_ps(L.rasp_n)), u);
    x = _mm256_blendv_ps(x, _mm256_add_ps(dipped, rough), rasping);
  }
  const __m256 asp_src = _mm256_blendv_ps(e, r.asp_lp, mask_of(L.asp_on));
  const __m256 lp = _mm256_load_ps(L.lp);
  __m256 asp_sum = _mm256_add_ps(noise, _mm256_mul_ps(asp_src, _mm256_load_ps(L.asp_k)));
  if (any.asp_high)
    asp_sum = _mm256_blendv_ps(asp_sum, _mm256_add_ps(asp_sum, _mm256_mul_ps(asp_in, _mm256_load_ps(L.asp_k_in))),
                               mask_of(L.asp_high));
  const __m256 asp = _mm256_blendv_ps(zero, _mm256_mul_ps(asp_sum, lp), noisy);
  if (any.air) {
    air_row = _mm256_mul_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_load_ps(L.air_k), pulsed),
                                                        _mm256_mul_ps(_mm256_load_ps(L.steady_k), u)),
                                          lp),
                            _mm256_load_ps(L.bright));
  }
  // Frication, from a second draw of the fricating lanes.
  if (any.fric) {
    const __m256 fricating = mask_of(L.fricating);
    __m256 fu = draw8(r.s_lo, r.s_hi, fricating);
    const __m256 hp_on = _mm256_and_ps(fricating, mask_of(L.fric_hp_on));
    r.fric_hp = _mm256_blendv_ps(
        r.fric_hp, _mm256_add_ps(r.fric_hp, _mm256_mul_ps(_mm256_sub_ps(fu, r.fric_hp), _mm256_load_ps(L.fric_corner))),
        hp_on);
    fu = _mm256_blendv_ps(fu, _mm256_sub_ps(fu, r.fric_hp), hp_on);
    fu = _mm256_blendv_ps(fu, _mm256_mul_ps(fu, _mm256_load_ps(L.fric_amp)), mask_of(L.fric_pulsed));
    const __m256 f = _mm256_mul_ps(_mm256_mul_ps(fu, lp), _mm256_load_ps(L.fric_factor));
    fric_row = _mm256_blendv_ps(_mm256_set1_ps(-0.0f), f, fricating);
  } else {
    fric_row = _mm256_set1_ps(-0.0f);
  }
  return asp;
}

// The air cut of frame i of n: aspiration entering, or its states ringing
// out; `x` takes the cut aspiration.
template <std::size_t Slots>
__attribute__((target("avx2"), always_inline)) inline void lanes_air_cut(const Lanes& L, LaneRegs<Slots>& r, __m256& x,
                                                                         __m256 asp, std::size_t i,
                                                                         float inv_n) noexcept {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 cutting =
      _mm256_or_ps(_mm256_cmp_ps(asp, zero, _CMP_NEQ_UQ),
                   _mm256_or_ps(_mm256_cmp_ps(r.ac0, zero, _CMP_NEQ_UQ), _mm256_cmp_ps(r.ac1, zero, _CMP_NEQ_UQ)));
  if (_mm256_movemask_ps(cutting) == 0) return;
  const __m256 fi = _mm256_set1_ps(static_cast<float>(i + 1) * inv_n);
  __m256 q[5];
  for (std::size_t j = 0; j < 5; ++j) {
    const __m256 p = _mm256_load_ps(L.cut_prev[j]);
    q[j] = _mm256_add_ps(p, _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(L.cut_now[j]), p), fi));
  }
  const __m256 y = _mm256_add_ps(_mm256_mul_ps(q[0], asp), r.ac0);
  const __m256 n0 = _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(q[1], asp), _mm256_mul_ps(q[3], y)), r.ac1);
  const __m256 n1 = _mm256_sub_ps(_mm256_mul_ps(q[2], asp), _mm256_mul_ps(q[4], y));
  r.ac0 = _mm256_blendv_ps(r.ac0, n0, cutting);
  r.ac1 = _mm256_blendv_ps(r.ac1, n1, cutting);
  x = _mm256_blendv_ps(x, _mm256_add_ps(x, y), cutting);
}

// The step's end: no frication written in a step without noise (-0 in every
// lane), the noise states back with noise, and the slots and filters back.
template <bool Noise, std::size_t Slots>
__attribute__((target("avx2"), always_inline)) inline void lanes_store(Lanes& L, const LaneRegs<Slots>& r,
                                                                       std::size_t n) noexcept {
  if constexpr (!Noise) {
    const __m256 minus_zero = _mm256_set1_ps(-0.0f);
    if (n == kStep) {
      for (std::size_t l = 0; l < 8; ++l) {
        _mm256_storeu_ps(L.fric[l], minus_zero);
        _mm256_storeu_ps(L.fric[l] + 8, minus_zero);
      }
    } else {
      for (std::size_t l = 0; l < 8; ++l) {
        std::size_t k = 0;
        for (; k + 8 <= n; k += 8) _mm256_storeu_ps(L.fric[l] + k, minus_zero);
        for (; k < n; ++k) L.fric[l][k] = -0.0f;
      }
    }
  } else {
    _mm256_store_si256(reinterpret_cast<__m256i*>(L.rng), r.s_lo);
    _mm256_store_si256(reinterpret_cast<__m256i*>(L.rng + 4), r.s_hi);
    _mm256_store_ps(L.n_lp, r.n_lp);
    _mm256_store_ps(L.bp0, r.bp0);
    _mm256_store_ps(L.bp1, r.bp1);
    _mm256_store_ps(L.asp_lp, r.asp_lp);
    _mm256_store_ps(L.fric_hp, r.fric_hp);
    _mm256_store_ps(L.sm0, r.sm0);
    _mm256_store_ps(L.sm1, r.sm1);
    _mm256_store_ps(L.rasp_lp, r.rasp_lp);
  }
  for (std::size_t k = 0; k < Slots; ++k) {
    Slot& P = L.slot[k];
    _mm256_store_ps(P.phase, r.phase[k]);
    _mm256_store_ps(P.z0, r.z0[k]);
    _mm256_store_ps(P.z1, r.z1[k]);
    _mm256_store_ps(P.ret, r.ret[k]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(P.open), _mm256_castps_si256(r.open[k]));
  }
  _mm256_store_ps(L.aa_x1, r.aa_x1);
  _mm256_store_ps(L.aa_x2, r.aa_x2);
  _mm256_store_ps(L.aa_y1, r.aa_y1);
  _mm256_store_ps(L.aa_y2, r.aa_y2);
  _mm256_store_ps(L.ac0, r.ac0);
  _mm256_store_ps(L.ac1, r.ac1);
}

// The step's n frames for every lane, eight at a time: the same operations
// in the same order as excite<One, Noise, Still> for each lane (the members
// stepped in order and summed from 0; the air cut's interpolation gives the
// still cut's values when prev and now are equal). Slots is the most members
// a lane's singer has. With Noise, the lanes marked noisy draw and shape
// their noise, the others none. Each lane's samples go to its lists, eight
// frames at a time transposed.
template <bool Noise, std::size_t Slots>
__attribute__((target("avx2"))) void lanes_avx2(Lanes& L, std::size_t n, const std::array<float, 5>& aa) noexcept {
  const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
  const __m256 b0 = _mm256_set1_ps(aa[0]), b1 = _mm256_set1_ps(aa[1]), b2 = _mm256_set1_ps(aa[2]);
  const __m256 a1 = _mm256_set1_ps(aa[3]), a2 = _mm256_set1_ps(aa[4]);
  const float inv_n = 1.0f / static_cast<float>(n);
  LaneRegs<Slots> r;
  lanes_load<Noise>(L, r);
  const __m256 voicing = _mm256_load_ps(L.voicing), lg = _mm256_load_ps(L.lg);
  // The noise's envelope follows the cycle that ran when the step began.
  const __m256 te_lead = _mm256_load_ps(L.te_lead);
  const __m256 inv_te = _mm256_div_ps(one, te_lead);
  // The parts of the noise some lane has.
  NoiseParts any;
  if constexpr (Noise) {
    any.smoke = _mm256_movemask_ps(mask_of(L.smoky)) != 0;
    any.rasp = _mm256_movemask_ps(mask_of(L.rasping)) != 0;
    any.air = _mm256_movemask_ps(mask_of(L.air_on)) != 0;
    any.fric = _mm256_movemask_ps(mask_of(L.fricating)) != 0;
    any.asp_high = _mm256_movemask_ps(mask_of(L.asp_high)) != 0;
    any.top = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_load_ps(L.top_k), _mm256_setzero_ps(), _CMP_NEQ_UQ)) != 0;
  }
  const bool may_cut = Noise || _mm256_movemask_ps(_mm256_or_ps(_mm256_cmp_ps(r.ac0, zero, _CMP_NEQ_UQ),
                                                                _mm256_cmp_ps(r.ac1, zero, _CMP_NEQ_UQ))) != 0;
  __m256 rows[8], fric_rows[8], air_rows[8];
  for (std::size_t i = 0; i < n; ++i) {
    // The members' pulses, summed in member order.
    __m256 sum, lead_phase;
    lanes_pulses<Noise>(L, r, sum, lead_phase);
    sum = _mm256_mul_ps(sum, voicing);
    // Anti-alias low-pass and the loudness compensation.
    __m256 x = _mm256_add_ps(_mm256_mul_ps(b0, sum), _mm256_mul_ps(b1, r.aa_x1));
    x = _mm256_add_ps(x, _mm256_mul_ps(b2, r.aa_x2));
    x = _mm256_sub_ps(x, _mm256_mul_ps(a2, r.aa_y2));
    x = _mm256_sub_ps(x, _mm256_mul_ps(a1, r.aa_y1));
    r.aa_x2 = r.aa_x1;
    r.aa_x1 = sum;
    r.aa_y2 = r.aa_y1;
    r.aa_y1 = x;
    x = _mm256_mul_ps(x, lg);

    __m256 asp = zero;
    if constexpr (Noise)
      asp = lanes_noise(L, r, x, lead_phase, te_lead, inv_te, any, air_rows[i % 8], fric_rows[i % 8]);
    // The air cut: aspiration entering, or its states ringing out (never,
    // in a step without noise whose states are all at rest).
    if (may_cut) lanes_air_cut(L, r, x, asp, i, inv_n);
    // Eight frames gathered: each lane's run of eight samples.
    rows[i % 8] = x;
    if (i % 8 == 7) {
      put_frames(rows, L.out, i - 7, 8);
      if constexpr (Noise) {
        put_frames(fric_rows, L.fric, i - 7, 8);
        if (any.air) put_frames(air_rows, L.air, i - 7, 8);
      }
    }
  }
  if (n % 8 != 0) {
    put_frames(rows, L.out, n - n % 8, n % 8);
    if constexpr (Noise) {
      put_frames(fric_rows, L.fric, n - n % 8, n % 8);
      if (any.air) put_frames(air_rows, L.air, n - n % 8, n % 8);
    }
  }
  lanes_store<Noise>(L, r, n);
  _mm256_zeroupper();
}

// The series of small_exp and of lf_retune's cosine and sine, eight at a
// time: the same operations in the same order.
__attribute__((target("avx2"))) inline __m256 series_exp8(__m256 x) noexcept {
  const __m256 one = _mm256_set1_ps(1.0f);
  __m256 p = _mm256_add_ps(_mm256_set1_ps(1.0f / 24.0f), _mm256_mul_ps(x, _mm256_set1_ps(1.0f / 120.0f)));
  p = _mm256_add_ps(_mm256_set1_ps(1.0f / 6.0f), _mm256_mul_ps(x, p));
  p = _mm256_add_ps(_mm256_set1_ps(0.5f), _mm256_mul_ps(x, p));
  p = _mm256_add_ps(one, _mm256_mul_ps(x, p));
  return _mm256_add_ps(one, _mm256_mul_ps(x, p));
}

// A member slot's step in the lanes of `quick` (their weight and wanted increment
// set): the retune of a member whose increment moved by more than 1e-6, as
// lf_retune makes it (a lane whose rates leave the series' ranges takes
// lf_retune itself), written to the slot and the member, and the factor.
__attribute__((target("avx2"))) void retune_lanes(Slot& P, std::uint32_t quick) noexcept {
  const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const __m256 in_quick =
      _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(quick)), bit), bit));
  const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 len = _mm256_load_ps(P.len);
  const __m256 factor = _mm256_mul_ps(
      _mm256_mul_ps(_mm256_mul_ps(_mm256_load_ps(P.weight), len), _mm256_load_ps(P.amp)), _mm256_load_ps(P.growl));
  _mm256_store_ps(P.factor, _mm256_blendv_ps(_mm256_load_ps(P.factor), factor, in_quick));
  const __m256 inc = _mm256_mul_ps(_mm256_load_ps(P.want), len);
  const __m256 last = _mm256_load_ps(P.inc);
  const __m256 need = _mm256_and_ps(
      in_quick, _mm256_cmp_ps(_mm256_and_ps(_mm256_sub_ps(inc, last), abs_mask), _mm256_set1_ps(1e-6f), _CMP_GT_OQ));
  const auto needs = static_cast<std::uint32_t>(_mm256_movemask_ps(need));
  if (needs == 0) return;
  const __m256 xg = _mm256_mul_ps(_mm256_load_ps(P.alpha), inc);
  const __m256 a = _mm256_mul_ps(_mm256_load_ps(P.omega), inc);
  const __m256 xd = _mm256_mul_ps(_mm256_xor_ps(_mm256_load_ps(P.eps), _mm256_set1_ps(-0.0f)), inc);
  const __m256 grow = series_exp8(xg);
  const __m256 a2 = _mm256_mul_ps(a, a);
  const __m256 one = _mm256_set1_ps(1.0f);
  __m256 c = _mm256_sub_ps(_mm256_set1_ps(1.0f / 24.0f), _mm256_mul_ps(a2, _mm256_set1_ps(1.0f / 720.0f)));
  c = _mm256_sub_ps(_mm256_set1_ps(0.5f), _mm256_mul_ps(a2, c));
  c = _mm256_sub_ps(one, _mm256_mul_ps(a2, c));
  __m256 sn = _mm256_sub_ps(_mm256_set1_ps(1.0f / 120.0f), _mm256_mul_ps(a2, _mm256_set1_ps(1.0f / 5040.0f)));
  sn = _mm256_sub_ps(_mm256_set1_ps(1.0f / 6.0f), _mm256_mul_ps(a2, sn));
  sn = _mm256_mul_ps(a, _mm256_sub_ps(one, _mm256_mul_ps(a2, sn)));
  const __m256 decay = series_exp8(xd);
  const __m256 quarter = _mm256_set1_ps(0.25f);
  const __m256 outside = _mm256_or_ps(_mm256_or_ps(_mm256_cmp_ps(_mm256_and_ps(xg, abs_mask), quarter, _CMP_GT_OQ),
                                                   _mm256_cmp_ps(_mm256_and_ps(xd, abs_mask), quarter, _CMP_GT_OQ)),
                                      _mm256_cmp_ps(_mm256_and_ps(a, abs_mask), _mm256_set1_ps(0.35f), _CMP_NLE_UQ));
  const __m256 good = _mm256_andnot_ps(outside, need);
  alignas(32) float r0[8], r1[8], dec[8], incs[8];
  _mm256_store_ps(r0, _mm256_mul_ps(c, grow));
  _mm256_store_ps(r1, _mm256_mul_ps(sn, grow));
  _mm256_store_ps(dec, decay);
  _mm256_store_ps(incs, inc);
  _mm256_store_ps(P.r0, _mm256_blendv_ps(_mm256_load_ps(P.r0), _mm256_load_ps(r0), good));
  _mm256_store_ps(P.r1, _mm256_blendv_ps(_mm256_load_ps(P.r1), _mm256_load_ps(r1), good));
  _mm256_store_ps(P.decay, _mm256_blendv_ps(_mm256_load_ps(P.decay), decay, good));
  _mm256_store_ps(P.inc, _mm256_blendv_ps(last, inc, need));
  const auto goods = static_cast<std::uint32_t>(_mm256_movemask_ps(good));
  _mm256_zeroupper();
  for (std::uint32_t bits = needs; bits != 0; bits &= bits - 1) {
    const auto l = static_cast<std::size_t>(std::countr_zero(bits));
    Member& m = *P.mem[l];
    if ((goods >> l & 1u) != 0) {
      m.rot = {r0[l], r1[l]};
      m.ret_decay = dec[l];
      m.last_inc = incs[l];
    } else {
      lf_retune(m, incs[l]);
      P.r0[l] = m.rot[0];
      P.r1[l] = m.rot[1];
      P.decay[l] = m.ret_decay;
    }
  }
}

using LaneKernel = void (*)(Lanes&, std::size_t, const std::array<float, 5>&) noexcept;
constexpr LaneKernel kKernels[2][kMaxMembers] = {
    {lanes_avx2<false, 1>, lanes_avx2<false, 2>, lanes_avx2<false, 3>, lanes_avx2<false, 4>},
    {lanes_avx2<true, 1>, lanes_avx2<true, 2>, lanes_avx2<true, 3>, lanes_avx2<true, 4>}};

// A step that the lanes can take: a member sounding and no grit (its tanh
// is the library's); the air branch only with noise.
bool lane_ready(const ExciteJob& job) noexcept {
  const Excite& in = job.in;
  return in.lead < kMaxMembers && !(in.grit > 0.0f) && (in.noise || !in.air_on);
}

// One singer's step through `excite_step` in the form asked.
void run_alone(const ExciteSinger& s, std::size_t step, bool avx2) noexcept {
  const ExciteJob& job = s.jobs[step];
  const ExciteMembers em{s.members, job.ms.data(), job.cs.data(), job.weight.data()};
  excite_step(job.in, *s.state, em, s.voiced, s.fric, s.airs, avx2);
}

// Readies one member for the step; true when its rotation or cycle was
// made again.
bool prepare_member(Member& m, const CycleSettings& cs) noexcept {
  const float inc = cs.inc;
  if (!m.ready) {
    lf_init_cycle(m, cs.oq, cs.rk, cs.ta, inc * m.len_factor);
    return true;
  }
  if (std::fabs(inc * m.len_factor - m.last_inc) > 1e-6f) {
    lf_retune(m, inc * m.len_factor);
    return true;
  }
  return false;
}

// Up to eight singers' steps in lanes: `take` readies a lane for the step
// (a sounding member's pulse loaded when its slot was not held, the singer's
// filter states when the lane was not bound), `run` makes the live lanes'
// frames, `let_go` hands a lane's pulses and filter states back to its
// singer. While a lane stays live from step to step its pulses and filter
// states stay in the lanes; only what the step changes is written.
class LaneRun {
 public:
  explicit LaneRun(std::span<const ExciteSinger> group) noexcept : group_(group) {
    for (std::size_t l = 0; l < kExciteLanes; ++l) make_inert(L_, l);
  }

  bool held(std::size_t slot, std::size_t l) const noexcept { return (held_ >> (slot * 8 + l) & 1u) != 0; }

  void let_go(std::size_t slot, std::size_t l) noexcept {
    if (!held(slot, l)) return;
    store_pulse(L_.slot[slot], l, group_[l].members[slot]);
    held_ &= ~(1u << (slot * 8 + l));
    make_inert(L_.slot[slot], l);
  }
  void let_go(std::size_t l) noexcept {
    for (std::size_t k = 0; k < kMaxMembers; ++k) {
      if ((quick_[k] >> l & 1u) == 0) continue;
      // Taken but not run: its member is readied here instead.
      prepare_member(group_[l].members[k], *L_.slot[k].cs[l]);
      quick_[k] &= ~(1u << l);
    }
    for (std::size_t k = 0; k < kMaxMembers; ++k) let_go(k, l);
    unbind(l);
  }
  void let_all_go() noexcept {
    for (std::size_t l = 0; l < group_.size(); ++l) let_go(l);
  }

  // Readies lane l for the step, its sounding members first (as
  // prepare_members does, a held member's retune read into its slot); true
  // when it draws noise.
  [[gnu::always_inline]] bool take(std::size_t l, std::size_t step) noexcept {
    const ExciteSinger& s = group_[l];
    const ExciteJob& job = s.jobs[step];
    const Excite& in = job.in;
    const std::uint32_t bit = 1u << l;
    // The common step: a singer whose members all sounded in this lane the
    // step before and all sound now, without noise then or now. Only what
    // the step changes.
    if (in.lead == 0 && !in.noise && ((bound_ & ~noisy_) & bit) != 0 && all_held(job, l)) {
      // Their retunes and factors are made with the others' in `run`.
      for (std::size_t k = 0; k < in.n_members; ++k) {
        Slot& P = L_.slot[k];
        const CycleSettings& cs = job.cs[k];
        P.weight[l] = job.weight[k];
        P.cs[l] = &cs;
        P.want[l] = cs.inc;
        P.lead[l] = k == 0 ? 0xffffffffu : 0u;
        quick_[k] |= bit;
      }
      L_.voicing[l] = in.voicing;
      L_.lg[l] = in.lg;
      L_.out[l] = s.voiced + in.s0;
      L_.fric[l] = s.fric + in.s0;
      if (L_.ac0[l] != 0.0f || L_.ac1[l] != 0.0f) cut(l, in);
      return false;
    }
    return take_any(l, step);
  }

  // Every member of the lane's singer sounds in the step and is held.
  bool all_held(const ExciteJob& job, std::size_t l) const noexcept {
    for (std::size_t k = 0; k < job.in.n_members; ++k)
      if (!job.ms[k].sounding || !held(k, l)) return false;
    return true;
  }

  [[gnu::noinline]] bool take_any(std::size_t l, std::size_t step) noexcept {
    const ExciteSinger& s = group_[l];
    const ExciteJob& job = s.jobs[step];
    const Excite& in = job.in;
    const std::uint32_t bit = 1u << l;
    for (std::size_t k = 0; k < in.n_members; ++k) {
      Slot& P = L_.slot[k];
      if (!job.ms[k].sounding) {
        let_go(k, l);
        continue;
      }
      Member& m = s.members[k];
      const CycleSettings& cs = job.cs[k];
      const float w = job.weight[k];
      P.weight[l] = w;
      P.cs[l] = &cs;
      P.lead[l] = k == in.lead ? 0xffffffffu : 0u;
      if (held(k, l)) {
        const float inc = cs.inc * m.len_factor;
        if (std::fabs(inc - m.last_inc) > 1e-6f) {
          lf_retune(m, inc);
          P.inc[l] = m.last_inc;
          P.r0[l] = m.rot[0];
          P.r1[l] = m.rot[1];
          P.decay[l] = m.ret_decay;
        }
        P.factor[l] = w * m.len_factor * m.amp_factor * m.growl_amp;
      } else {
        prepare_member(m, cs);
        P.mem[l] = &m;
        P.sounding[l] = 0xffffffffu;
        load_pulse(P, l, m);
        held_ |= 1u << (k * 8 + l);
      }
    }
    L_.voicing[l] = in.voicing;
    L_.lg[l] = in.lg;
    L_.out[l] = s.voiced + in.s0;
    L_.fric[l] = s.fric + in.s0;
    if ((bound_ & bit) == 0) bind(l);
    // The air cut's coefficients matter where aspiration enters or the
    // states ring.
    if (in.noise || L_.ac0[l] != 0.0f || L_.ac1[l] != 0.0f) cut(l, in);
    if (!in.noise) {
      if ((noisy_ & bit) != 0) quiet(l);
      return false;
    }
    constexpr std::uint32_t kOn = 0xffffffffu;
    const float amp1 = std::min(in.amp, 1.0f);
    noisy_ |= bit;
    L_.te_lead[l] = L_.slot[in.lead].te[l];
    L_.noisy[l] = kOn;
    L_.fricating[l] = in.fricating ? kOn : 0u;
    L_.smoky[l] = in.smoke_k != 0.0f ? kOn : 0u;
    L_.rasping[l] = in.rasp_level > 0.0f ? kOn : 0u;
    L_.asp_high[l] = in.asp_k_in != 0.0f ? kOn : 0u;
    L_.asp_k_in[l] = in.asp_k_in;
    L_.asp_on[l] = in.asp_corner > 0.0f ? kOn : 0u;
    L_.fric_hp_on[l] = in.fric_corner > 0.0f ? kOn : 0u;
    L_.fric_pulsed[l] = in.voicing > 0.05f ? kOn : 0u;
    L_.air_on[l] = in.air_on ? kOn : 0u;
    L_.breath_k[l] = in.breath_k;
    L_.top_k[l] = in.top_k;
    L_.smoke_k[l] = in.smoke_k;
    L_.rasp_x[l] = rasp_dip(in.amp, in.rasp_level);
    L_.rasp_n[l] = L_.rasp_x[l] * kRaspNoise;
    L_.asp_k[l] = in.asp_k;
    L_.lp[l] = in.level_product;
    L_.air_k[l] = in.air_k;
    L_.steady_k[l] = in.steady_k;
    L_.fric_factor[l] = in.fric_factor;
    L_.fric_amp[l] = 0.5f + 0.5f * amp1;
    L_.keep[l] = 1.0f - in.breath_excess;
    L_.asp_corner[l] = in.asp_corner;
    L_.fric_corner[l] = in.fric_corner;
    L_.bright[l] = in.bright_gain;
    L_.air[l] = in.air_on ? s.airs + in.s0 : L_.spare_air[l];
    return true;
  }

  // Every lane of a call has the same steps and the same anti-alias filter;
  // `slots` is the most members a live lane's singer has.
  void run(std::size_t step, std::uint32_t live, bool noise, std::size_t slots) noexcept {
    const Excite& in = group_[static_cast<std::size_t>(std::countr_zero(live))].jobs[step].in;
    // The lanes left out (their members and states let go) are inert: no
    // noise, no samples into their lists.
    for (std::uint32_t bits = ~live & ~inert_ & 0xffu; bits != 0; bits &= bits - 1) {
      const auto l = static_cast<std::size_t>(std::countr_zero(bits));
      make_inert(L_, l);
      inert_ |= 1u << l;
      noisy_ &= ~(1u << l);
    }
    inert_ &= ~live;
    if (noise) {
      for (std::uint32_t bits = live; bits != 0; bits &= bits - 1) {
        const auto l = static_cast<std::size_t>(std::countr_zero(bits));
        L_.rng[l] = group_[l].members[group_[l].jobs[step].in.lead].rng;
      }
    }
    for (std::size_t k = 0; k < kMaxMembers; ++k) {
      if (quick_[k] != 0) retune_lanes(L_.slot[k], quick_[k]);
      quick_[k] = 0;
    }
    kKernels[noise ? 1 : 0][slots - 1](L_, in.n, in.aa);
    if (noise) {
      for (std::uint32_t bits = live; bits != 0; bits &= bits - 1) {
        const auto l = static_cast<std::size_t>(std::countr_zero(bits));
        group_[l].members[group_[l].jobs[step].in.lead].rng = L_.rng[l];
      }
    }
  }

 private:
  // The singer's filter states into the lane.
  void bind(std::size_t l) noexcept {
    const ExciteState& st = *group_[l].state;
    L_.aa_x1[l] = st.aa_x1;
    L_.aa_x2[l] = st.aa_x2;
    L_.aa_y1[l] = st.aa_y1;
    L_.aa_y2[l] = st.aa_y2;
    L_.ac0[l] = st.ac0;
    L_.ac1[l] = st.ac1;
    L_.n_lp[l] = st.n_lp;
    L_.bp0[l] = st.bp0;
    L_.bp1[l] = st.bp1;
    L_.asp_lp[l] = st.asp_lp;
    L_.fric_hp[l] = st.fric_hp;
    L_.sm0[l] = st.sm0;
    L_.sm1[l] = st.sm1;
    L_.rasp_lp[l] = st.rasp_lp;
    bound_ |= 1u << l;
  }
  // And back (a lane that draws no noise leaves its noise states as they
  // were).
  void unbind(std::size_t l) noexcept {
    if ((bound_ >> l & 1u) == 0) return;
    ExciteState& st = *group_[l].state;
    st.aa_x1 = L_.aa_x1[l];
    st.aa_x2 = L_.aa_x2[l];
    st.aa_y1 = L_.aa_y1[l];
    st.aa_y2 = L_.aa_y2[l];
    st.ac0 = L_.ac0[l];
    st.ac1 = L_.ac1[l];
    st.n_lp = L_.n_lp[l];
    st.bp0 = L_.bp0[l];
    st.bp1 = L_.bp1[l];
    st.asp_lp = L_.asp_lp[l];
    st.fric_hp = L_.fric_hp[l];
    st.sm0 = L_.sm0[l];
    st.sm1 = L_.sm1[l];
    st.rasp_lp = L_.rasp_lp[l];
    bound_ &= ~(1u << l);
  }
  // The step's air cut into the lane.
  void cut(std::size_t l, const Excite& in) noexcept {
    const std::array<float, 5> prev = in.cut_prev, now = in.cut_now;
    for (std::size_t j = 0; j < 5; ++j) {
      L_.cut_prev[j][l] = prev[j];
      L_.cut_now[j][l] = now[j];
    }
  }
  // A lane's noise switched off.
  void quiet(std::size_t l) noexcept {
    L_.noisy[l] = L_.fricating[l] = L_.smoky[l] = L_.rasping[l] = L_.air_on[l] = L_.asp_high[l] = 0;
    L_.top_k[l] = 0.0f;
    L_.air[l] = L_.spare_air[l];
    noisy_ &= ~(1u << l);
  }

  std::span<const ExciteSinger> group_;
  Lanes L_{};
  std::uint32_t held_ = 0;   // slot k of lane l at bit 8k + l
  std::uint32_t bound_ = 0;  // lanes whose singer's filter states are in the lanes
  std::uint32_t inert_ = 0xffu;
  std::uint32_t noisy_ = 0;                         // lanes whose noise switches may be on
  std::array<std::uint32_t, kMaxMembers> quick_{};  // per slot: lanes taken this step whose member `run` readies
};

}  // namespace

void prepare_members(Member* members, const ExciteJob& job) noexcept {
  for (std::size_t mi = 0; mi < job.in.n_members; ++mi)
    if (job.ms[mi].sounding) prepare_member(members[mi], job.cs[mi]);
}

namespace {

// Whether a step is its lead member's pulse alone (the one sounding member,
// no noise, no grit, the air cut at rest), the case excite_pulse_only takes.
bool pulse_alone(const ExciteJob& job, const ExciteState& io) noexcept {
  const Excite& in = job.in;
  if (in.noise || in.grit > 0.0f || io.ac0 != 0.0f || io.ac1 != 0.0f || in.lead >= kMaxMembers) return false;
  std::size_t sounding = 0;
  for (std::size_t mi = 0; mi < in.n_members; ++mi) sounding += job.ms[mi].sounding ? 1 : 0;
  return sounding == 1 && job.ms[in.lead].sounding;
}

// One singer's steps: where steps of its lead's pulse alone follow each
// other, the pulse and the low-pass run on in locals from step to step (what
// excite_pulse_only loads and stores at each step, kept), each step bringing
// only its weight, retune, filter, voicing and gain; other steps one by one.
template <bool kAvx2>
[[gnu::always_inline]] inline void alone_body(const ExciteSinger& s, std::size_t steps) noexcept {
  std::size_t j = 0;
  while (j < steps) {
    const ExciteJob& first = s.jobs[j];
    prepare_members(s.members, first);
    if (!pulse_alone(first, *s.state)) {
      run_alone(s, j++, kAvx2);
      continue;
    }
    const std::size_t at = first.in.lead;
    Member& m = s.members[at];
    ExciteState& io = *s.state;
    float aa_x1 = io.aa_x1, aa_x2 = io.aa_x2, aa_y1 = io.aa_y1, aa_y2 = io.aa_y2;
    PulseRun lone(m, first.weight[at]);
    for (;;) {
      const ExciteJob& job = s.jobs[j];
      const Excite& in = job.in;
      // The next step's retune, worked out ahead so that its series run
      // beside this step's samples (kept when no cycle starts in between:
      // the solution, length factor and increment it reads stay as they are).
      const ExciteJob* const next = j + 1 < steps ? &s.jobs[j + 1] : nullptr;
      const std::uint32_t starts = lone.starts();
      float next_inc = 0.0f;
      bool next_moves = false;
      Rotation next_rot{};
      if (next != nullptr) {
        next_inc = next->cs[at].inc * m.len_factor;
        next_moves = std::fabs(next_inc - m.last_inc) > 1e-6f;
        if (next_moves) next_rot = lf_rotation(m.lf, next_inc);
      }
      const std::size_t n = in.n;
      const std::array<float, 5> aa = in.aa;
      const float voicing = in.voicing, gain = in.lg;
      float* const out = s.voiced + in.s0;
      if (voicing == 1.0f) {
        lone.run(n, job.cs[at], [&](std::size_t i, float v) {
          float sum = 0.0f;
          sum += v;
          out[i] = aa_step(sum, aa, aa_x1, aa_x2, aa_y1, aa_y2) * gain;
        });
      } else {
        lone.run(n, job.cs[at], [&](std::size_t i, float v) {
          float sum = 0.0f;
          sum += v;
          sum *= voicing;
          out[i] = aa_step(sum, aa, aa_x1, aa_x2, aa_y1, aa_y2) * gain;
        });
      }
      no_frication(s.fric + in.s0, n);
      if (in.air_on) std::fill_n(s.airs + in.s0, n, 0.0f);
      if (++j == steps) break;
      if (!pulse_alone(*next, io) || next->in.lead != at) break;
      // The next step's readying of the member (prepare_member: it is
      // ready, so a retune when its increment moved), read into the run.
      if (lone.starts() == starts) {
        if (next_moves) {
          m.rot = next_rot.rot;
          m.ret_decay = next_rot.decay;
          m.last_inc = next_inc;
          lone.retuned();
        }
      } else {
        const float inc = next->cs[at].inc * m.len_factor;
        if (std::fabs(inc - m.last_inc) > 1e-6f) {
          lf_retune(m, inc);
          lone.retuned();
        }
      }
      lone.reweigh(next->weight[at]);
    }
    lone.store();
    io.aa_x1 = aa_x1;
    io.aa_x2 = aa_x2;
    io.aa_y1 = aa_y1;
    io.aa_y2 = aa_y2;
  }
}

[[gnu::noinline]] void alone_plain(const ExciteSinger& s, std::size_t steps) noexcept { alone_body<false>(s, steps); }

__attribute__((target("avx2"))) [[gnu::noinline]] void alone_avx2(const ExciteSinger& s, std::size_t steps) noexcept {
  alone_body<true>(s, steps);
}

}  // namespace

const ExciteKernels& excite_kernels() noexcept {
  static const ExciteKernels& kernels = choose_kernels(kExciteScalar, kExciteAvx2);
  return kernels;
}

void excite_alone(const ExciteSinger& singer, std::size_t steps) noexcept { excite_kernels().alone(singer, steps); }

void excite_alone(const ExciteSinger& singer, std::size_t steps, bool avx2) noexcept {
  if (avx2) {
    alone_avx2(singer, steps);
  } else {
    alone_plain(singer, steps);
  }
}

void excite_alone_scalar(const ExciteSinger& singer, std::size_t steps) noexcept { alone_plain(singer, steps); }
void excite_alone_avx2(const ExciteSinger& singer, std::size_t steps) noexcept { alone_avx2(singer, steps); }

void excite_lanes(std::span<const ExciteSinger> group, std::size_t step, std::uint32_t live, bool avx2) noexcept {
  ORVANE_ASSERT(group.size() <= kExciteLanes, "an excitation group holds up to eight singers");
  live &= (1u << group.size()) - 1u;
  for (std::uint32_t bits = live; bits != 0; bits &= bits - 1)
    ORVANE_ASSERT(lane_ready(group[std::countr_zero(bits)].jobs[step]), "a lane's step sounds a member");
  if (!avx2) {
    for (std::uint32_t bits = live; bits != 0; bits &= bits - 1) run_alone(group[std::countr_zero(bits)], step, false);
    return;
  }
  if (live == 0) return;
  LaneRun run(group);
  bool noise = false;
  std::size_t slots = 1;
  for (std::uint32_t bits = live; bits != 0; bits &= bits - 1) {
    const auto l = static_cast<std::size_t>(std::countr_zero(bits));
    noise |= run.take(l, step);
    slots = std::max<std::size_t>(slots, group[l].jobs[step].in.n_members);
  }
  run.run(step, live, noise, slots);
  run.let_all_go();
}

void excite_group(std::span<const ExciteSinger> group, std::size_t steps, bool lanes) noexcept {
  ORVANE_ASSERT(group.size() <= kExciteLanes, "an excitation group holds up to eight singers");
  if (!lanes || group.size() < 2) {
    for (const ExciteSinger& s : group) excite_alone(s, steps, lanes);
    return;
  }
  LaneRun run(group);
  for (std::size_t j = 0; j < steps; ++j) {
    std::uint32_t live = 0;
    std::size_t slots = 1;
    bool noise = false;
    for (std::size_t l = 0; l < group.size(); ++l) {
      const ExciteJob& job = group[l].jobs[j];
      if (!lane_ready(job)) {
        // A lane that sits this step out gives its members and states back
        // first.
        run.let_go(l);
        prepare_members(group[l].members, job);
        continue;
      }
      noise |= run.take(l, j);
      live |= 1u << l;
      slots = std::max<std::size_t>(slots, job.in.n_members);
    }
    // A lone lane runs faster alone.
    if (std::popcount(live) < 2) {
      for (std::uint32_t bits = live; bits != 0; bits &= bits - 1) run.let_go(std::countr_zero(bits));
      live = 0;
    }
    for (std::size_t l = 0; l < group.size(); ++l)
      if ((live >> l & 1u) == 0) run_alone(group[l], j, true);
    if (live != 0) run.run(j, live, noise, slots);
  }
  run.let_all_go();
}

void excite_step(const Excite& in, ExciteState& io, const ExciteMembers& em, float* voiced, float* fric,
                 float* airs) noexcept {
  excite_kernels().step(in, io, em, voiced, fric, airs);
}

void excite_step_scalar(const Excite& in, ExciteState& io, const ExciteMembers& em, float* voiced, float* fric,
                        float* airs) noexcept {
  excite_step(in, io, em, voiced, fric, airs, false);
}
void excite_step_avx2(const Excite& in, ExciteState& io, const ExciteMembers& em, float* voiced, float* fric,
                      float* airs) noexcept {
  excite_step(in, io, em, voiced, fric, airs, true);
}

void excite_lanes_scalar(std::span<const ExciteSinger> group, std::size_t step, std::uint32_t live) noexcept {
  excite_lanes(group, step, live, false);
}
void excite_lanes_avx2(std::span<const ExciteSinger> group, std::size_t step, std::uint32_t live) noexcept {
  excite_lanes(group, step, live, true);
}

void excite_group_scalar(std::span<const ExciteSinger> group, std::size_t steps) noexcept {
  excite_group(group, steps, false);
}
void excite_group_avx2(std::span<const ExciteSinger> group, std::size_t steps) noexcept {
  excite_group(group, steps, true);
}

void excite_step(const Excite& in, ExciteState& io, const ExciteMembers& em, float* voiced, float* fric, float* airs,
                 bool avx2) noexcept {
  std::size_t sounding = 0;
  for (std::size_t mi = 0; mi < in.n_members; ++mi) sounding += em.ms[mi].sounding ? 1 : 0;
  const bool noise = in.noise;
  if (sounding == 1 && !noise && !(in.grit > 0.0f) && io.ac0 == 0.0f && io.ac1 == 0.0f) {
    kPulseOnly[avx2 ? 1 : 0][in.voicing == 1.0f ? 1 : 0](in, io, em, voiced, fric, airs);
    return;
  }
  // The air cut is still when it was not made again this step (or is equal
  // bit for bit) and finite: an infinite coefficient keeps the
  // interpolation's NaN.
  float finite_probe = 0.0f;
  for (std::size_t j = 0; j < 5; ++j) finite_probe += in.cut_prev[j] * 0.0f;
  const bool still = finite_probe == 0.0f && std::memcmp(in.cut_prev.data(), in.cut_now.data(), sizeof in.cut_now) == 0;
  kStepRuns[avx2 ? 1 : 0][sounding == 1 ? 1 : 0][noise ? 1 : 0][still ? 1 : 0](in, io, em, voiced, fric, airs);
}

}  // namespace orvane_core::voices
