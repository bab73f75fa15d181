#pragma once
// A sung syllable as the voice engine plans it. The syllable sources (the
// invented languages and the parsed lyrics) hand out `lyrics::Syl`; the engine
// turns each into this fixed record of six sound slots, the vowel position,
// and the stress and word-end marks, which the segment planner reads. The
// choice of syllables and the vowel shaping for a voice are engine methods
// (`make_syllable_after`, `syllable_within`, `patter_time_for`, `sung_base`,
// `sung_at`), declared with `VoicesEngine`.
#include <array>
#include <cstdint>
#include <optional>

#include "stream/voice_tables.hpp"

namespace orvane_core::stream::lyrics {
struct Syl;
}

namespace orvane_core::stream::voices {

// Which sound each slot of a syllable holds.
enum Slot : std::size_t {
  kSlotFirst = 0,   // the first consonant of a two-consonant onset
  kSlotOnset = 1,   // the onset consonant before the vowel (the only one of a one-consonant onset)
  kSlotGlide = 2,   // a glide between the onset and the vowel
  kSlotSecond = 3,  // a second vowel (a vowel index)
  kSlotCoda = 4,    // the first closing consonant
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

// The engine's form of a source syllable: pre, onset, post, offglide, coda and
// coda_last fill slots 0..5 and `held` becomes `flag2`. (A long vowel, which
// only the invented languages mark, is not sung differently.)
Syllable syllable_of(const lyrics::Syl& syl, bool stressed, bool word_end) noexcept;


}  // namespace orvane_core::stream::voices
