#pragma once
// A sung syllable as the voice engine plans it, and how it is chosen. The
// syllable sources (the invented languages and the parsed lyrics) hand out
// `lyrics::Syl`; the planner turns each into this fixed record of six sound
// slots, the vowel position, and the stress and word-end marks, which the
// segment planner reads. Syllable choice keeps its own running state from
// note to note (`SyllableState`); the vowel shaping for a voice (`sung_base`,
// `sung_at`) reads only the voice values.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "voices/plan/voice_tables.hpp"
#include "voices/plan/voice_values.hpp"
#include "voices/text/language.hpp"

namespace orvane_core::voices::lyrics {
struct Syl;
}

namespace orvane_core::voices {

// Which sound each slot of a syllable holds.
enum Slot : std::size_t {
  kSlotFirst = 0,     // the first consonant of a two-consonant onset
  kSlotOnset = 1,     // the onset consonant before the vowel (the only one of a one-consonant onset)
  kSlotGlide = 2,     // a glide between the onset and the vowel
  kSlotSecond = 3,    // a second vowel (a vowel index)
  kSlotCoda = 4,      // the first closing consonant
  kSlotCodaLast = 5,  // the second closing consonant
};
inline constexpr std::size_t kSlots = 6;

struct Syllable {
  // Consonant indices (slot 3: a vowel index), empty where the slot is unused.
  std::array<std::optional<std::uint64_t>, kSlots> consonant_slots{};
  // 0..6: a blend position between the seven free vowels; 6.5 and more a vowel
  // index (rounded, at most 15).
  float vowel = 0.0f;
  bool stressed = false;
  bool word_end = false;  // the syllable ends its word
  bool flag2 = false;     // the closing consonant is held, not released

