#pragma once
// A singer's vocal tract as filters: five Klatt formant resonators in cascade,
// a nasal pole and a nasal zero, and the rule that turns the singer's formant
// targets into their coefficients only where a target moved (`set_filters`).
// Also the three per-note breath numbers (`breath_gains`): the air
// equaliser's gain, a loudness compensation for it and for the breathy
// opening of the folds, and the breath noise's level against a reference
// noise, cached on the engine because each costs several harmonic series.
//
// Everything here runs on the engine's thread, inside note starts and control
// steps; nothing allocates.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "voices/plan/voice_tables.hpp"
#include "voices/plan/voice_values.hpp"
#include "voices/synth/formants.hpp"

namespace orvane_core::voices {

struct Singer;

inline constexpr std::size_t kFormants = 5;

// Two-pole resonator in the Klatt form y[n] = a x[n] + b y[n-1] + c y[n-2].
// Its running state lives with the formant bank (`MouthState`), which glides
// from one step's coefficients to the next.
struct Reso {
  float a = 0.0f;
  float b = 0.0f;
  float c = 0.0f;

  // Pole radius e^(-pi B/R) and angle 2 pi F/R, scaled to unity gain at 0 Hz.
  // The frequency is not limited here: callers keep it below rate/2.
  void set(float freq_hz, float bw_hz, float rate_hz) noexcept;
};

// The nasal zero: an anti-resonator y[n] = a x[n] + b x[n-1] + c x[n-2] whose
// coefficients are the inverse of a resonator's (1/a, -b/a, -c/a).
struct AntiReso {
  float a = 1.0f;
  float b = 0.0f;
  float c = 0.0f;
};

// The tract filters of one singer: the targets the synthesis moves, the
// targets the coefficients were last computed from, and the filters.
//
// Each five-formant array starts a 32-byte block whose last three floats are
// the `_pad` that follows it, and the five resonators with `formants_pad` fill
// two such blocks: the lane forms of the control step load and store them
// whole. Only those forms write the pads, and only with the values they had
// (zero), so two blocks compared lane by lane never differ there.
struct TractFilters {
  alignas(32) std::array<float, kFormants> formant_freq{};  // targets of F1..F5, Hz
  float formant_freq_pad[3] = {};
  alignas(32) std::array<float, kFormants> formant_bw{};  // targets of B1..B5, Hz
  float formant_bw_pad[3] = {};
  float nasal_amount = 0.0f;  // 0..1
  float nasal_zero = 0.0f;    // Hz; 0 or less means 600 Hz

  alignas(32) std::array<float, kFormants> applied_freq{};
  float applied_freq_pad[3] = {};
  alignas(32) std::array<float, kFormants> applied_bw{};
  float applied_bw_pad[3] = {};
  // Not-a-number marks filters that were never set (or were cleared after
  // going non-finite): the next `set_filters` computes everything.
  float applied_nasal = std::numeric_limits<float>::quiet_NaN();
  float applied_zero = 0.0f;

