// Formant resonators of the singers and the per-note breath numbers.
#include "voices/synth/resonators.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <numbers>
#include <optional>

#include "base/numbers.hpp"
#include "voices/plan/syllables.hpp"
#include "voices/plan/voice_tables.hpp"
#include "voices/synth/control_lanes.hpp"
#include "voices/synth/glottal.hpp"
#include "voices/synth/singer.hpp"

namespace orvane_core::voices {

namespace {

// The resonator coefficients from a pole radius and a frequency: b and c
// place the poles at r e^(+-j 2 pi F/R), a gives unity gain at 0 Hz.
void set_from_radius(Reso& reso, float radius, float freq_hz, float rate_hz) noexcept {
  reso.c = -radius * radius;
  reso.b = 2.0f * radius * std::cos(kTwoPiF * freq_hz / rate_hz);
  reso.a = 1.0f - reso.b - reso.c;
}

float radius_of(float bw_hz, float rate_hz) noexcept { return std::exp(-std::numbers::pi_v<float> * bw_hz / rate_hz); }

}  // namespace

void Reso::set(float freq_hz, float bw_hz, float rate_hz) noexcept {
  set_from_radius(*this, radius_of(bw_hz, rate_hz), freq_hz, rate_hz);
}

void set_filters(float rate_hz, TractFilters& f, float scale) noexcept {
  // A zero at or below 0 Hz stands for the usual 600 Hz, so that switching
  // between "none" and 600 is no change.
  const float zero = f.nasal_zero > 0.0f ? f.nasal_zero : 600.0f;

  // Exact comparisons: a target that did not move keeps its coefficients. A
  // not-a-number applied nasal value never compares equal, so a fresh or
  // cleared singer always goes on.
  bool same = f.nasal_amount == f.applied_nasal && zero == f.applied_zero;
  for (std::size_t i = 0; same && i < kFormants; ++i)
    same = f.formant_freq[i] == f.applied_freq[i] && f.formant_bw[i] == f.applied_bw[i];
  if (same) return;

  const bool first = std::isnan(f.applied_nasal);
  const bool nasal_moved = first || f.nasal_amount != f.applied_nasal || zero != f.applied_zero;

  formant_coefs(f, rate_hz, first);
  f.applied_nasal = f.nasal_amount;
  f.applied_zero = zero;

  // The pole belongs to the voice type, not to the vowel: set once.
  if (first) f.nasal_pole.set(270.0f * scale, 100.0f, rate_hz);
  if (!nasal_moved) return;

  // The zero moves from the pole (amount 0: they cancel) toward the target
  // and widens with it; it stays below 0.42 rate.
  const float w = f.nasal_amount;
  const float limit = 0.42f * rate_hz;
  const float wanted = scale * ((zero - 270.0f) * w + 270.0f);
  const float freq = std::isnan(limit) ? wanted : std::min(wanted, limit);
  Reso zero_reso;
  zero_reso.set(freq, (std::max(zero - 600.0f, 0.0f) * 0.06f + 60.0f) * w + 100.0f, rate_hz);
  f.nasal_zero_coef.a = 1.0f / zero_reso.a;
  f.nasal_zero_coef.b = -zero_reso.b / zero_reso.a;
  f.nasal_zero_coef.c = -zero_reso.c / zero_reso.a;
}

float air_gain_db(float air, bool women) noexcept {
  // Continuous at air = 1, where the slope drops to 1.5 dB per unit.
  if (air <= 1.0f) return women ? 1.5f + 4.98f * air : 4.0f + 5.0f * air;
  return (women ? 6.48f : 9.0f) + 1.5f * (air - 1.0f);
}

// 1 for men: their top branch meets the cascade at its own level at 4 kHz
// (the vowel of "key" by a tenor then -46, -44 and -45 dB at 4-4.5, 4.5-6
// and 6-8 kHz against the whole vowel, espeak-ng's -36, -50 and -33; without
// the branch -61, -83 and -121). Women's at a quarter (a soprano's "key"
// -45, -53 and -56 dB there): the strict sung-words judge lost
// women's sentences wherever their top was raised (the eleven women's
// presets 105 of 220 right with none, 82 at 0.25, 66 at 1; the eleven men's
// 122 with no branch at all and 119 at 1), while a sung sentence's long-term
// spectrum above 4 kHz, which its consonants fill, moved by under 0.1 dB.
float voiced_top_gain(bool women) noexcept { return women ? 0.25f : 1.0f; }

TopProbe top_probe(const MouthState& mouth, float scale, double rate, float shelf) noexcept {
  const double w = 2.0 * std::numbers::pi * std::min(4000.0 * scale, 0.45 * rate) / rate;
  const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2.0 * w);
  // Two one-pole high-passes (1 - q / (1 - p z^-1)), then R1 + 0.7 R2.
  const double p = shelf;
  const std::complex<double> hp = 1.0 - (1.0 - p) / (1.0 - p * z1);
  std::complex<double> sum = 0.0;
  for (std::size_t j = 0; j < 2; ++j) {
    const auto& c = mouth.air_reso_coef[j];
    sum += (j == 0 ? 1.0 : 0.7) * double{c[0]} / (1.0 - double{c[1]} * z1 - double{c[2]} * z2);
  }
  const double branch = std::abs(hp * hp * sum);
  TopProbe out;
  out.c1 = static_cast<float>(std::cos(w));
  out.s1 = static_cast<float>(std::sin(w));
  out.c2 = static_cast<float>(std::cos(2.0 * w));
  out.s2 = static_cast<float>(std::sin(2.0 * w));
  out.gain = branch > 0.0 && std::isfinite(branch) ? static_cast<float>(double{mouth.top_gain} / branch) : 0.0f;
  return out;
}

