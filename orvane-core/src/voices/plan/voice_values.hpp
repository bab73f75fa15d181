#pragma once
// The fixed values of one voices engine, resolved once from a sound's
// parameters: the voice type and its range, the singer, the style, a
// personality drawn from the `seed` parameter, the language accent, the
// articulation constants, the vibrato, the section layout and the output
// gain. Every stage of the voices (syllables, segments, note assignment,
// synthesis) reads them through one const record; nothing changes them
// after construction, and a changed sound builds a new engine.
#include <array>
#include <cstdint>
#include <optional>

#include "frame/params.hpp"
#include "voices/plan/voice_tables.hpp"
#include "voices/text/language.hpp"

namespace orvane_core::voices {

// The articulation constants, each a tuning override (`LYR_TUNE`) or its
// fixed value.
struct Articulation {
  float cons_gain = 0, h_asp = 0, glide_frac = 0, burst = 0, cons_tau = 0, cv_tau = 0, fric_len = 0, pre_cap = 0,
        h_voice = 0, l_amp = 0, h_len = 0, s_closure = 0, coda_close = 0, coda_rel = 0, carry_soft = 0, affr_len = 0,
        k_burst = 0, k_len = 0, micro = 0, coda_burst = 0, coda_voice = 0, vot = 0, vot_asp = 0, voice_fall = 0,
        asp_hp = 0, fric_hp = 0, asp_gain = 0, fric_gain = 0, soft_bw = 0, h_f1bw = 0;
};

struct VoiceValues {
  // ---- identity ----
  double rate = 48000.0;   // Hz
  std::uint64_t seed = 0;  // the sound's engine seed
  std::uint64_t voice_type = 0;
  std::uint8_t style = Classical;
  const SingerRow* singer_row = nullptr;
  const language::Accent* accent_row = nullptr;  // the language's accent, none without one
  std::uint64_t section_size = 1;                // singers per note, 1..16
  bool personal = false;                         // a personality was drawn
  VowelRatios formant_scales{};                  // the personality's formant ratios (1 without one)

  // ---- voice values ----
  float accent = 0, tract = 0, vowel = 0, vowel_change = 0, consonants = 0, cons_len = 1;
  Articulation art{};
  float melisma = 0, quick = 0, patter_rate = 0, effort = 0, breath = 0, breath_excess = 0, bright = 0, ring = 0;
  std::array<float, 4> shape{};
  float strain = 0, smoke = 0, intensity = 0, growl = 0, growl_chaos = 0, growl_pitch = 0, rasp = 0, fry = 0, air = 0,
        nasal = 0;
  float vib_rate = 0, vib_depth = 0, vib_delay = 0, vib_wander = 0;
  float scoop = 0, scoop_time = 0, jitter = 0, drift = 0, onset = 0, attack = 0, release = 0;
  float velocity_loudness = 0, even = 0, glide = 0, portamento = 0, spread = 0, timing = 0, width = 0, variation = 0;
  float tuning = 440;     // A4, Hz
  float dynamics = 0;     // dB
  float breaths_gap = 0;  // seconds of singing on one breath, 0 = no breaths
  float phrase_end = 0;   // seconds
  float steady = 0;
  float gain = 1;  // linear output gain

  // ---- switches ----
  bool lyrics_mode = false;
  bool locus_on = false;
  bool coda_hold = false;
  bool locus_strong = false;
  bool mono = false;
};

// The values of a sound: `resolved` is the parameter set as
// `Params::resolved` gives it, `rate` the sample rate (Hz), `seed` the
// sound's engine seed.
VoiceValues voice_values(const Params& resolved, double rate, std::uint64_t seed);

// The syllable source the parameters ask for: an invented language, or the
// lyrics (the parameters' own, or the built-in verse) with Keldan as their
// fallback; none without a language.
std::optional<language::Singing> syllable_source(const Params& resolved);

}  // namespace orvane_core::voices
