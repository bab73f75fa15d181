// A singer's control steps over one stretch of a block: per 16-frame step
// the singer's state moves on and one control frame and the step's
// excitation values are written. The step runs in the order its values wait
// on each other: clocks, a breath or a further syllable and the segments
// first; the members' pitches; loudness, the vowel and its breath gains, the
// vowel-change coefficient and the air equaliser; the segment amounts; the
// envelope and the source settings; the formants last (their targets wait
// on the pitch); then the control frame and the excitation job.
#include "voices/synth/steps.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>

#include <immintrin.h>

#include <fmt/format.h>

#include "base/cpu.hpp"
#include "base/numbers.hpp"
#include "base/panic.hpp"
#include "base/rng.hpp"
#include "voices/plan/dev_overrides_and_log.hpp"
#include "voices/plan/segments.hpp"
#include "voices/plan/syllables.hpp"
#include "voices/synth/control_lanes.hpp"
#include "voices/synth/float_math.hpp"
#include "voices/synth/glottal.hpp"
#include "voices/synth/resonators.hpp"
#include "voices/synth/source.hpp"

namespace orvane_core::voices {

namespace {

// The air noise follows the voice it rides on. Left at its bare level
// ((0.85 effort + 0.45) x 0.28 of the pulsed noise) the air branch, whose two
// resonators have unity gain at 0 Hz and about 3.7 at their peaks, came out
// 11 dB louder than a tenor's sung /u/ at `voice_air` 1 (true peak +2.9 dBFS
// from -16.5) and 7 dB under a soprano's: the voiced source is scaled by its
// pitch and rate, the noise by nothing. Scaled by the vowel's own heard
// amplitude (`BreathGains::voice_level`) the air branch stands at one level
// under the voice in every voice type; this factor sets that level, chosen
// on held vowels and sung sentences of every voice type so that `voice_air`
// 1 raises a take's true peak by at most about 3 dB.
constexpr float kAirToVoice = 14.0f;

// The aspiration of lyrics (an /h/, the breath after a voiceless stop) is
// the aspiration noise above the `asp_hp` corner (the noise less its one-pole
// low pass, as the frication's `fric_hp` takes it) x the aspiration amount x
// 0.02 x `asp_gain` x this factor, at full strength whatever the envelope
// (below). Measured on a sung "he" against espeak-ng's (its /h/ 17 dB under
// the vowel, aperiodicity 0.76, 43 % of it above 3 kHz): with the noise
// under the corner, as outside lyrics, and faded once by the envelope, 12
// put a tenor's /h/ 9 dB under, a soprano's 18 and a slow-attack baritone's
// 30 (7 % above 3 kHz: a dark murmur under the vowel's rising edge); the
// noise above the corner at full strength puts them 8, 19 and 16 dB under
// at 1.2 (45, 22 and 20 % above 3 kHz, aperiodicity 0.52, 0.56, 0.69); at
// 0.6 the soprano's sank to 24 dB under, at 1.8 the tenor's rose past the
// vowel's own edge.
constexpr float kWordAspiration = 1.2f;

// The frication of lyrics is the frication amount x 0.025 x `cons_gain` x
// `fric_gain` x this factor, measured on the first consonants of a sung
// "sigh", "fee", "she" and "tea" against espeak-ng's (11, 18, 6 and 11 dB
// under the vowel): at 1 a soprano's /sh/ stood 19 dB under (13 dB from
// espeak-ng's); at 1.5 15 dB, and a tenor's four 7 to 11 dB, a baritone's 4
// to 14; at 2 the recogniser began to lose sentences.
constexpr float kWordFrication = 1.5f;

// Words' frication and aspiration follow the voice they belong to: both are
// scaled by the heard amplitude of the segment's sound as this voice sings it
// (`BreathGains::voice_level`), as the air noise is. Without it the same
// consonant stood up to 10 dB apart across voices (a tenor's and an alto's
// /s/ of "sea" 0 and +1 dB against the vowel's loudest 50 ms, a baritone's
// and a soprano's -8; espeak-ng's -9), since the voiced sound's level
// changes with the voice and the noises' did not. The two factors set the
// level against the vowel, chosen on the first consonants of "sea", "tea",
// "fee", "she" and "key" by a tenor, a baritone, a soprano and an alto
// against espeak-ng saying them (-9, -13, -20, -8 and -13 dB): then, with
// the words' frication top (`BankCall::parallel_mix` 1.4), /s/ -5 to -7 dB,
// /t/ -11 to -14, /f/ -17 to -18, /sh/ -3 to -6 and /k/ -11 to -16: /s/, /t/,
// /f/ and /sh/ each within 3.3 dB across the four voices, /k/ 5 to 7.
constexpr float kConsonantToVoice = 63.0f;

// A sung word's top as a voice's is, part harmonic and part turbulence: the
// aspiration noise less its 4-kHz low pass, twice (12 dB an octave under
// it), with the breath's pulse envelope, at this share of the breath noise's
// level at `breath` 1, whatever `breath` is. With its top harmonic alone
// (the two top resonators fed by the pulses) a clean tenor's "tea" vowel
// had 33 dB between its harmonics and the dips between them at 4-6 kHz,
// espeak-ng's 18, and the strict recogniser lost every path through most of
// a clean voice's lines (Smooth Tenor 4 of the second set, Velvet Crooner
// 2). The breath noise itself brought them back (at 0.6: 8 and 7), mostly by
// its part above 3 kHz (high-passed there: 6 and 7). At 1.3 the clean
// tenors are told 7 and 7 (Smooth Tenor), 8 and 7 (Keldan Tenor), 10 and 6
// (Velvet Crooner), and the soloists 305 of 440 sentences (with the
// diphthongs' fronter starts; 283 with those alone), at 1 299, at 1.2 303;
// the baritone's F2 through "day" moved 398 Hz at 1, 405 at 1.3.
constexpr float kWordTop = 1.3f;
constexpr float kAspirationToVoice = 95.0f;

float smooth_c(float d, float tau) noexcept { return 1.0f - std::exp(-d / std::max(tau, 1e-6f)); }

// Where a sung diphthong's vowel begins on the syllable clock, and when it
// glides into its second target: after 40 % of the time its closing would
// wait (the lyric's `coda_due`, from the notes' spacing), so that F1 and F2
// move through most of the vowel, as espeak-ng's do through "kite", "day",
// "boy" and "how" (730, 440, 1180 and 460 Hz).
float vowel_start(const Singer& s) noexcept {
  return s.vowel_at > 0 ? std::max(s.plan[s.vowel_at - 1].dur, 0.0f) : 0.0f;
}
float diphthong_due(const Singer& s) noexcept {
  const float v = vowel_start(s);
  return v + 0.4f * std::max(s.coda_due - v, 0.1f);
}
// The time constant of that glide: 30 % of the same span, at least the
// voice's own `glide`.
float diphthong_tau(const Singer& s, float glide) noexcept {
  const float v = vowel_start(s);
  return std::max(glide, 0.3f * std::max(s.coda_due - v, 0.1f));
}

// The cheaper forms a section's members use.
float fast_sin(float phase) noexcept {
  const float x = phase > kPiF ? phase - kTwoPiF : phase;
  const float y = 1.2732395f * x - 0.4052847f * x * std::fabs(x);
  return y + 0.225f * (y * std::fabs(y) - y);
}
float fast_exp2(float x) noexcept {
  x = clampf(x, -126.0f, 126.0f);
  const float i = std::floor(x);
  const float f = x - i;
  const float p = 1.0f + f * (0.6931472f + f * (0.2402265f + f * (0.0555041f + f * (0.0096181f + f * 0.0013336f))));
  // 2^i by its bit pattern (i is within the normal exponents).
  return p * std::bit_cast<float>(static_cast<std::uint32_t>(static_cast<int>(i) + 127) << 23);
}

// (130/f)^0.9 as 2^(0.9 log2(130/f)), the logarithm by series around the
// nearest power of two; the power by the library's exp2, or (kInline) its
// inline form.
template <bool kInline>
[[gnu::always_inline]] inline float source_weight_by(float f) noexcept {
  const float r = 130.0f / std::max(f, 1.0f);
  // r = m 2^e with m in [0.5, 1), read off the bits of a normal r.
  const auto bits = std::bit_cast<std::uint32_t>(r);
  const std::uint32_t biased = (bits >> 23) & 0xffu;
  int e = static_cast<int>(biased) - 126;
  float m = std::bit_cast<float>((bits & 0x807fffffu) | 0x3f000000u);
  if (biased == 0 || biased == 0xffu) m = std::frexp(r, &e);
  const float z = (m - 1.0f) / (m + 1.0f);
  const float z2 = z * z;
  const float ln_m = 2.0f * z * (1.0f + z2 * (1.0f / 3.0f + z2 * (0.2f + z2 * (1.0f / 7.0f + z2 / 9.0f))));
  const float log2r = static_cast<float>(e) + ln_m * std::numbers::log2e_v<float>;
  if constexpr (kInline)
    return exact::exp2f(0.9f * log2r);
  else
    return std::exp2(0.9f * log2r);
}

// The members' weights of a singer's steps: the cycle increment times the
// lead's source weight (times a section member's onset and vibrato factor,
// which the step left in the weight). The steps do not wait on this chain
// of arithmetic from their pitches; here one step's overlaps the next's.
template <bool kInline>
[[gnu::always_inline]] inline void weigh_steps(ExciteJob* jobs, std::size_t steps, std::size_t members,
                                               bool solo) noexcept {
  for (std::size_t j = 0; j < steps; ++j) {
    ExciteJob& job = jobs[j];
    const std::size_t lead = job.in.lead;
    if (lead >= kMaxMembers) continue;
    const float lead_weight = source_weight_by<kInline>(job.ms[lead].f0);
    for (std::size_t mi = 0; mi < members; ++mi) {
      if (!job.ms[mi].sounding) continue;
      const float wf = solo ? lead_weight : job.weight[mi] * lead_weight;
      job.weight[mi] = job.cs[mi].inc * wf;
    }
  }
}

template <bool kInline>
[[gnu::always_inline]] inline void solo_walks(const SoloWalkCall& in) noexcept {
  Member& m = *in.m;
  SynthState& st = *in.st;
  std::uint64_t delay = m.delay_steps;
  SoloDraws draws;
  float vt_time = in.vt_time;
  std::size_t j = 0;
  for (std::size_t s0 = in.first; s0 < in.end; s0 += kStep, ++j) {
    SoloWalk& wk = in.walks[j];
    const StepCoefs& c = std::min(kStep, in.end - s0) == kStep ? *in.full : *in.partial;
    vt_time += c.d;
    if (delay > 0) {
      --delay;
      wk.sounding = false;
      continue;
    }
    wk.sounding = true;
    m.pitch_start += (m.pitch_target - m.pitch_start) * m.pitch_k;
    m.pitch += (m.pitch_start - m.pitch) * m.pitch_k;
    m.overshoot *= c.scoop;
    if (std::fabs(m.overshoot) < 0.05f) m.overshoot = 0.0f;
    wk.overshoot = m.overshoot;
    // The drift's draws, and the formant wander's after them.
    if constexpr (kInline)
      solo_draws_avx2(m.walk_rng, in.wander_on, draws);
    else
      solo_draws_scalar(m.walk_rng, in.wander_on, draws);
    const float g1 = draws.g1, g2 = draws.g2;
    const float s1 = c.sigma1, s2 = c.sigma2;
    m.drift_walk += (g1 * s1 - m.drift_walk) * c.drift1;
    m.drift_lp[0] += (m.drift_walk - m.drift_lp[0]) * c.drift1;
    m.drift_lp[1] += (g2 * s2 - m.drift_lp[1]) * c.drift2;
    m.wander += (m.drift_lp[1] - m.wander) * c.drift2;
    const float drift_cents = in.drift * m.drift_lp[0];
    const float wander = m.wander;
    m.vib_phase += (1.0f + 0.07f * in.vib_wander * wander) * m.vib_rate * kTwoPiF * c.d;
    if (m.vib_phase > kTwoPiF) m.vib_phase -= kTwoPiF;
    float w;
    if constexpr (kInline)
      w = exact::sinf(m.vib_phase);
    else
      w = std::sin(m.vib_phase);
    // Vibrato onset ramp (no division once it is full or before it starts:
    // the clamped quotient is 1 or 0 there).
    const float ramp_x = vt_time - in.vib_start;
    const float rr = ramp_x >= 0.45f ? 1.0f : ramp_x < 0.0f ? 0.0f : clampf(ramp_x / 0.45f, 0.0f, 1.0f);
    const float ramp = rr * rr * (3.0f - 2.0f * rr);
    // How high the note lies (only 1 - hi/4 is read: a clamped 0, -0 or 1
    // needs no division).
    const float hi_x = m.pitch - 69.0f;
    const float hi = hi_x >= 14.0f ? 1.0f : hi_x <= 0.0f ? 0.0f : clampf(hi_x / 14.0f, 0.0f, 1.0f);
    const float depth =
        in.vib_depth * (1.0f - 0.25f * hi) * m.vib_scale * ramp * std::max(1.0f + 0.25f * in.vib_wander * wander, 0.2f);
    wk.cents_lead = depth * w + drift_cents + m.detune;
    wk.octaves = (m.pitch + in.bend + in.growl_pitch - 69.0f) / 12.0f;
    wk.vib_amp = 1.0f + 0.1f * std::min(depth / 40.0f, 1.5f) * w;
    // The formant wander (the step works out its formant targets every time
    // the member sounds).
    if (in.wander_on)
      for (std::size_t i = 0; i < 3; ++i) {
        st.wander[i] += (draws.wander[i] * 1.732f - st.wander[i]) * c.drift1;
        wk.wander[i] = clampf(st.wander[i], -1.0f, 1.0f);
      }
  }
}

std::array<float, 5> butterworth_lowpass(float fc, float rate) noexcept {
  const double w = 2.0 * std::numbers::pi * fc / rate;
  // Q = 1/sqrt(2): alpha = sin(w) / (2 Q) = sin(w) / sqrt(2).
  const double a = std::sin(w) / std::numbers::sqrt2;
  const double cw = std::cos(w);
  const double a0 = 1.0 + a;
  return {static_cast<float>((1.0 - cw) / 2.0 / a0), static_cast<float>((1.0 - cw) / a0),
          static_cast<float>((1.0 - cw) / 2.0 / a0), static_cast<float>(-2.0 * cw / a0),
          static_cast<float>((1.0 - a) / a0)};
}

std::array<float, 5> biquad_of(const Biquad& b) noexcept { return {b.b0, b.b1, b.b2, b.a1, b.a2}; }

// Works out until which heard time the channel's lung stays surely at 0.25
// or more (`lung_at_time` falls linearly): 0.1 % short of the exact time, so
// that no rounding of that computation can fall below.
std::uint64_t lung_full_until(const ChannelState& ch, float gap, double rate) noexcept {
  if (!(ch.lung > 0.251f) || !(ch.lung_use > 0.0f)) return 0;
  const double span = 0.999 * (static_cast<double>(ch.lung) - 0.25) * std::max(gap, 1e-6f) / ch.lung_use * rate;
  if (!(span >= 0.0) || span > 1e18) return 0;
  return ch.lung_at + static_cast<std::uint64_t>(span);
}

void watch_lung(SynthState& st, const ChannelState& ch, float gap, double rate) noexcept {
  st.lung_seen = ch.lung;
  st.lung_at_seen = ch.lung_at;
  st.lung_use_seen = ch.lung_use;
  st.lung_gap_seen = gap;
  st.lung_full_until = lung_full_until(ch, gap, rate);
}

}  // namespace

void weigh_steps_scalar(ExciteJob* jobs, std::size_t steps, std::size_t members, bool solo) noexcept {
  weigh_steps<false>(jobs, steps, members, solo);
}

namespace {

// exact::exp2f on four lanes (their arguments inside its table's range).
__attribute__((target("avx2,fma"))) inline __m128 exp2_half(__m128 xs) noexcept {
  const __m256d shift = _mm256_set1_pd(exact::d_of(0x42e8000000000000));
  const __m256d c0 = _mm256_set1_pd(exact::d_of(0x3fac6af84b912394));
  const __m256d c1 = _mm256_set1_pd(exact::d_of(0x3fcebfce50fac4f3));
  const __m256d c2 = _mm256_set1_pd(exact::d_of(0x3fe62e42ff0c52d6));
  const __m256d xd = _mm256_cvtps_pd(xs);
  __m256d kd = _mm256_add_pd(xd, shift);
  const __m256i ki = _mm256_castpd_si256(kd);
  kd = _mm256_sub_pd(kd, shift);
  const __m256d rr = _mm256_sub_pd(xd, kd);
  const __m256i entry = _mm256_i64gather_epi64(reinterpret_cast<const long long*>(exact::kExp2Tab),
                                               _mm256_and_si256(ki, _mm256_set1_epi64x(31)), 8);
  const __m256d sc = _mm256_castsi256_pd(_mm256_add_epi64(entry, _mm256_slli_epi64(ki, 47)));
  const __m256d zz = _mm256_fmadd_pd(c0, rr, c1);
  const __m256d r2 = _mm256_mul_pd(rr, rr);
  __m256d y = _mm256_fmadd_pd(c2, rr, _mm256_set1_pd(1.0));
  y = _mm256_fmadd_pd(zz, r2, y);
  return _mm256_cvtpd_ps(_mm256_mul_pd(y, sc));
}

// source_weight_by's inline form on eight pitches at once, the same
// operations in the same order: the logarithm's series in f32 lanes, the
// exponential as exact::exp2f makes it, in f64 lanes four at a time (its
// table read by a gather, its fused steps as fused multiply-adds). False,
// with nothing written, when a lane needs a path of the scalar form's own
// (a quotient that is not a normal number, an exponent past the table's).
__attribute__((target("avx2,fma"))) inline bool source_weights8(const float* f, float* out) noexcept {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 r = _mm256_div_ps(_mm256_set1_ps(130.0f), _mm256_max_ps(one, _mm256_loadu_ps(f)));
  const __m256i bits = _mm256_castps_si256(r);
  const __m256i biased = _mm256_and_si256(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(0xff));
  const __m256i odd = _mm256_or_si256(_mm256_cmpeq_epi32(biased, _mm256_setzero_si256()),
                                      _mm256_cmpeq_epi32(biased, _mm256_set1_epi32(0xff)));
  if (_mm256_movemask_ps(_mm256_castsi256_ps(odd)) != 0) return false;
  const __m256 e = _mm256_cvtepi32_ps(_mm256_sub_epi32(biased, _mm256_set1_epi32(126)));
  const __m256 m = _mm256_castsi256_ps(
      _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x807fffff)), _mm256_set1_epi32(0x3f000000)));
  const __m256 z = _mm256_div_ps(_mm256_sub_ps(m, one), _mm256_add_ps(m, one));
  const __m256 z2 = _mm256_mul_ps(z, z);
  __m256 p = _mm256_add_ps(_mm256_set1_ps(1.0f / 7.0f), _mm256_div_ps(z2, _mm256_set1_ps(9.0f)));
  p = _mm256_add_ps(_mm256_set1_ps(0.2f), _mm256_mul_ps(z2, p));
  p = _mm256_add_ps(_mm256_set1_ps(1.0f / 3.0f), _mm256_mul_ps(z2, p));
  p = _mm256_add_ps(one, _mm256_mul_ps(z2, p));
  const __m256 ln_m = _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(2.0f), z), p);
  const __m256 log2r = _mm256_add_ps(e, _mm256_mul_ps(ln_m, _mm256_set1_ps(std::numbers::log2e_v<float>)));
  const __m256 x = _mm256_mul_ps(_mm256_set1_ps(0.9f), log2r);
  const __m256i top = _mm256_and_si256(_mm256_srli_epi32(_mm256_castps_si256(x), 20), _mm256_set1_epi32(0x7ff));
  if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(top, _mm256_set1_epi32(0x42f)))) != 0) return false;
  _mm256_storeu_ps(out, _mm256_set_m128(exp2_half(_mm256_extractf128_ps(x, 1)), exp2_half(_mm256_castps256_ps128(x))));
  return true;
}

}  // namespace

