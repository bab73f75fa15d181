#pragma once
// The sounding voice objects of the singing engine. A `Singer` is one voice
// object, a soloist or a group of one to four unison `Member`s of a section;
// the engine keeps at most 160 and reserves room for all of them when it is
// built. Note assignment creates and moves them, the synthesis steps them
// every 16 frames and writes one `ControlFrame` per singer and step for the
// formant bank.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "voices/plan/segments.hpp"
#include "voices/synth/formants.hpp"
#include "voices/synth/glottal.hpp"
#include "voices/synth/resonators.hpp"
#include "voices/synth/voice_state.hpp"

namespace orvane_core::voices {

inline constexpr std::size_t kMaxSingers = 160;
inline constexpr std::size_t kMaxMembers = 4;

// One unison voice of a singer: its onset delay, pitch glide, vibrato, drift,
// random stream and glottal cycle.
struct Member {
  std::uint64_t delay_steps = 0;  // control steps still to wait before sounding
  LfSolution lf{};                // the LF solution of the running cycle
  float offset = 0.0f;            // the return phase's end value
  float drift_walk = 0.0f;
  std::array<float, 2> drift_lp{};
  float wander = 0.0f;
  std::uint64_t rng = 0;  // SplitMix64 state of the source: its cycles' jitter and its noise
  // SplitMix64 state of the control steps' drift and formant wander. Apart
  // from `rng`, so that the steps may run ahead of the source (all of a
  // render call's steps first, then its samples) and the draws still fall
  // alike however a song's frames are split into calls.
  std::uint64_t walk_rng = 0;
  float pitch_target = 0.0f;  // MIDI note units
  float pitch_start = 0.0f;
  float pitch = 0.0f;
  float pitch_k = 0.0f;    // per-step fraction of the two-stage glide
  float detune = 0.0f;     // cents
  float vib_rate = 0.0f;   // Hz
  float vib_scale = 1.0f;  // depth factor
  float vib_phase = 0.0f;  // radians
  float on = 0.0f;         // the member's own onset, 0..1
  float jitter_phase = 0.0f;
  float overshoot = 0.0f;  // cents, decaying
  float drift_hold = 0.0f;
  float wander_hold = 0.0f;
  std::uint32_t step_count = 0;
  float phase = 0.0f;       // position in the glottal cycle, 0..1
  float len_factor = 1.0f;  // this cycle's jitter
  float amp_factor = 1.0f;  // this cycle's shimmer
  float rk = 0.0f;
  float ta = 0.0f;
  std::array<float, 2> z{};    // the open-phase phasor now
  std::array<float, 2> rot{};  // its rotation per sample
  float ret = 0.0f;            // the return-phase value now
  float ret_decay = 0.0f;      // its decay per sample
  float last_inc = 0.0f;       // the phase increment the rotation was built for
  std::uint32_t growl_count = 0;
  std::uint32_t growl_pattern = 2;
  float growl_amp = 1.0f;
  std::uint8_t in_open = 0;
  std::uint8_t ready = 0;
};

struct Singer {
  std::optional<std::uint64_t> coda_at;     // index in `plan` where the closing part begins
  std::optional<std::uint64_t> release_at;  // index where a held note waits and a release lands
  std::array<Member, kMaxMembers> members{};
  std::uint64_t voice_type = 0;               // 0..5: the type that sings this note
  std::uint64_t member_count = 1;             // 1..4
  std::uint64_t word_at = 0;                  // lyrics word cursor of the syllable
  std::uint64_t word_syllable = kNoSyllable;  // syllable cursor within that word
  std::uint64_t patter_seed = 0;              // random stream of syllables sung within this note
  std::array<Segment, kMaxSegments> plan{};
  std::uint64_t plan_len = 0;
  std::uint64_t vowel_at = 0;  // first segment of duration 0, 0 when none
  std::uint64_t seg_index = 0;
  float seg_time = 0.0f;    // seconds on the syllable clock
  float note_time = 0.0f;   // seconds into the note
  float level = 0.0f;       // amplitude envelope
  float level_norm = 1.0f;  // section normaliser
  float channel_level = 1.0f;
  std::array<float, 2> pan_gains{1.0f, 1.0f};
  std::array<float, 2> formant_factors{1.0f, 1.0f};
  float voice_level = 1.0f;
  float level_target = 0.0f;
  float effort = 0.0f;
  float even = 1.0f;
  float intensity = 0.0f;
  std::uint32_t syllables_sung = 0;
  float coda_due = std::numeric_limits<float>::infinity();
  float glide_cents = 0.0f;
  float patter_step = std::numeric_limits<float>::infinity();
  float level_base = 0.0f;
  float effort_base = 0.0f;
  float release_time = 0.0f;
  float vib_time = 0.0f;          // seconds on the vibrato clock
  float vowel_scale = 1.0f;       // the object's own formant scale for `sung_base`
  float phrase_end = 0.0f;        // seconds: this singer's phrase-end time
  std::int64_t seg_applied = -1;  // segment whose vowel was last applied, -1 = none
  BreathGains breath_gains{};     // of the note now sung
  TractFilters filters{};         // formant targets, resonators and nasal pair
  bool held = false;
  bool breath = false;
  bool joined = false;
  bool flip_done = false;
  bool stressed = false;
  bool word_end = true;  // the syllable sung ends its word: a breath may come after it
  std::uint8_t channel = 0;
  std::uint8_t note = 0;
  SynthState synth{};  // control and excitation state of the synthesis
  MouthState mouth{};  // the formant bank's coefficients and filter states
};

}  // namespace orvane_core::voices