float top_level(const TractFilters& tf, const TopProbe& probe) noexcept {
  // |a / (1 - b e^-jw - c e^-2jw)| of each cascade resonator, multiplied.
  float num = 1.0f, den = 1.0f;
  for (const Reso& r : tf.formants) {
    const float re = 1.0f - r.b * probe.c1 - r.c * probe.c2;
    const float im = r.b * probe.s1 + r.c * probe.s2;
    num *= r.a * r.a;
    den *= re * re + im * im;
  }
  const float level = std::sqrt(num / den);
  return std::isfinite(level) ? probe.gain * level : 0.0f;
}

float nasal_scale(std::size_t voice_type) noexcept {
  const VoiceType& row = voice_type_row(voice_type);
  return row.formant_scale * (row.women ? 1.1f : 1.0f);
}

void set_filters(float rate_hz, Singer& singer) noexcept {
  set_filters(rate_hz, singer.filters, nasal_scale(singer.voice_type));
}

namespace {

std::uint32_t bits(float x) noexcept { return std::bit_cast<std::uint32_t>(x); }

std::size_t cache_slot(std::size_t voice_type, const FormantSet& vowel, std::uint8_t note, float effort,
                       float intensity) noexcept {
  std::uint32_t h = std::rotl(bits(vowel.freq[0]), 13) ^ std::rotl(bits(vowel.freq[1]), 5) ^
                    ((static_cast<std::uint32_t>(note) << 8) | (static_cast<std::uint32_t>(voice_type) << 16)) ^
                    bits(effort) ^ std::rotl(bits(intensity), 7) ^ bits(vowel.amp) ^ bits(vowel.nasal);
  h ^= h >> 16;
  h *= 0x45d9f3bu;
  h ^= h >> 16;
  return h % kGainCache;
}

bool same_bits(const FormantSet& a, const FormantSet& b) noexcept {
  for (std::size_t i = 0; i < kFormants; ++i)
    if (bits(a.freq[i]) != bits(b.freq[i]) || bits(a.bw[i]) != bits(b.bw[i])) return false;
  return bits(a.amp) == bits(b.amp) && bits(a.nasal) == bits(b.nasal) && bits(a.nasal_zero) == bits(b.nasal_zero);
}

// A Klatt resonator's power response, as the heard-loudness estimate builds
// it: the frequency kept below 0.45 rate, unity gain at 0 Hz.
struct KlattPower {
  double a1 = 0.0, a2 = 0.0, g = 1.0;

  KlattPower(double freq, double bw, double rate) noexcept {
    const double limit = 0.45 * rate;
    const double f = std::isnan(limit) ? freq : std::min(freq, limit);
    const double r = std::exp(-std::numbers::pi * bw / rate);
    a1 = 2.0 * r * std::cos(2.0 * std::numbers::pi * f / rate);
    a2 = -r * r;
    g = 1.0 - a1 - a2;
  }