// The leads' source weights of all the steps first, eight steps at a time,
// then each member's weight from its step's.
__attribute__((target("avx2,fma"))) void weigh_steps_avx2(ExciteJob* jobs, std::size_t steps, std::size_t members,
                                                          bool solo) noexcept {
  constexpr std::size_t kRows = (kStepsPerBlock + 7) / 8 * 8;
  alignas(32) float f[kRows], lead_weight[kRows];
  const std::size_t n = std::min(steps, kStepsPerBlock);
  for (std::size_t j = 0; j < kRows; ++j) {
    const std::size_t lead = j < n ? jobs[j].in.lead : kMaxMembers;
    f[j] = lead < kMaxMembers ? jobs[j].ms[lead].f0 : 130.0f;
  }
  for (std::size_t j = 0; j < n; j += 8)
    if (!source_weights8(f + j, lead_weight + j))
      for (std::size_t i = j; i < j + 8; ++i) lead_weight[i] = source_weight_by<true>(f[i]);
  for (std::size_t j = 0; j < n; ++j) {
    ExciteJob& job = jobs[j];
    if (job.in.lead >= kMaxMembers) continue;
    for (std::size_t mi = 0; mi < members; ++mi) {
      if (!job.ms[mi].sounding) continue;
      const float wf = solo ? lead_weight[j] : job.weight[mi] * lead_weight[j];
      job.weight[mi] = job.cs[mi].inc * wf;
    }
  }
  _mm256_zeroupper();
}

