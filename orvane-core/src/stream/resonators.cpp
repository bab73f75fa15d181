// Formant resonators of the singers and the per-note breath numbers.
#include "stream/resonators.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvane_core::stream::voices {

namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// The resonator coefficients from a pole radius and a frequency: b and c
// place the poles at r e^(+-j 2 pi F/R), a gives unity gain at 0 Hz.
void set_from_radius(Reso& reso, float radius, float freq_hz, float rate_hz) noexcept {
  reso.c = -radius * radius;
  reso.b = 2.0f * radius * std::cos(kTwoPi * freq_hz / rate_hz);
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

  for (std::size_t i = 0; i < kFormants; ++i) {
    const bool bw_moved = first || f.formant_bw[i] != f.applied_bw[i];
    const bool freq_moved = f.formant_freq[i] != f.applied_freq[i];
    if (bw_moved) f.formant_radius[i] = radius_of(f.formant_bw[i], rate_hz);
    if (bw_moved || freq_moved) set_from_radius(f.formants[i], f.formant_radius[i], f.formant_freq[i], rate_hz);
  }
  f.applied_freq = f.formant_freq;
  f.applied_bw = f.formant_bw;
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

}  // namespace orvane_core::stream::voices