  // At the angle w whose cos w, cos 2w, sin w and sin 2w are given (shared by
  // every resonator at one frequency).
  double at(const std::array<double, 4>& ph) const noexcept {
    const double re = 1.0 - a1 * ph[0] - a2 * ph[1];
    const double im = a1 * ph[2] + a2 * ph[3];
    return g * g / std::max(re * re + im * im, 1e-30);
  }
};

double biquad_power(const Biquad& q, std::complex<double> z1) noexcept {
  const std::complex<double> z2 = z1 * z1;
  const std::complex<double> num = double(q.b0) + double(q.b1) * z1 + double(q.b2) * z2;
  const std::complex<double> den = 1.0 + double(q.a1) * z1 + double(q.a2) * z2;
  return std::norm(num) / std::max(std::norm(den), 1e-30);
}

double ear_weight(double f) noexcept {
  const double f2 = f * f;
  const double f4 = f2 * f2;
  return f4 / (f4 + 1.296e7) * (1.0 + 1.512 * f2 / (f2 + 2.25e6));
}

// Mean squares over one period of the breath noise's envelope and of the
// reference noise's, both following the glottal pulse p(x) = 6.75 x^2 (1 - x)
// through the open phase (sampled at 32 midpoints) and flat when closed.
struct EnvelopePowers {
  double noise;
  double reference;
};

EnvelopePowers envelope_powers(double oq) noexcept {
  double sn = 0.0, sm = 0.0;
  for (int i = 0; i < 32; ++i) {
    const double x = (i + 0.5) / 32.0;
    const double p = 6.75 * x * x * (1.0 - x);
    const double n = 0.12 + 0.88 * p * p;
    const double m = 0.3 + 0.7 * p;
    sn += n * n;
    sm += m * m;
  }
  return {(1.0 - oq) * 0.12 * 0.12 + oq / 32.0 * sn, (1.0 - oq) * 0.09 + oq / 32.0 * sm};
}

}  // namespace