void section_pitches_scalar(const SectionPitchCall& in) noexcept {
  for (std::size_t mi = 0; mi < in.count; ++mi) {
    if (!in.sounding[mi]) continue;
    Member& m = in.members[mi];
    const float drift_cents = m.drift_hold;
    const float wander = m.wander_hold;
    m.vib_phase += (1.0f + 0.07f * in.vib_wander * wander) * m.vib_rate * kTwoPiF * in.d;
    if (m.vib_phase > kTwoPiF) m.vib_phase -= kTwoPiF;
    const float hi_x = m.pitch - 69.0f;
    const float hi = hi_x >= 14.0f ? 1.0f : hi_x <= 0.0f ? 0.0f : clampf(hi_x / 14.0f, 0.0f, 1.0f);
    const float depth = in.vib_depth * (1.0f - 0.25f * hi) * m.vib_scale * in.ramp *
                        std::max(1.0f + 0.25f * in.vib_wander * wander, 0.2f);
    const float w = fast_sin(m.vib_phase);
    const float cents =
        depth * w + drift_cents + m.detune + in.fall + in.glide_cents + m.overshoot + in.intensity_cents;
    const float semis = m.pitch + in.bend + in.growl_pitch - 69.0f;
    const float x = semis / 12.0f + cents / 1200.0f;
    in.out[mi].f0 = in.tuning * fast_exp2(x);
    in.out[mi].vib_amp = 1.0f + 0.1f * std::min(depth / 40.0f, 1.5f) * w;
    m.on += (1.0f - m.on) * in.on_k;
  }
}

// The members in the four lanes of SSE registers (AVX2's encoding), each
// operation the scalar form's in its order: std::min(a, b) is b < a ? b : a
// and std::max(a, b) is a < b ? b : a, which _mm_min_ps(b, a) and
// _mm_max_ps(b, a) give for every input, NaN included.
__attribute__((target("avx2,fma"))) void section_pitches_avx2(const SectionPitchCall& in) noexcept {
  // Each field of the four members straight into its lanes (a register
  // built from four loads, where four stores and a wide load of them would
  // wait on the stores). Lanes past the count compute on and are not kept.
  const Member* const m = in.members;
  const auto lanes = [m](auto field) { return _mm_set_ps(m[3].*field, m[2].*field, m[1].*field, m[0].*field); };
  const std::size_t count = std::min(in.count, kMaxMembers);
  const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
  const __m128 two_pi = _mm_set1_ps(kTwoPiF);
  const __m128 sign = _mm_set1_ps(-0.0f);
  const __m128 wander = lanes(&Member::wander_hold);
  // The vibrato phase.
  const __m128 vw07 = _mm_set1_ps(0.07f * in.vib_wander);
  __m128 rate_now = _mm_mul_ps(_mm_add_ps(one, _mm_mul_ps(vw07, wander)), lanes(&Member::vib_rate));
  rate_now = _mm_mul_ps(_mm_mul_ps(rate_now, two_pi), _mm_set1_ps(in.d));
  __m128 phase = _mm_add_ps(lanes(&Member::vib_phase), rate_now);
  phase = _mm_blendv_ps(phase, _mm_sub_ps(phase, two_pi), _mm_cmpgt_ps(phase, two_pi));
  // How high the note lies, and the depth.
  const __m128 hi_x = _mm_sub_ps(lanes(&Member::pitch), _mm_set1_ps(69.0f));
  __m128 hi = _mm_min_ps(one, _mm_max_ps(zero, _mm_div_ps(hi_x, _mm_set1_ps(14.0f))));
  hi = _mm_blendv_ps(hi, zero, _mm_cmple_ps(hi_x, zero));
  hi = _mm_blendv_ps(hi, one, _mm_cmpge_ps(hi_x, _mm_set1_ps(14.0f)));
  __m128 depth = _mm_mul_ps(_mm_set1_ps(in.vib_depth), _mm_sub_ps(one, _mm_mul_ps(_mm_set1_ps(0.25f), hi)));
  depth = _mm_mul_ps(_mm_mul_ps(depth, lanes(&Member::vib_scale)), _mm_set1_ps(in.ramp));
  const __m128 swing = _mm_add_ps(one, _mm_mul_ps(_mm_set1_ps(0.25f * in.vib_wander), wander));
  depth = _mm_mul_ps(depth, _mm_max_ps(_mm_set1_ps(0.2f), swing));
  // The fast sine.
  const __m128 xs = _mm_blendv_ps(phase, _mm_sub_ps(phase, two_pi), _mm_cmpgt_ps(phase, _mm_set1_ps(kPiF)));
  const __m128 y = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(1.2732395f), xs),
                              _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.4052847f), xs), _mm_andnot_ps(sign, xs)));
  const __m128 w = _mm_add_ps(y, _mm_mul_ps(_mm_set1_ps(0.225f), _mm_sub_ps(_mm_mul_ps(y, _mm_andnot_ps(sign, y)), y)));
  // The pitch in cents and semitones, and its fast 2^x.
  __m128 cents = _mm_add_ps(_mm_mul_ps(depth, w), lanes(&Member::drift_hold));
  cents = _mm_add_ps(_mm_add_ps(cents, lanes(&Member::detune)), _mm_set1_ps(in.fall));
  cents = _mm_add_ps(_mm_add_ps(cents, _mm_set1_ps(in.glide_cents)), lanes(&Member::overshoot));
  cents = _mm_add_ps(cents, _mm_set1_ps(in.intensity_cents));
  __m128 semis = _mm_add_ps(_mm_add_ps(lanes(&Member::pitch), _mm_set1_ps(in.bend)), _mm_set1_ps(in.growl_pitch));
  semis = _mm_sub_ps(semis, _mm_set1_ps(69.0f));
  __m128 x = _mm_add_ps(_mm_div_ps(semis, _mm_set1_ps(12.0f)), _mm_div_ps(cents, _mm_set1_ps(1200.0f)));
  x = _mm_min_ps(_mm_set1_ps(126.0f), _mm_max_ps(_mm_set1_ps(-126.0f), x));
  const __m128 xi = _mm_floor_ps(x);
  const __m128 f = _mm_sub_ps(x, xi);
  __m128 p = _mm_add_ps(_mm_set1_ps(0.0096181f), _mm_mul_ps(f, _mm_set1_ps(0.0013336f)));
  p = _mm_add_ps(_mm_set1_ps(0.0555041f), _mm_mul_ps(f, p));
  p = _mm_add_ps(_mm_set1_ps(0.2402265f), _mm_mul_ps(f, p));
  p = _mm_add_ps(_mm_set1_ps(0.6931472f), _mm_mul_ps(f, p));
  p = _mm_add_ps(one, _mm_mul_ps(f, p));
  const __m128 two_i = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(_mm_cvttps_epi32(xi), _mm_set1_epi32(127)), 23));
  alignas(16) float f0[4], amp[4], phase_out[4], on_out[4];
  _mm_store_ps(f0, _mm_mul_ps(_mm_set1_ps(in.tuning), _mm_mul_ps(p, two_i)));
  const __m128 lift = _mm_min_ps(_mm_set1_ps(1.5f), _mm_div_ps(depth, _mm_set1_ps(40.0f)));
  _mm_store_ps(amp, _mm_add_ps(one, _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.1f), lift), w)));
  _mm_store_ps(phase_out, phase);
  const __m128 on = lanes(&Member::on);
  _mm_store_ps(on_out, _mm_add_ps(on, _mm_mul_ps(_mm_sub_ps(one, on), _mm_set1_ps(in.on_k))));
  for (std::size_t mi = 0; mi < count; ++mi) {
    if (!in.sounding[mi]) continue;
    Member& mb = in.members[mi];
    mb.vib_phase = phase_out[mi];
    mb.on = on_out[mi];
    in.out[mi].f0 = f0[mi];
    in.out[mi].vib_amp = amp[mi];
  }
}

void solo_walks_scalar(const SoloWalkCall& in) noexcept { solo_walks<false>(in); }
__attribute__((target("avx2,fma"))) void solo_walks_avx2(const SoloWalkCall& in) noexcept {
  solo_walks<true>(in);
  _mm256_zeroupper();
}

const StepKernels& step_kernels() noexcept {
  static const StepKernels& kernels = choose_kernels(kStepScalar, kStepAvx2);
  return kernels;
}

float ExpMemo::operator()(std::size_t step, float x) noexcept {
  const auto bits = std::bit_cast<std::uint32_t>(x);
  if (set[step] != 0 && arg[step] == bits) return value[step];
  const float y = std::exp(x);
  arg[step] = bits;
  value[step] = y;
  set[step] = 1;
  return y;
}

void StepCoefs::make(float dur, const VoiceValues& values, float cut) noexcept {
  d = dur;
  c015 = smooth_c(d, 0.015f);
  c002 = smooth_c(d, 0.002f);
  c0035 = smooth_c(d, 0.0035f);
  c008 = smooth_c(d, 0.08f);
  c006 = smooth_c(d, 0.06f);
  glide = smooth_c(d, std::max(values.glide, 0.005f));
  cons = smooth_c(d, values.art.cons_tau);
  cv = smooth_c(d, values.art.cv_tau);
  voice_fall = smooth_c(d, values.art.voice_fall);
  attack = smooth_c(d, std::max(values.attack, 0.001f));
  scoop = std::exp(-d / 0.065f);
  drift1 = smooth_c(d, 0.6f);
  drift2 = smooth_c(d, 0.9f);
  drift1x4 = smooth_c(4.0f * d, 0.6f);
  drift2x4 = smooth_c(4.0f * d, 0.9f);
  sigma1 = 1.8f * std::sqrt(2.0f * drift1);
  sigma2 = 1.8f * std::sqrt(2.0f * drift2);
  sigma1x4 = 1.8f * std::sqrt(2.0f * drift1x4);
  sigma2x4 = 1.8f * std::sqrt(2.0f * drift2x4);
  release_fall = std::exp(-6.91f * d / std::max(values.release, 0.01f));
  short_release_fall = std::exp(-6.91f * d / std::min(std::max(values.release, 0.01f), 0.15f));
  cut_fall = std::exp(-6.91f * d / std::max(cut, 1e-3f));
}

