#pragma once
// Timed articulation segments: how one syllable is sung, as at most 16
// segments (the consonants before the vowel, the vowel held while the key is
// held, the closing consonants after the release). The synthesis glides the
// formants and source amounts from one segment's targets to the next. The
// planner itself (`segments`, `tap_or_trill`) is an engine method, declared
// with `VoicesEngine`.
#include <array>
#include <cstdint>
#include <optional>

#include "voices/plan/voice_tables.hpp"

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

}  // namespace orvane_core::voices