  friend bool operator==(const Syllable&, const Syllable&) = default;
};

// A syllable cursor within a word that points nowhere.
inline constexpr std::uint64_t kNoSyllable = std::numeric_limits<std::uint64_t>::max();

// What syllable choice keeps from note to note.
struct SyllableState {
  std::optional<language::Singing> singing;  // the syllable source, none for free syllables
  std::uint64_t rng = 0;                     // the syllables' draws (SplitMix64 state)
  std::uint64_t timing_rng = 0;              // the patter timing's draws
  // The last syllable prepared for a coming note, at its sample time: the
  // notes of a chord struck together sing one syllable.
  std::pair<std::uint64_t, std::optional<Syllable>> last{0, std::nullopt};
  float last_vowel = -1.0f;  // -1 = none
  float pace = 1.0f;         // the pace factor of the note started last: quick lines sing shorter consonants
  bool slurred = false;      // the syllable chosen last keeps the vowel sung before it
};

// The syllable state a new engine starts with: the parameters' syllable
// source (`resolved` as `Params::resolved` gives it) and the draws seeded
// from the engine seed.
SyllableState syllable_state(const Params& resolved, std::uint64_t seed);

// The engine's form of a source syllable: pre, onset, post, offglide, coda and
// coda_last fill slots 0..5 and `held` becomes `flag2`. (A long vowel, which
// only the invented languages mark, is not sung differently.)
Syllable syllable_of(const lyrics::Syl& syl, bool stressed, bool word_end) noexcept;

// `sung_at` in place, with its ceiling 0.45 rate (as f32) already worked out:
// the formant set fitted to the pitch f0 and given the voice's nasal amount.
// Inline, for the control step that asks it every 16 frames.
[[gnu::always_inline]] inline void fit_to_pitch(FormantSet& set, float ceiling, float nasal_amount, float f0) noexcept {
  const auto clamp01 = [](float x) { return std::min(std::max(x, 0.0f), 1.0f); };
  const float h = set.nasal;
  const bool hum = h >= 0.8f;
  // 1. High pitch widens the bandwidths of vowels.
  if (!hum) {
    const float p = clamp01((f0 - 250.0f) / 360.0f);
    if (p > 0.0f) {
      constexpr std::array<float, 4> slope = {145.0f, 195.0f, 275.0f, 240.0f};
      constexpr std::array<float, 4> base = {95.0f, 115.0f, 165.0f, 240.0f};
      for (std::size_t i = 0; i < 4; ++i) set.bw[i] = std::max(set.bw[i], p * slope[i] + base[i]);
      set.bw[4] = std::max(set.bw[4], 260.0f * p + 300.0f);
    }
  }
  // 2. High pitch moves front vowels toward the centre: only a second formant
  // above 1650 Hz and a third above 2500 Hz are pulled, bounds that lie inside
  // the tables' F2 and F3 ranges (every F4, and the F3 of every vowel but
  // "er", lies above them, so pulling F3 and F4 instead would move nearly
  // every vowel alike). The synthesis applies the same rule to its targets.
  const float q1 = clamp01((f0 - 280.0f) / 420.0f);
  if (q1 > 0.0f) {
    const float q2 = clamp01((f0 - 520.0f) / 360.0f);
    if (set.freq[1] > 1650.0f) set.freq[1] -= (0.2f * q1 + 0.25f * q2) * (set.freq[1] - 1650.0f);
    if (set.freq[2] > 2500.0f) set.freq[2] -= (0.14f * q1 + 0.16f * q2) * (set.freq[2] - 2500.0f);
  }
  // 3. F1 stays above the fundamental.
  const float l = (hum ? 1.3f : 1.38f) * f0;
  if (set.freq[0] < l) {
    set.freq[0] = l;
    set.bw[0] = std::max(set.bw[0], (hum ? 0.2f : 0.34f) * f0);
    set.bw[1] = std::max(set.bw[1], (hum ? 0.15f : 0.28f) * f0);
    set.freq[1] = std::max(set.freq[1], (hum ? 1.08f : 1.18f) * l);
  }
  // 4. Formants in order, below 0.45 rate.
  for (std::size_t i = 1; i < 5; ++i) set.freq[i] = std::min(std::max(set.freq[i], 1.08f * set.freq[i - 1]), ceiling);
  // 5. The voice's own nasality.
  set.nasal = clamp01(nasal_amount * (1.0f - h) + h);
}

// The next syllable of a line for a note at sample time `now` (joined: it
// joins a held note; slur: the caller's slur test passed). Sets `slurred`,
// `last_vowel` and, with a syllable source, `last`.
Syllable make_syllable_after(const VoiceValues& values, SyllableState& state, std::uint64_t now, bool joined,
                             std::uint8_t note, bool slur);
// A further syllable inside a held note, from the singer's own word cursor
// and random state (both read and advanced).
Syllable syllable_within(const VoiceValues& values, SyllableState& state, std::uint8_t note, std::uint64_t& word_at,
                         std::uint64_t& word_syllable, std::uint64_t& rng);
// Seconds before the next syllable inside a held note, on a channel whose
// lung holds `lung`; +inf without patter.
float patter_time_for(const VoiceValues& values, SyllableState& state, float lung, bool stressed, bool word_end);

struct Plan;
// The syllable log's line for a sung syllable ("note" or "patter") and its
// plan at a sample time (heard `lookahead` frames later than it is planned).
std::string syllable_log_line(const VoiceValues& values, std::uint64_t lookahead, std::string_view kind,
                              std::uint8_t channel, std::uint8_t note, std::uint64_t time, const Syllable& syllable,
                              const Plan& plan);
// Writes that line when the log is open.
void log_syl(const VoiceValues& values, std::uint64_t lookahead, std::string_view kind, std::uint8_t channel,
             std::uint8_t note, std::uint64_t time, const Syllable& syllable, const Plan& plan);

// A vowel's formant set as this engine's singer and the voice type sing it.
FormantSet sung_base(const VoiceValues& values, std::size_t voice_type, const FormantSet& vowel, float scale,
                     float ring_extra) noexcept;
// Adjusts a set to the pitch sung: wider bandwidths and a lowered F2/F3 high
// up, F1 kept above the fundamental, formants in order below 0.45 rate.
FormantSet sung_at(double rate, float nasal, FormantSet set, float f0) noexcept;
// The language's extra ring, accent x the accent row's ring value (0 without a language).
float accent_ring(const VoiceValues& values) noexcept;

}  // namespace orvane_core::voices