  alignas(32) std::array<Reso, kFormants> formants{};
  float formants_pad = 0.0f;
  alignas(32) std::array<float, kFormants> formant_radius{};  // e^(-pi B/rate) of each formant
  float formant_radius_pad[3] = {};
  alignas(32) std::array<float, kFormants> formant_cos{};  // cos(2 pi F/rate) of each applied frequency
  float formant_cos_pad[3] = {};
  Reso nasal_pole{};
  AntiReso nasal_zero_coef{};
};
static_assert(sizeof(Reso) == 3 * sizeof(float) &&
              offsetof(TractFilters, formants_pad) == offsetof(TractFilters, formants) + 15 * sizeof(float));
static_assert(offsetof(TractFilters, formant_freq_pad) == offsetof(TractFilters, formant_freq) + 5 * sizeof(float) &&
              offsetof(TractFilters, formant_bw_pad) == offsetof(TractFilters, formant_bw) + 5 * sizeof(float) &&
              offsetof(TractFilters, applied_freq_pad) == offsetof(TractFilters, applied_freq) + 5 * sizeof(float) &&
              offsetof(TractFilters, applied_bw_pad) == offsetof(TractFilters, applied_bw) + 5 * sizeof(float) &&
              offsetof(TractFilters, formant_radius_pad) ==
                  offsetof(TractFilters, formant_radius) + 5 * sizeof(float) &&
              offsetof(TractFilters, formant_cos_pad) == offsetof(TractFilters, formant_cos) + 5 * sizeof(float));

// The breath numbers of a note: a loudness compensation (0.1..4) for the air
// equaliser and the breathy opening, the breath noise's level (0.1..4)
// against a reference noise, the air equaliser's gain in dB, and the voice's
// own heard amplitude per unit of its amplitude (the square root of the plain
// heard power of the vowel as sung), which the air noise is scaled by.
struct BreathGains {
  float loudness_gain = 1.0f;
  float noise_gain = 1.0f;
  float air_db = 0.0f;
  float voice_level = 0.0f;
};

// Brings the filters up to date with their targets, recomputing only what
// changed: an unchanged formant costs a comparison, a formant whose bandwidth
// stayed reuses its cached radius, and the nasal pole (at 270 x `scale` Hz,
// 100 Hz wide) is computed once. `scale` is the voice type's formant scale, x 1.1 for
// women's voices.
void set_filters(float rate_hz, TractFilters& filters, float scale) noexcept;

// The nasal pair's frequency scale of a voice type (0..8): its formant
// scale, x 1.1 for women's voices.
float nasal_scale(std::size_t voice_type) noexcept;

// `set_filters` for a singer, with its voice type's nasal scale.
void set_filters(float rate_hz, Singer& singer) noexcept;

// The air equaliser's gain in dB that the engine's `air` setting asks for,
// before the cap that keeps the heard power within +2 dB.
float air_gain_db(float air, bool women) noexcept;

// How much of the voiced sample the bank's two fixed top resonators take
// (`MouthState::set_air`), by whether the voice is a woman's: the voiced
// sound above the fifth formant, where a real tract has further formants.
float voiced_top_gain(bool women) noexcept;

// A step's `ControlFrame::top`: the singer's top gain times the cascade's
// gain at 4 kHz x `scale` (where the fifth formant's skirt falls away; the
// voice type's scale without the tract's, so that a lowered larynx, whose
// formants sit lower, is darker there and not brighter) over
// the top branch's own gain there, so that the sound above the fifth formant
// carries on at the level of the vowel below it (a dark vowel or a dark
// voice stays dark above it). `shelf` is the branch's high-pass pole.
struct TopProbe {
  float c1 = 0.0f, s1 = 0.0f, c2 = 0.0f, s2 = 0.0f;  // cos and sin of w and 2w at that frequency
  float gain = 0.0f;                                 // the top gain over the branch's own gain there
};
TopProbe top_probe(const MouthState& mouth, float scale, double rate, float shelf) noexcept;
float top_level(const TractFilters& tf, const TopProbe& probe) noexcept;

// One entry of the breath-gain cache, keyed by exact bit patterns.
struct GainCacheEntry {
  float effort = 0.0f;
  float intensity = 0.0f;
  FormantSet vowel{};
  BreathGains gains{};
  std::uint8_t voice_type = 0;
  std::uint8_t note = 0;
  bool filled = false;
};
inline constexpr std::size_t kGainCache = 64;
using GainCache = std::array<GainCacheEntry, kGainCache>;

// The breath numbers of a note sung by a voice type (0..8) on a vowel record
// (before it is shaped for the singer) at a MIDI note. Reads the values'
// rate, tuning, growl pitch, air, vibrato depth, breath settings, tract and
// nasal amount. Results are cached by voice type, note, vowel, effort and
// intensity (exact bit patterns): a repeated call costs a hash and a
// comparison instead of several harmonic series.
BreathGains breath_gains(const VoiceValues& values, GainCache& cache, std::size_t voice_type, const FormantSet& vowel,
                         std::uint8_t note, float effort, float intensity) noexcept;

}  // namespace orvane_core::voices