StepConsts step_consts(const VoiceValues& values, std::size_t first, std::size_t end) noexcept {
  // Per-call constants.
  static const float cut = tune("cut", 0.12f);
  StepConsts k;
  k.rate = static_cast<float>(values.rate);
  k.cut = cut;
  k.ceiling = static_cast<float>(0.45 * values.rate);
  if (values.accent_row != nullptr) k.accent_vib = std::max(1.0f + values.accent * values.accent_row->vibrato, 0.05f);
  k.bright_gain = values.bright < 0.0f ? std::exp2(values.bright) : 1.0f;
  k.asp_corner = values.art.asp_hp > 0.0f ? 1.0f - std::exp(-kTwoPiF * values.art.asp_hp / k.rate) : 0.0f;
  k.fric_corner = values.art.fric_hp > 0.0f ? 1.0f - std::exp(-kTwoPiF * values.art.fric_hp / k.rate) : 0.0f;
  k.aa = butterworth_lowpass(std::min(0.45f * k.rate, 9000.0f), k.rate);
  k.fric_hold = static_cast<std::uint32_t>(0.06 * values.rate);
  k.quiet = values.breath == 0.0f && values.smoke == 0.0f && values.rasp == 0.0f && values.air == 0.0f &&
            values.consonants == 0.0f && !values.lyrics_mode && values.accent_row == nullptr;
  k.full.make(static_cast<float>(kStep) / k.rate, values, cut);
  k.onset_air = std::min(values.onset, 1.0f);
  k.onset_boost = 3.0f * values.onset;
  k.var = 0.5f * values.smoke + values.jitter;
  k.smoke_k = values.smoke * 0.009f;
  k.steady_k = 0.0024f * values.breath;
  k.breath = values.breath;
  k.rasp = values.rasp;
  k.growl = values.growl;
  k.growl_chaos = values.growl_chaos;
  k.fry = values.fry;
  k.grit = values.shape[3];
  k.breath_excess = values.breath_excess;
  k.air_on = values.air != 0.0f;
  // Every singer's steps fall alike: only the stretch's last may be short.
  if ((end - first) % kStep != 0) k.partial.make(static_cast<float>((end - first) % kStep) / k.rate, values, cut);
  k.steps = (end - first + kStep - 1) / kStep;
  return k;
}

float lung_at_time(const VoiceValues& values, const ChannelState& ch, std::uint64_t t) noexcept {
  const double e = t > ch.lung_at ? static_cast<double>(t - ch.lung_at) / values.rate : 0.0;
  return ch.lung - static_cast<float>(e * ch.lung_use / std::max(values.breaths_gap, 1e-6f));
}

void breathe_or_patter(const StepCall& call, Singer& s, std::size_t frame) noexcept {
  const VoiceValues& values = call.values;
  Planning& planning = call.planning;
  const std::uint64_t clock = call.clock;
  ChannelState& ch = planning.channels[s.channel & 0x0f];
  const std::uint64_t t = clock + frame;
  const std::uint64_t heard = t > planning.lookahead ? t - planning.lookahead : 0;
  const bool lungs = values.breaths_gap > 0.0f;
  // Most steps can neither breathe nor patter: nothing to work out.
  const bool may_breathe = lungs && ch.phonating && ch.breath_end == 0 && ch.note_at != 0;
  const bool may_patter = !values.lyrics_mode && s.seg_time >= s.patter_step;
  if (!may_breathe && !may_patter) return;
  const float lung_now = lungs ? lung_at_time(values, ch, heard) : 1.0f;
  // With lyrics a breath waits for the end of the word the singer sings
  // (the lyrics' own cursor has run ahead to the notes the lookahead took).
  bool word_end = true;
  if (planning.syllables.singing && planning.syllables.singing->lyrics)
    word_end = planning.syllables.singing->lyrics->empty() || s.word_end;

  // A breath within the line.
  if (may_breathe && lung_now < 0.25f && word_end) {
    const float g = static_cast<float>(static_cast<double>(heard > ch.note_at ? heard - ch.note_at : 0) / values.rate);
    const std::optional<float> m = median_gap(ch);
    bool take = false;
    if (m && *m >= 0.35f && g >= std::max(*m - 0.25f, 0.55f * *m) && !near_next(values, planning, s.channel, t))
      take = true;
    if (lung_now <= 0.0f && g >= 0.06f && (!m || g < *m - 0.08f || g > *m + 0.05f)) take = true;
    if (take) {
      const float b = std::min((1.0f - std::max(lung_now, 0.0f)) * 0.2f + 0.16f, 0.36f);
      const double after = static_cast<double>(heard) + b * values.rate;
      const double after_note = static_cast<double>(ch.note_at) + ((m ? *m : 0.0f) + 0.12f) * values.rate;
      if (syl_log_open())
        syl_log(
            fmt::format("{:.4f}\tbreath\t{}\t-\t-\t{:.3f}", static_cast<double>(heard) / values.rate, s.channel, b));
      // The whole line breathes: every held singer of the channel (a
      // section's objects with it), so that the line is sung again whole
      // when the breath is over.
      for (Singer& o : call.chorus.singers) {
        if (o.channel != s.channel || !o.held) continue;
        if (o.release_at && o.seg_index <= *o.release_at) {
          o.seg_index = *o.release_at;
        } else if (o.coda_at && o.seg_index < *o.coda_at) {
          o.seg_index = *o.coda_at;
        }
        o.seg_time = 0.0f;
        o.held = false;
        o.breath = true;
        o.release_time = 0.0f;
      }
      ch.breath_end = static_cast<std::uint64_t>(std::max(after, after_note));
      ch.breath_pause = true;
      ch.lung_at = std::max(ch.lung_at, heard);
      ch.lung = std::min(std::max(lung_now, 0.0f) + b / 0.3f, 1.0f);
      return;
    }
  }

  // Patter: the next syllable within the held note.
  if (!may_patter) return;
  if (lungs && lung_now < 0.25f && word_end) return;  // a breath may come first
  if (!near_next(values, planning, s.channel, t) && s.coda_at && s.seg_index < *s.coda_at) {
    s.seg_index = *s.coda_at;
    s.seg_applied = -1;
    s.seg_time = 0.0f;
    float longest = 0.0f;
    for (std::uint64_t i = *s.coda_at; i < s.plan_len; ++i) longest = std::max(longest, s.plan[i].dur);
    s.patter_step = longest + 0.05f;
    return;
  }
  const Syllable syl = syllable_within(values, planning.syllables, s.note, s.word_at, s.word_syllable, s.patter_seed);
  const Plan plan = segments(values, planning.syllables, s.voice_type, syl);
  log_syl(values, planning.lookahead, "patter", s.channel, s.note, t, syl, plan);
  s.plan = plan.segments;
  s.plan_len = plan.count;
  s.coda_at = plan.coda_at;
  s.release_at = plan.release_at;
  s.vowel_at = plan.vowel_at();
  s.seg_index = 0;
  s.seg_time = 0.0f;
  s.seg_applied = -1;
  s.stressed = syl.stressed;
  s.word_end = syl.word_end;
  ++s.syllables_sung;
  s.patter_step = (1.0f + 0.1f * static_cast<float>(std::min<std::uint32_t>(s.syllables_sung, 5))) *
                  patter_time_for(values, planning.syllables, ch.lung, syl.stressed, syl.word_end);
  float effort_target = s.effort_base;
  if (values.accent_row != nullptr && syl.stressed) {
    const float f = std::exp2((static_cast<float>(s.note) - 69.0f) / 12.0f);
    const float w = std::clamp((700.0f - f * values.tuning) / 200.0f, 0.0f, 1.0f) * values.accent;
    s.level_target = s.level_base * std::pow(10.0f, values.accent_row->stress_db * w / 20.0f);
    effort_target = std::clamp(s.effort_base + w * values.accent_row->stress_effort, 0.0f, 1.0f);
    s.effort = effort_target;
  }
  const Segment& held_vowel = s.plan[std::min<std::uint64_t>(s.vowel_at, s.plan_len ? s.plan_len - 1 : 0)];
  s.even = even_gain(values, s.voice_type, held_vowel.formant_set, s.note, effort_target, s.intensity);
}

namespace {

// One step's values that its later parts read.
struct Step {
  std::size_t s0 = 0, n = 0, index = 0;
  const StepCoefs* c = nullptr;
  float d = 0.0f;
  bool fresh = false, section_skip = false;
  std::size_t seg_at = 0;
  const Segment* seg = nullptr;
  float seg_start = 0.0f;
  bool in_vowel = false;
  float fall = 0.0f;
  ExciteJob* job = nullptr;
  const SoloWalk* walk = nullptr;
  std::size_t lead = kMaxMembers;
  float f0 = 0.0f;
  float prev_effort = 0.0f, prev_intensity = 0.0f;
  bool vowel_work = false;
  float cv = 0.0f, cv_f1 = 0.0f;
  float rough = 1.0f, breath_level = 0.0f, breath_unit = 0.0f, rasp_level = 0.0f;
  bool parallel_on = true;
  float amp = 0.0f;
  const ControlFrame* frame = nullptr;
};

// One singer's steps over the stretch: what the steps read of the singer and
// the call, and one function for each part of a step.
class SingerSteps {
 public:
  SingerSteps(const StepCall& step_call, std::size_t index) noexcept;
  void run() noexcept;

