#pragma once
// Timed articulation segments: how one syllable is sung, as at most 16
// segments (the consonants before the vowel, the vowel held while the key is
// held, the closing consonants after the release). The synthesis glides the
// formants and source amounts from one segment's targets to the next.
#include <array>
#include <cstdint>
#include <optional>

#include "voices/plan/syllables.hpp"
#include "voices/plan/voice_tables.hpp"
#include "voices/plan/voice_values.hpp"

namespace orvane_core::voices {

inline constexpr std::size_t kMaxSegments = 16;

struct Segment {
  // The four parallel formant amounts, the low resonator amount and the air
  // amount of the parallel branch; 0 in a vowel.
  std::array<float, 6> branch_amps{};
  FormantSet formant_set{};
  // When the segment ends, in seconds on the singer's syllable clock: from the
  // syllable's start before `coda_at`, from the release after it; 0 = held
  // until the note is let go.
  float dur = 0.0f;
  float voicing = 1.0f;       // 0..1 target (above 1 for a burst's voicing bar)
  float frication = 0.0f;     // frication amount
  float fric_freq = 1000.0f;  // frication band centre, Hz
  float fric_bw = 1000.0f;    // frication band width, Hz
  float aspiration = 0.0f;    // aspiration amount

  friend bool operator==(const Segment&, const Segment&) = default;
};

// The plan of one syllable.
struct Plan {
  std::optional<std::uint64_t> coda_at;  // first segment of the closing part
  std::array<Segment, kMaxSegments> segments{};
  std::uint64_t count = 0;                  // segments in use
  std::optional<std::uint64_t> release_at;  // where a held note waits and a release lands

  // The first segment of duration 0 (the held vowel), 0 when there is none.
  std::uint64_t vowel_at() const noexcept;
};

// A vowel segment of the given set: no branch amounts, held, fully voiced, no
// noise.
Segment vowel_segment(const FormantSet& set) noexcept;

// The timed segments of a syllable sung by a voice type (0..8: the part), at
// the pace of the note started last.
Plan segments(const VoiceValues& values, const SyllableState& syllables, std::size_t voice_type,
              const Syllable& syllable) noexcept;
// Writes an r at `index`: one tap, or with a trilling language at full
// enough accent alternating closures and openings. Returns the next index.
std::uint64_t tap_or_trill(const language::Accent* accent_row, float accent, Plan& plan, std::uint64_t index,
                           const FormantSet& set, float voicing, float dur) noexcept;
// The syllable's vowel set from the men's or women's table, with the
// language's reduction (`sourced`: a language or lyrics give the syllables)
// and vowel colour.
FormantSet syllable_vowel(const VoiceValues& values, bool sourced, bool women, float vowel, bool stressed) noexcept;
// A vowel set shaded by the language's vowel colour (unchanged without one).
FormantSet shade_vowel(const VoiceValues& values, FormantSet set) noexcept;
// Pulls the consonant segments' F2 and F3 toward the place of articulation.
void locus_pass(const VoiceValues& values, Plan& plan, const Syllable& syllable, bool women) noexcept;

}  // namespace orvane_core::voices