BreathGains breath_gains(const VoiceValues& values, GainCache& cache, std::size_t voice_type, const FormantSet& vowel,
                         std::uint8_t note, float effort, float intensity) noexcept {
  const VoiceType& vt = voice_type_row(voice_type);
  GainCacheEntry& entry = cache[cache_slot(voice_type, vowel, note, effort, intensity)];
  if (entry.filled && entry.voice_type == voice_type && entry.note == note && bits(entry.effort) == bits(effort) &&
      bits(entry.intensity) == bits(intensity) && same_bits(entry.vowel, vowel))
    return entry.gains;

  const double rate = values.rate;
  const float f0 = values.tuning * std::exp2((static_cast<float>(note) + values.growl_pitch - 69.0f) / 12.0f);
  HeardHarmonics heard;
  heard_harmonics(values, heard, voice_type, vowel, f0, effort, intensity, 2, true);

  // The air equaliser may lift the heard power by 2 dB at most: past that
  // its gain is found by bisection, the largest of eight steps that stays
  // within.
  BreathGains out;
  float g = air_gain_db(values.air, vt.women);
  const float plain = heard.power(true, std::nullopt);
  const float ceiling = std::max(plain, 1e-30f) * 1.5848932f;
  auto with_air = [&](const HeardHarmonics& h, float db) {
    return db > 0.0f ? h.power(true, air_eq(h.formant_scale, rate, db)) : h.power(true, std::nullopt);
  };
  if (g > 0.0f && with_air(heard, g) > ceiling) {
    float lo = 0.0f, hi = g;
    for (int i = 0; i < 8; ++i) {
      const float mid = (lo + hi) / 2.0f;
      (with_air(heard, mid) <= ceiling ? lo : hi) = mid;
    }
    g = lo;
  }
  out.air_db = g;
  out.voice_level = std::sqrt(std::max(plain, 0.0f));

  // The loudness kept over the note and the two ends of its vibrato: the
  // voice as sung (equaliser, breathy opening) against the voice without
  // either.
  const float swing = std::exp2(std::max(values.vib_depth, 0.0f) / 1200.0f);
  const std::array<float, 3> pitches = {f0, f0 * swing, f0 / swing};
  constexpr std::array<float, 3> share = {0.5f, 0.25f, 0.25f};
  const bool breathy = values.breath_excess > 0.0f;
  float actual = share[0] * with_air(heard, out.air_db);
  float reference = breathy ? 0.0f : share[0] * plain;
  HeardHarmonics other;
  for (std::size_t i = 1; i < 3; ++i) {
    heard_harmonics(values, other, voice_type, vowel, pitches[i], effort, intensity, 2, out.air_db > 0.0f);
    actual += share[i] * with_air(other, out.air_db);
    if (!breathy) reference += share[i] * other.power(true, std::nullopt);
  }
  if (breathy) {
    for (std::size_t i = 0; i < 3; ++i) {
      heard_harmonics(values, other, voice_type, vowel, pitches[i], effort, intensity, 1, false);
      reference += share[i] * other.power(true, std::nullopt);
    }
  }
  out.loudness_gain = std::clamp(std::sqrt(reference / std::max(actual, 1e-30f)), 0.1f, 4.0f);

  // The breath noise against a reference noise, both through the sung vowel,
  // weighted by the ear over 400 log-spaced frequencies.
  if (values.breath > 0.0f) {
    const float oq = lf_params(values, voice_type, f0, effort, intensity, true, true).oq;
    const EnvelopePowers env = envelope_powers(oq);
    const FormantSet sung = sung_at(rate, values.nasal, sung_base(values, voice_type, vowel, 1.0f, 0.0f), f0);
    std::array<KlattPower, kFormants> formants = {
        KlattPower(sung.freq[0], sung.bw[0], rate), KlattPower(sung.freq[1], sung.bw[1], rate),
        KlattPower(sung.freq[2], sung.bw[2], rate), KlattPower(sung.freq[3], sung.bw[3], rate),
        KlattPower(sung.freq[4], sung.bw[4], rate)};
    const double w = sung.nasal;
    const double ns = nasal_scale(voice_type);
    const double zero = sung.nasal_zero > 0.0f ? sung.nasal_zero : 600.0;
    const double zero_limit = 0.42 * rate;
    const double zero_wanted = ((zero - 270.0) * w + 270.0) * ns;
    const KlattPower pole(270.0 * ns, 100.0, rate);
    const KlattPower anti(std::isnan(zero_limit) ? zero_wanted : std::min(zero_wanted, zero_limit),
                          (std::max(zero - 600.0, 0.0) * 0.06 + 60.0) * w + 100.0, rate);
    const std::optional<Biquad> air =
        out.air_db > 0.0f ? std::optional<Biquad>(air_eq(heard.formant_scale, rate, out.air_db)) : std::nullopt;
    const double excess = values.breath_excess;
    const double q = std::pow(0.45 * rate / 50.0, 1.0 / 400.0);
    double sn = 0.0, sr = 0.0;
    for (int j = 0; j < 400; ++j) {
      const double f = 50.0 * std::pow(q, j + 0.5);
      const double wf = 2.0 * std::numbers::pi * f / rate;
      const std::complex<double> z1 = std::polar(1.0, -wf);
      const std::complex<double> a = 0.4 / (1.0 - 0.6 * z1);
      const std::complex<double> b = 0.41 / (1.0 - 0.59 * z1);
      const std::complex<double> c = 0.25 / (1.0 - 0.75 * z1);
      const std::complex<double> noise = c * (1.0 - a);
      const std::complex<double> ref = (1.0 - a) * (excess + (1.0 - excess) * b);
      const std::array<double, 4> ph = {std::cos(wf), std::cos(2.0 * wf), std::sin(wf), std::sin(2.0 * wf)};
      double l = f * ear_weight(f);
      if (w > 0.0) l *= pole.at(ph) / anti.at(ph);
      for (const KlattPower& r : formants) l *= r.at(ph);
      sn += std::norm(noise) * (air ? biquad_power(*air, z1) : 1.0) * l;
      sr += std::norm(ref) * l;
    }
    out.noise_gain =
        static_cast<float>(std::clamp(std::sqrt(env.reference * sr / std::max(env.noise * sn, 1e-30)), 0.1, 4.0));
  }

  entry.effort = effort;
  entry.intensity = intensity;
  entry.vowel = vowel;
  entry.gains = out;
  entry.voice_type = static_cast<std::uint8_t>(voice_type);
  entry.note = note;
  entry.filled = true;
  return out;
}

}  // namespace orvane_core::voices