 private:
  [[gnu::always_inline]] inline void begin_step(Step& sx) noexcept;
  [[gnu::always_inline]] inline void member_pitches(Step& sx) noexcept;
  [[gnu::always_inline]] inline void loudness_and_vowel(Step& sx) noexcept;
  [[gnu::always_inline]] inline void segment_amounts(Step& sx) noexcept;
  [[gnu::always_inline]] inline void source_settings(Step& sx) noexcept;
  [[gnu::always_inline]] inline void formant_targets(Step& sx) noexcept;
  [[gnu::always_inline]] inline void control_frame(Step& sx) noexcept;
  [[gnu::always_inline]] inline void excite_job(Step& sx) noexcept;
  // Whether the channel's lung can call for a breath at all (its state moves
  // only when this singer breathes or patters), with the time it surely
  // stays full worked out for it.
  bool watch_channel() noexcept;

  const StepCall& call;
  const VoiceValues& values;
  Planning& planning;
  Chorus& chorus;
  // The call's constants, kept here (a local) where the steps' stores cannot
  // reach them.
  const StepConsts k;
  const std::uint64_t clock;
  const std::size_t first, end;
  ControlFrame* const frames;
  ExciteJob* const jobs;
  // The kernels, copied from their tables.
  const StepKernels kernels;
  const ControlKernels lanes;
  Singer& s;
  SynthState& st;
  const VoiceType& vt;
  const bool solo;
  const float pole_scale, tract_scale;
  const float top_scale, top_shelf;
  TopProbe top;  // made at the first control frame (the singer's top resonators are set by then)
  bool top_ready = false;
  ChannelState& ch;
  const bool wander_on;
  float vib_start = 0.0f;
  bool lung_watch = false;
  std::array<SoloWalk, kStepsPerBlock> walks;
};

SingerSteps::SingerSteps(const StepCall& step_call, std::size_t index) noexcept
    : call(step_call),
      values(step_call.values),
      planning(step_call.planning),
      chorus(step_call.chorus),
      k(step_call.k),
      clock(step_call.clock),
      first(step_call.first),
      end(step_call.end),
      frames(step_call.frames),
      jobs(step_call.jobs),
      kernels(*step_call.kernels),
      lanes(*step_call.lanes),
      s(step_call.chorus.singers[index]),
      st(s.synth),
      vt(voice_type_row(s.voice_type)),
      solo(s.member_count == 1),
      pole_scale(vt.formant_scale * (vt.women ? 1.1f : 1.0f)),
      tract_scale(std::exp2(0.2f * values.tract) * vt.formant_scale * (vt.women ? 1.12f : 1.0f)),
      top_scale(vt.formant_scale * (vt.women ? 1.12f : 1.0f)),
      top_shelf(shelf_pole(values.rate)),
      ch(planning.channels[s.channel & 0x0f]),
      wander_on(values.variation > 0.0f) {
  ORVANE_ASSERT(s.member_count >= 1 && s.member_count <= kMaxMembers, "a singer holds one to four members");
  ORVANE_ASSERT(s.plan_len <= kMaxSegments && s.voice_type < kVoiceTypes, "singer plan or voice type out of range");
  // When the vibrato starts to grow.
  static constexpr std::array<float, 5> kFloor{0.8f, 0.65f, 0.45f, 0.65f, 0.8f};
  const float vib_delay_now = values.vib_delay / k.accent_vib;
  vib_start = values.style == Classical ? vib_delay_now
                                        : std::max(vib_delay_now, kFloor[std::min<std::size_t>(values.style, 4)]);
}

bool SingerSteps::watch_channel() noexcept {
  if (!(values.breaths_gap > 0.0f && ch.phonating && ch.breath_end == 0 && ch.note_at != 0)) return false;
  if (ch.lung != st.lung_seen || ch.lung_at != st.lung_at_seen || ch.lung_use != st.lung_use_seen ||
      values.breaths_gap != st.lung_gap_seen)
    watch_lung(st, ch, values.breaths_gap, values.rate);
  return true;
}

void SingerSteps::run() noexcept {
  // A soloist's member of every step first: a loop of its own, where one
  // step's draws, sine and arithmetic overlap the next step's (in the step
  // they would wait on each other, and the pitch on them).
  if (solo) {
    SoloWalkCall walk{&s.members[0], &st, walks.data(), &k.full, &k.partial, first, end};
    walk.vt_time = values.style == Classical ? s.vib_time : s.note_time;
    walk.vib_start = vib_start;
    walk.drift = values.drift;
    walk.vib_wander = values.vib_wander;
    walk.vib_depth = values.vib_depth * k.accent_vib;
    walk.bend = ch.bend;
    walk.growl_pitch = values.growl_pitch;
    walk.wander_on = wander_on;
    kernels.solo_walks(walk);
  }
  lung_watch = watch_channel();

  std::size_t step = 0;
  for (std::size_t s0 = first; s0 < end; s0 += kStep, ++step) {
    Step sx;
    sx.s0 = s0;
    sx.index = step;
    begin_step(sx);
    member_pitches(sx);
    loudness_and_vowel(sx);
    segment_amounts(sx);
    source_settings(sx);
    formant_targets(sx);
    control_frame(sx);
    excite_job(sx);
  }

  // The source weights of the steps (a long chain of arithmetic from each
  // step's pitch that no later step reads).
  kernels.weigh_steps(jobs, k.steps, s.member_count, solo);
}

// Clocks, a breath or a further syllable, segment stepping, the accent glide
// and the pitch falling off after release.
void SingerSteps::begin_step(Step& sx) noexcept {
  const std::size_t s0 = sx.s0;
  const std::size_t n = std::min(kStep, end - s0);
  const StepCoefs& c = n == kStep ? k.full : k.partial;
  const float d = c.d;
  const bool fresh = !st.started;
  if (fresh) {
    st.started = true;
    st.loud_now = s.level_target;
    st.effort_now = s.effort;
    st.intensity_now = s.intensity;
    st.even_now = s.even;
    st.loudness_gain_now = st.loudness_gain = s.breath_gains.loudness_gain;
    st.noise_gain_now = st.noise_gain = s.breath_gains.noise_gain;
    st.air_db_now = st.air_db = s.breath_gains.air_db;
    s.mouth.set_air(std::exp2(0.2f * values.tract) * vt.formant_scale * (vt.women ? 1.12f : 1.0f), k.rate,
                    voiced_top_gain(vt.women));
  }
  const bool section_skip = !solo && (st.steps % 4) != 0;
  ++st.steps;

  // The air cut glides from the previous step's; clocks.
  st.air_cut_prev = st.air_cut;
  s.vib_time += d;
  s.seg_time += d;
  s.note_time += d;
  if (!s.held) s.release_time += d;

  // Breaths within a line and syllables within a held note. Most steps
  // can do neither: no syllable is due and the lung is surely above the
  // level a breath waits for.
  if (s.held && values.mono) {
    bool may = !values.lyrics_mode && s.seg_time >= s.patter_step;
    if (!may && lung_watch) {
      const std::uint64_t t = clock + s0;
      may = (t > planning.lookahead ? t - planning.lookahead : 0) >= st.lung_full_until;
    }
    if (may) {
      breathe_or_patter(call, s, s0);
      lung_watch = watch_channel();
    }
  }

  // Segment stepping on the syllable clock. A sung diphthong glides into its
  // second target while the key is held, once part of the vowel has been
  // sung (`diphthong_due`), and its closing waits for the release.
  while (s.seg_index + 1 < s.plan_len) {
    const Segment& cur = s.plan[s.seg_index];
    if (values.lyrics_mode && s.held && s.release_at) {
      if (s.seg_index >= *s.release_at) break;
      if (s.seg_index + 1 == *s.release_at && s.seg_index == s.vowel_at && cur.dur == 0.0f) {
        if (s.seg_time < diphthong_due(s)) break;
        s.seg_index = *s.release_at;
        continue;
      }
    }
    if (!(cur.dur > 0.0f) || s.seg_time < cur.dur) break;
    const std::uint64_t next = s.seg_index + 1;
    if (s.held && s.release_at && next == *s.release_at && s.seg_time < s.coda_due) break;
    s.seg_index = next;
  }
  const std::size_t seg_at = std::min<std::size_t>(s.seg_index, s.plan_len == 0 ? 0 : s.plan_len - 1);
  const Segment& seg = s.plan[seg_at];
  const float seg_start = seg_at > 0 ? std::max(s.plan[seg_at - 1].dur, 0.0f) : 0.0f;
  const bool in_vowel = seg_at == s.vowel_at && seg.dur == 0.0f;

  // Accent glide of the onset pitch.
  if (values.accent_row != nullptr && s.held)
    s.glide_cents -= s.glide_cents * c.c008;
  else if (values.accent_row == nullptr && s.glide_cents != 0.0f)
    s.glide_cents -= s.glide_cents * c.c008;

  // The pitch falling off after release.
  float fall = 0.0f;
  if (!s.held) {
    const float t = s.release_time;
    auto drop = [t](float cents, float delay, float dur) {
      const float x = clampf((t - delay) / dur, 0.0f, 1.0f);
      return -cents * x * x * (3.0f - 2.0f * x);
    };
    switch (values.style) {
      case Pop:
        fall = drop(110.0f, 0.06f, 0.15f);
        break;
      case Ballad:
        fall = drop(55.0f, 0.07f, 0.2f);
        break;
      case Rock:
        fall = drop(130.0f, 0.05f, 0.14f);
        break;
      case Metal:
        fall = drop(140.0f, 0.04f, 0.12f);
        break;
      default:
        fall = -12.0f * (1.0f - std::min(s.level, 1.0f));
        break;
    }
  }

  sx.n = n;
  sx.c = &c;
  sx.d = d;
  sx.fresh = fresh;
  sx.section_skip = section_skip;
  sx.seg_at = seg_at;
  sx.seg = &seg;
  sx.seg_start = seg_start;
  sx.in_vowel = in_vowel;
  sx.fall = fall;
}

// The members' onsets, glides, drift, vibrato and frequency, and the lead.
void SingerSteps::member_pitches(Step& sx) noexcept {
  const std::size_t step = sx.index;
  const StepCoefs& c = *sx.c;
  const float d = sx.d;
  const float fall = sx.fall;
  // The step's excitation values are written straight into its job,
  // for the members the singer has (the excitation reads no others).
  ORVANE_ASSERT(step < kStepsPerBlock, "more control steps than a block holds");
  ExciteJob& job = jobs[step];
  std::array<MemberStep, kMaxMembers>& ms = job.ms;
  std::array<CycleSettings, kMaxMembers>& cs = job.cs;
  std::array<float, kMaxMembers>& weight = job.weight;

  // Members: onsets, glides, drift, vibrato, frequency.
  const float bend = ch.bend;
  // A solo singer's drift and wander were drawn ahead (SoloWalk).
  const SoloWalk& walk = walks[step];
  SectionPitchCall section;
  for (std::size_t mi = 0; mi < s.member_count; ++mi) {
    Member& m = s.members[mi];
    ms[mi] = MemberStep{};
    if (m.delay_steps > 0) {
      --m.delay_steps;
      cs[mi] = CycleSettings{};
      weight[mi] = 0.0f;
      continue;
    }
    ms[mi].sounding = true;
    if (solo) {
      // The rest of the pitch on the member's own terms (SoloWalk).
      const float cents =
          walk.cents_lead + fall + s.glide_cents + walk.overshoot + 15.0f * st.intensity_now * st.intensity_now;
      const float x = walk.octaves + cents / 1200.0f;
      ms[mi].f0 = values.tuning * std::exp2(x);
      ms[mi].vib_amp = walk.vib_amp;
    } else {
      m.pitch_start += (m.pitch_target - m.pitch_start) * m.pitch_k;
      m.pitch += (m.pitch_start - m.pitch) * m.pitch_k;
      m.overshoot *= c.scoop;
      if (std::fabs(m.overshoot) < 0.05f) m.overshoot = 0.0f;
      if (m.step_count % 4 == 0) {
        SplitMix64 r(m.walk_rng);
        const auto g1 = static_cast<float>((2.0 * r.uniform() - 1.0) * 1.732);
        const auto g2 = static_cast<float>((2.0 * r.uniform() - 1.0) * 1.732);
        m.walk_rng = r.state();
        const float s1 = c.sigma1x4, s2 = c.sigma2x4;
        m.drift_walk += (g1 * s1 - m.drift_walk) * c.drift1x4;
        m.drift_lp[0] += (m.drift_walk - m.drift_lp[0]) * c.drift1x4;
        m.drift_lp[1] += (g2 * s2 - m.drift_lp[1]) * c.drift2x4;
        m.wander += (m.drift_lp[1] - m.wander) * c.drift2x4;
        m.drift_hold = values.drift * m.drift_lp[0];
        m.wander_hold = m.wander;
      }
      ++m.step_count;
      // The vibrato, the pitch and the onset follow for all the members at
      // once (below).
      section.sounding[mi] = true;
      continue;
    }
    m.on += (1.0f - m.on) * std::min((st.effort_now + 0.6f) * c.attack, 1.0f);
  }
  if (!solo) {
    const float vt_time = values.style == Classical ? s.vib_time : s.note_time;
    const float ramp_x = vt_time - vib_start;
    const float rr = ramp_x >= 0.45f ? 1.0f : ramp_x < 0.0f ? 0.0f : clampf(ramp_x / 0.45f, 0.0f, 1.0f);
    section.members = s.members.data();
    section.count = s.member_count;
    section.out = ms.data();
    section.d = d;
    section.vib_wander = values.vib_wander;
    section.vib_depth = values.vib_depth * k.accent_vib;
    section.ramp = rr * rr * (3.0f - 2.0f * rr);
    section.fall = fall;
    section.glide_cents = s.glide_cents;
    section.intensity_cents = 15.0f * st.intensity_now * st.intensity_now;
    section.bend = bend;
    section.growl_pitch = values.growl_pitch;
    section.tuning = values.tuning;
    section.on_k = std::min((st.effort_now + 0.6f) * c.attack, 1.0f);
    kernels.section_pitches(section);
  }
  std::size_t lead = kMaxMembers;
  if (solo) {
    if (ms[0].sounding) lead = 0;
  } else {
    for (std::size_t mi = 0; mi < s.member_count; ++mi)
      if (ms[mi].sounding) {
        lead = mi;
        break;
      }
  }
  const float f0 =
      lead < kMaxMembers ? ms[lead].f0 : values.tuning * std::exp2((static_cast<float>(s.note) - 69.0f) / 12.0f);
  st.f0 = f0;
  st.vib_amp = lead < kMaxMembers ? ms[lead].vib_amp : 1.0f;

  sx.job = &job;
  sx.walk = &walk;
  sx.lead = lead;
  sx.f0 = f0;
}

// Channel expression, loudness smoothing, the segment's vowel and breath
// gains, the vowel-change coefficient and the air equaliser.
void SingerSteps::loudness_and_vowel(Step& sx) noexcept {
  const StepCoefs& c = *sx.c;
  const float d = sx.d;
  const bool fresh = sx.fresh, section_skip = sx.section_skip, in_vowel = sx.in_vowel;
  const std::size_t seg_at = sx.seg_at;
  const Segment& seg = *sx.seg;
  const float seg_start = sx.seg_start;
  // Channel expression.
  if (ch.channel_expr) {
    const float v = *ch.channel_expr;
    s.effort = clampf((v - 0.6f) * 0.6f + values.effort, 0.0f, 1.0f);
    s.level_target =
        std::pow(10.0f, (1.0f - std::max(v, 0.02f)) * values.velocity_loudness * values.dynamics / -20.0f) /
        s.level_norm;
  }

  // Loudness, effort and intensity smoothing.
  const float prev_effort = st.effort_now, prev_intensity = st.intensity_now;
  if (fresh) {
    st.loud_now = s.level_target;
    st.effort_now = s.effort;
    st.intensity_now = s.intensity;
  } else {
    step_to(st.intensity_now, s.intensity, c.c015, 1e-4f);
    st.loud_now += (s.level_target - st.loud_now) * c.c015;
    if (std::fabs(st.loud_now - s.level_target) < 1e-6f * std::max(1.0f, std::fabs(s.level_target)))
      st.loud_now = s.level_target;
    st.effort_now += (s.effort - st.effort_now) * c.c015;
    if (std::fabs(st.effort_now - s.effort) < 1e-6f) st.effort_now = s.effort;
  }

  // The segment's vowel as this singer sings it, and its breath gains.
  const bool seg_moved = static_cast<std::int64_t>(seg_at) != s.seg_applied;
  const bool intensity_moved = (solo || !section_skip) && std::fabs(st.intensity_now - st.intensity_seen) > 0.02f;
  const bool vowel_work = fresh || seg_moved || intensity_moved || solo || !section_skip;
  if (fresh || seg_moved || intensity_moved) {
    FormantSet v = sung_base(values, s.voice_type, seg.formant_set, s.vowel_scale, 0.0f);
    v.freq[0] *= s.formant_factors[0];
    v.freq[1] *= s.formant_factors[1];
    st.vowel = v;
    const BreathGains g = breath_gains(values, call.gain_cache != nullptr ? *call.gain_cache : chorus.gain_cache,
                                       s.voice_type, seg.formant_set, s.note, s.effort, s.intensity);
    st.loudness_gain = g.loudness_gain;
    st.noise_gain = g.noise_gain;
    st.air_db = g.air_db;
    s.seg_applied = static_cast<std::int64_t>(seg_at);
    st.intensity_seen = st.intensity_now;
  }

  // The vowel-change coefficient of this step.
  float cv = c.glide;
  if (values.lyrics_mode && s.held && s.release_at && seg_at == *s.release_at)
    cv = smooth_c(d, diphthong_tau(s, values.glide));
  if (seg_at == 0 && s.seg_time < 0.03f && !fresh && s.syllables_sung == 0 && s.note_time < s.seg_time + d)
    cv = std::min(1.5f * cv, 1.0f);
  if (seg_at < s.vowel_at) cv = std::max(cv, c.cons);
  const bool vowel_onset = in_vowel && s.seg_time - seg_start < 0.09f;
  if (vowel_onset) cv = std::max(cv, c.cv);
  if (!solo) {
    const float r = (1.0f - cv) * (1.0f - cv);
    cv = 1.0f - r * r;
  }
  const float cv_f1 = vowel_onset ? 1.0f - std::pow(1.0f - cv, 1.6f) : cv;

  // The air equaliser: a boost for the voice, the matching cut for
  // the aspiration.
  if (fresh) st.air_db_now = st.air_db;
  const float air_before = st.air_db_now;
  if (!fresh) step_to(st.air_db_now, st.air_db, cv, 0.001f);
  if (fresh || st.air_db_now != air_before) {
    st.air_boost = biquad_of(air_eq(tract_scale, values.rate, st.air_db_now));
    st.air_cut = biquad_of(air_eq(tract_scale, values.rate, -st.air_db_now));
    if (fresh) st.air_cut_prev = st.air_cut;
  }

  sx.prev_effort = prev_effort;
  sx.prev_intensity = prev_intensity;
  sx.vowel_work = vowel_work;
  sx.cv = cv;
  sx.cv_f1 = cv_f1;
}

// The segment amounts of the source and the parallel branch, and the low
// resonator.
void SingerSteps::segment_amounts(Step& sx) noexcept {
  const StepCoefs& c = *sx.c;
  const bool fresh = sx.fresh;
  const Segment& seg = *sx.seg;
  const float seg_start = sx.seg_start;
  const float cv = sx.cv;
  // Segment amounts of the source and the parallel branch.
  if (fresh) {
    st.voicing = seg.voicing;
    st.frication = seg.frication;
    st.aspiration = seg.aspiration;
    for (std::size_t i = 0; i < 4; ++i) st.par_amount[i] = seg.branch_amps[i];
    st.low_amount = seg.branch_amps[4];
    st.bypass_amount = seg.branch_amps[5];
  } else {
    step_to(st.voicing, seg.voicing, seg.voicing > st.voicing ? c.c002 : c.voice_fall, 1e-4f);
    const float seg_len = seg.dur > 0.0f ? seg.dur - seg_start : 1.0f;
    const float cf = seg_len < 0.02f ? c.c0035 : cv;
    // Frication, aspiration and the six branch amounts in lanes (side by
    // side in the record, as in the segment's branch list).
    static_assert(offsetof(SynthState, bypass_amount) == offsetof(SynthState, frication) + 7 * sizeof(float));
    // Amounts at their targets stay there (a step from v = t gives t):
    // most steps of a held sound move none.
    const __m128 par_moved = _mm_cmpneq_ps(_mm_loadu_ps(st.par_amount.data()), _mm_loadu_ps(seg.branch_amps.data()));
    const bool settled = (st.frication == seg.frication) & (st.aspiration == seg.aspiration) &
                         (_mm_movemask_ps(par_moved) == 0) & (st.low_amount == seg.branch_amps[4]) &
                         (st.bypass_amount == seg.branch_amps[5]);
    if (!settled) {
      char* const amounts = reinterpret_cast<char*>(&st) + offsetof(SynthState, frication);
      alignas(32) float av[kMathLanes], at[kMathLanes], ac[kMathLanes];
      std::memcpy(av, amounts, sizeof av);
      at[0] = seg.frication;
      at[1] = seg.aspiration;
      std::memcpy(at + 2, seg.branch_amps.data(), 6 * sizeof(float));
      for (float& x : ac) x = cf;
      ac[1] = cv;
      alignas(32) static constexpr float eps[kMathLanes] = {1e-4f, 1e-4f, 1e-5f, 1e-5f, 1e-5f, 1e-5f, 1e-5f, 1e-5f};
      lanes.step_lanes(av, at, ac, eps);
      std::memcpy(amounts, av, sizeof av);
    } else {
      st.frication = seg.frication;
      st.aspiration = seg.aspiration;
      std::memcpy(st.par_amount.data(), seg.branch_amps.data(), sizeof st.par_amount);
      st.low_amount = seg.branch_amps[4];
      st.bypass_amount = seg.branch_amps[5];
    }
  }
  if (seg.fric_freq != st.low_freq || seg.fric_bw != st.low_bw) {
    st.low_freq = seg.fric_freq;
    st.low_bw = seg.fric_bw;
    const float f = std::min(seg.fric_freq * std::exp2(0.2f * values.tract) * vt.formant_scale, 0.42f * k.rate);
    const float r = std::exp(-kPiF * std::max(seg.fric_bw, 100.0f) / k.rate);
    const float th = kTwoPiF * f / k.rate;
    st.low_feedback = {2.0f * r * std::cos(th), -r * r};
    st.low_norm = (1.0f - r) * std::sqrt(std::max(1.0f - 2.0f * r * std::cos(2.0f * th) + r * r, 0.0f));
  }
}

// The envelope, the source shape and the step's source settings.
void SingerSteps::source_settings(Step& sx) noexcept {
  const StepCoefs& c = *sx.c;
  const float d = sx.d;
  const bool in_vowel = sx.in_vowel;
  const float seg_start = sx.seg_start;
  const float f0 = sx.f0;
  const float prev_effort = sx.prev_effort, prev_intensity = sx.prev_intensity;
  std::array<MemberStep, kMaxMembers>& ms = sx.job->ms;
  std::array<CycleSettings, kMaxMembers>& cs = sx.job->cs;
  std::array<float, kMaxMembers>& weight = sx.job->weight;
  // Envelope and amplitude.
  if (s.held) {
    const float a = std::min((2.0f * st.intensity_now + 1.0f) * (st.effort_now + 0.6f) * c.attack, 1.0f);
    s.level += (1.0f - s.level) * a;
  } else {
    float f = s.breath || !values.mono ? c.short_release_fall : c.release_fall;
    // A solo line's phrase ends in the singer's own closing time when it
    // is the shorter one (and no breath is being planned on the channel).
    if (values.mono && !s.breath && s.phrase_end > 0.0f && s.phrase_end < values.release && !ch.breath_pause)
      f = std::exp(-6.91f * d / std::max(s.phrase_end, 0.01f));
    if (s.joined) f = c.cut_fall;
    s.level -= (1.0f - f) * s.level;
  }
  s.channel_level += (ch.channel_level - s.channel_level) * c.c008;
  float rough = 1.0f;
  if (in_vowel && s.held) {
    const float t = s.seg_time - seg_start;
    if (t < 0.065f) {
      const float x = -t / 0.022f;
      rough = 1.0f + 0.42f * values.strain * (call.rough_exp ? (*call.rough_exp)(sx.index, x) : std::exp(x));
    }
  }

  // The source shape, asked again when effort, intensity or pitch moved.
  if (st.effort_now != prev_effort || st.intensity_now != prev_intensity || st.lf_f0 < 0.0f ||
      std::fabs(f0 - st.lf_f0) > 0.03f * st.lf_f0) {
    const LfShape sh = lf_params(values, s.voice_type, f0, st.effort_now, st.intensity_now, true, false);
    st.lf_oq = sh.oq;
    st.lf_rk = sh.rk;
    st.lf_fa = sh.fa;
    st.lf_f0 = f0;
  }

  // Source settings of the step.
  float onset_air = 0.0f;
  if (s.held && s.note_time < 0.045f)
    onset_air = k.onset_air * (1.0f - s.note_time / 0.045f) * 0.14f;
  else if (!s.held)
    onset_air = (1.0f - clampf(s.level, 0.0f, 1.0f)) * 0.18f;
  float oq = std::min(st.lf_oq + 0.08f * onset_air, 0.9f);
  if (k.fry > 0.0f) oq = std::max(oq * (1.0f - 0.5f * k.fry), 0.2f);
  const float rk = std::min(st.lf_rk + 0.08f * onset_air, 0.62f);
  const float fa = std::max((1.0f - 0.35f * onset_air) * st.lf_fa, 120.0f);
  float o_boost = 1.0f;
  if (s.note_time < 1.3f) {
    const float x = -s.note_time / 0.07f;
    o_boost = 1.0f + k.onset_boost * (call.onset_exp ? (*call.onset_exp)(sx.index, x) : std::exp(x));
  }
  // The breath's level per unit of `breath`, which a word's top also takes.
  float breath_unit = (1.0f + 0.7f * (o_boost - 1.0f)) * ((1.0f - st.effort_now) * 0.75f + 0.25f) * 0.1f;
  float breath_level = breath_unit * k.breath;
  if (st.intensity_now > 0.0f) {
    breath_level *= 1.0f - 0.8f * st.intensity_now;
    breath_unit *= 1.0f - 0.8f * st.intensity_now;
  }
  const float rasp_level = (0.5f * st.effort_now + 0.5f) * k.rasp;
  float growl_amt = k.growl;
  if (st.intensity_now > 0.0f) growl_amt = std::min((0.6f * st.intensity_now + 0.4f) * k.growl, 1.0f);
  const float var = k.var * o_boost;

  // The weights wait for the lead's source weight, worked out after the
  // steps (below); a section's member keeps its onset and vibrato
  // factor here meanwhile.
  for (std::size_t mi = 0; mi < s.member_count; ++mi) {
    if (!ms[mi].sounding) continue;
    const float inc = ms[mi].f0 / k.rate;
    // Above 420 Hz the harmonics stand further apart than a listener's
    // (and a recogniser's) narrow low bands, which then hear the comb rather
    // than the vowel: the cycle-to-cycle variation grows to twice its size
    // by 500 Hz, so that each harmonic's energy spreads over the gaps and
    // the formants show through them. Measured with the sung-words judge:
    // the three sopranos (440 to 622 Hz) scored 13 and 7 of 30 sentences
    // before, 20 and 8 after, and 27 and 24 with the same lines sung an
    // octave lower; the soloists' totals rose from 172 and 135 to 181 and
    // 137. Four times the variation scored 21 and 11 but made the level
    // waver by 12 % from cycle to cycle, a hoarse voice rather than a smooth
    // one; twice keeps it at 6 %, within a trained singer's. The level's
    // share does the most: the length's alone, grown up to four times from
    // 380 Hz, left the sopranos at 13 and 9.
    const float high = 1.0f + 1.0f * clampf((ms[mi].f0 - 420.0f) / 80.0f, 0.0f, 1.0f);
    const float jitter = 0.004f * var * high, shimmer = 0.03f * var * high;
    cs[mi] = CycleSettings{oq, rk, ms[mi].f0 / (kTwoPiF * fa), inc, jitter, shimmer, growl_amt, k.growl_chaos, k.fry};
    if (!solo) weight[mi] = s.members[mi].on * ms[mi].vib_amp;
  }

  // The parallel bank rests about 60 ms after the frication stopped.
  bool parallel_on = true;
  if (st.frication > 0.0f) {
    st.fric_hold = k.fric_hold;
  } else {
    st.fric_hold = st.fric_hold > 16 ? st.fric_hold - 16 : 0;
    if (st.fric_hold < 17) parallel_on = false;
  }

  sx.rough = rough;
  sx.breath_level = breath_level;
  sx.breath_unit = breath_unit;
  sx.rasp_level = rasp_level;
  sx.parallel_on = parallel_on;
}

// The formant targets and their smoothing, the resonators, and the voiced
// amplitude.
void SingerSteps::formant_targets(Step& sx) noexcept {
  const StepCoefs& c = *sx.c;
  const bool fresh = sx.fresh, vowel_work = sx.vowel_work;
  const std::size_t lead = sx.lead;
  const float f0 = sx.f0, cv = sx.cv, cv_f1 = sx.cv_f1, rough = sx.rough;
  const SoloWalk& walk = *sx.walk;
  // The formants last: their targets wait on the pitch, and the steps
  // above (which read neither) run while it is worked out.
  TractFilters& tf = s.filters;
  if (vowel_work) {
    // Formant targets: a slow wander, then the pitch's own rules.
    FormantSet t = st.vowel;
    if (values.variation > 0.0f && lead < kMaxMembers) {
      Member& m0 = s.members[lead];
      const float size =
          0.011f * std::min(values.variation, 1.5f) * (f0 > 300.0f ? std::max(0.0f, 600.0f - f0) / 300.0f : 1.0f);
      if (solo) {
        for (std::size_t i = 0; i < 3; ++i) t.freq[i] *= 1.0f + size * walk.wander[i];
      } else {
        for (std::size_t i = 0; i < 3; ++i) {
          st.wander[i] += (noise_draw(m0.walk_rng) * 1.732f - st.wander[i]) * c.drift1;
          t.freq[i] *= 1.0f + size * clampf(st.wander[i], -1.0f, 1.0f);
        }
      }
    }
    fit_to_pitch(t, k.ceiling, values.nasal, f0);
    st.target_freq = t.freq;
    st.target_bw = t.bw;
    tf.nasal_amount = t.nasal;
    tf.nasal_zero = t.nasal_zero;

    // Formant smoothing. A formant not yet set takes its target.
    const auto& ff = tf.formant_freq;
    const bool all_set =
        (_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(ff.data()), _mm_setzero_ps())) == 0xf) & (ff[4] > 0.0f);
    if (fresh || !all_set) {
      for (std::size_t i = 0; i < 5; ++i) {
        if (fresh || !(tf.formant_freq[i] > 0.0f)) {
          tf.formant_freq[i] = st.target_freq[i];
          tf.formant_bw[i] = st.target_bw[i];
        }
      }
    }
  }
  if (fresh) {
    st.even_now = s.even;
    st.loudness_gain_now = st.loudness_gain;
    st.noise_gain_now = st.noise_gain;
  } else {
    // The formants (when this step moves them) and the three gains glide
    // together in lanes, and the resonators follow the formants.
    float gains[3] = {st.even_now, st.loudness_gain_now, st.noise_gain_now};
    const float gain_targets[3] = {s.even, st.loudness_gain, st.noise_gain};
    TractStep ts;
    ts.target_freq = vowel_work ? st.target_freq.data() : tf.formant_freq.data();
    ts.target_bw = vowel_work ? st.target_bw.data() : tf.formant_bw.data();
    ts.coef_f1 = cv_f1;
    ts.coef = cv;
    ts.gains = gains;
    ts.gain_targets = gain_targets;
    lanes.tract_step(tf, ts, k.rate, pole_scale);
    st.even_now = gains[0];
    st.loudness_gain_now = gains[1];
    st.noise_gain_now = gains[2];
  }

  if (fresh) set_filters(k.rate, tf, pole_scale);

  float amp = rough * s.level * s.channel_level * st.loud_now * st.even_now * s.voice_level;
  if (solo) amp *= st.vib_amp;

  sx.amp = amp;
}

// The control frame of the step.
void SingerSteps::control_frame(Step& sx) noexcept {
  const std::size_t step = sx.index;
  const float amp = sx.amp;
  const bool parallel_on = sx.parallel_on;
  TractFilters& tf = s.filters;
  // The control frame.
  ControlFrame& cf = frames[step];
  static_assert(sizeof(cf.formants) == sizeof(tf.formants) && sizeof(cf.nasal_pole) == sizeof(tf.nasal_pole) &&
                sizeof(cf.nasal_zero) == sizeof(tf.nasal_zero_coef));
  std::memcpy(cf.formants.data(), tf.formants.data(), sizeof(cf.formants));
  std::memcpy(cf.nasal_pole.data(), &tf.nasal_pole, sizeof(cf.nasal_pole));
  std::memcpy(cf.nasal_zero.data(), &tf.nasal_zero_coef, sizeof(cf.nasal_zero));
  cf.amp = amp;
  cf.pan = s.pan_gains;
  for (std::size_t i = 0; i < 4; ++i) {
    // The peak normalisation only where the parallel bank hears the formant.
    float gain_i = 0.0f;
    if (parallel_on && st.par_amount[i] != 0.0f) {
      // cos 2 theta from the resonator's own cos theta.
      const float r = tf.formant_radius[i + 1];
      const float cos_th = tf.formant_cos[i + 1];
      const float cos_2th = 2.0f * cos_th * cos_th - 1.0f;
      gain_i = st.par_amount[i] * (1.0f - r) * std::sqrt(std::max(1.0f - 2.0f * r * cos_2th + r * r, 0.0f));
    }
    cf.par_gain[i] = gain_i;
    cf.par_feedback[i] = {tf.formants[i + 1].b, tf.formants[i + 1].c};
  }
  cf.low_gain = parallel_on ? st.low_amount * st.low_norm : 0.0f;
  cf.low_feedback = st.low_feedback;
  cf.bypass = parallel_on ? st.bypass_amount : 0.0f;
  cf.air_eq = st.air_boost;
  if (!top_ready) {
    top = top_probe(s.mouth, top_scale, static_cast<double>(values.rate), top_shelf);
    top_ready = true;
  }
  cf.top = top_level(tf, top);
  cf.nasal_on = static_cast<std::uint8_t>(solo || tf.nasal_amount != 0.0f);
  cf.parallel_on = static_cast<std::uint8_t>(parallel_on);
  cf.silent = static_cast<std::uint8_t>(!parallel_on || !(st.frication > 0.0f));
  if (!parallel_on) cf.silent = 1;

  sx.frame = &cf;
}

// The step's excitation values, for the excitation pass after every
// singer's steps.
void SingerSteps::excite_job(Step& sx) noexcept {
  const std::size_t s0 = sx.s0, n = sx.n, lead = sx.lead;
  const float amp = sx.amp, breath_level = sx.breath_level, rasp_level = sx.rasp_level;
  const ControlFrame& cf = *sx.frame;
  ExciteJob& job = *sx.job;
  // The step's excitation, sample by sample.
  const float level_product = st.loud_now * st.even_now * s.channel_level * s.level;
  // In lyrics a word's consonants are articulated at full strength: their
  // noises (frication, aspiration) do not fade in with the vowel's attack
  // envelope, nor out with its closing. Faded with it, an onset /s/ or /f/
  // of a preset with a slow attack ("bloom") came out 35 to 38 dB under its
  // vowel, where espeak-ng's are 11 and 18 dB under; at full strength 16 to
  // 20. The segments' own frication and aspiration amounts still shape them.
  const float full = values.lyrics_mode ? 1.0f / std::max(s.level, 1e-3f) : 1.0f;
  const float asp_words = values.lyrics_mode ? kWordAspiration : 1.0f;
  const float voice_level = s.breath_gains.voice_level;
  const float fric_words = values.lyrics_mode ? kWordFrication * full * kConsonantToVoice * voice_level : 1.0f;
  // A dark voice (`bright` under 0) dulls its frication by 2^bright, but not
  // a word's: the word's frication already follows the vowel's heard level,
  // which the darker source has lowered by what it lost, and its aspiration
  // is not dulled either. Dulled again, a Baritone Ballad's /t/ of "tea"
  // (bright -0.31, x 0.81) stood 2.2 dB further under its vowel than a
  // tenor's, from the mean of 24 realisations of the noise.
  const float fric_bright = values.lyrics_mode ? 1.0f : k.bright_gain;
  const float fric_factor =
      st.frication * 0.025f * values.art.cons_gain * values.art.fric_gain * fric_bright * fric_words;
  const bool fricating = st.frication > 0.0f && !cf.silent;
  const float lg = st.loudness_gain_now;
  const float grit = k.grit > 0.0f ? k.grit * (0.5f * st.effort_now + 0.5f) : 0.0f;
  const float smoke_k = k.smoke_k * (0.9f * st.effort_now + 0.1f) * st.voicing;
  // The breath leaks through folds that vibrate, as the smoke does: where a
  // consonant stops them it stops too (the stop's own aspiration and the
  // frication are the consonant's noises). Left on, a soprano's breath 1
  // sounded through the closure of the /t/ of "tea", from 55 ms before its
  // burst, and doubled the noise heard before her vowel (95 ms where
  // espeak-ng's /t/ lasts 50).
  const float breath_k = breath_level * st.noise_gain_now * std::min(st.voicing, 1.0f);
  // A soloist's word carries its top as turbulence too (`kWordTop`); a
  // section's members, summed a little apart in pitch and time, already
  // give their top no steady phase.
  const float top_k = values.lyrics_mode && values.section_size == 1
                          ? kWordTop * sx.breath_unit * st.noise_gain_now * std::min(st.voicing, 1.0f)
                          : 0.0f;
  // The aspiration enters the voice before the envelope's amplitude, which
  // the level product holds again: in lyrics both are undone.
  const float asp_full = full * full;
  const float asp_k = st.aspiration * 0.02f * values.art.asp_gain * asp_words * asp_full *
                      (values.lyrics_mode ? kAspirationToVoice * voice_level : 1.0f);
  const bool asp_high = values.lyrics_mode && k.asp_corner > 0.0f;
  const float air_k = (0.85f * st.effort_now + 0.45f) * 0.28f * kAirToVoice * s.breath_gains.voice_level;
  const float steady_k = k.steady_k * level_product * k.bright_gain;
  const float voicing = st.voicing;
  // Nothing of the noise is heard in this step: it is not drawn.
  const bool need_noise = !k.quiet && (breath_k != 0.0f || top_k != 0.0f || smoke_k != 0.0f || rasp_level > 0.0f ||
                                       asp_k != 0.0f || k.air_on || fricating);
  // The step's samples, made after every singer's control steps: the
  // excitation readies the members (their first cycle, a retune) at
  // the step's start.
  Excite& ex = job.in;
  ex.s0 = s0;
  ex.n = n;
  ex.lead = lead;
  ex.n_members = s.member_count;
  ex.voicing = voicing;
  ex.lg = lg;
  ex.grit = grit;
  ex.amp = amp;
  ex.level_product = level_product;
  ex.fric_factor = fric_factor;
  ex.breath_k = breath_k;
  ex.top_k = top_k;
  ex.smoke_k = smoke_k;
  ex.rasp_level = rasp_level;
  ex.asp_k = asp_high ? -asp_k : asp_k;
  ex.asp_k_in = asp_high ? asp_k : 0.0f;
  ex.air_k = air_k;
  ex.steady_k = steady_k;
  ex.breath_excess = k.breath_excess;
  ex.asp_corner = k.asp_corner;
  ex.fric_corner = k.fric_corner;
  ex.bright_gain = k.bright_gain;
  ex.aa = k.aa;
  ex.cut_prev = st.air_cut_prev;
  ex.cut_now = st.air_cut;
  ex.fricating = fricating;
  ex.air_on = k.air_on;
  ex.noise = need_noise;
}

}  // namespace

void control_steps(const StepCall& call, std::size_t index) noexcept { SingerSteps(call, index).run(); }

bool singers_apart(const VoiceValues& values, const Planning& planning, const Chorus& chorus, std::uint64_t clock,
                   std::size_t first, std::size_t end) noexcept {
  // Breaths and syllables within a note come only to held singers of a
  // line (mono). A step's syllable clock moves on by its own seconds; a
  // millisecond over covers their rounding.
  if (!values.mono) return true;
  const double seconds = static_cast<double>(end - first) / values.rate + 0.001;
  const std::uint64_t t = clock + end;
  const std::uint64_t heard = t > planning.lookahead ? t - planning.lookahead : 0;
  for (const Singer& s : chorus.singers) {
    if (!s.held) continue;
    if (!values.lyrics_mode && static_cast<double>(s.seg_time) + seconds >= static_cast<double>(s.patter_step))
      return false;
    const ChannelState& ch = planning.channels[s.channel & 0x0f];
    if (values.breaths_gap > 0.0f && ch.phonating && ch.breath_end == 0 && ch.note_at != 0 &&
        heard >= lung_full_until(ch, values.breaths_gap, values.rate))
      return false;
  }
  return true;
}

}  // namespace orvane_core::voices
