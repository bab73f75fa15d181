#pragma once
// The sounding singers of a voices engine and how a note start moves them.
//
// A note that note assignment hands over (`NoteStart`) joins the channel's
// singers or starts new ones: a solo line's legato moves the held singer to
// the new pitch with an overshoot and carries the rest of its syllable into
// the new one, a quick re-attack glides from the dying singer (a whole
// section with it), otherwise the line's singers are let go and new ones
// start: one object for a soloist, up to six objects of up to four unison
// members for a section, each with its own draws of detune, vibrato, scoop,
// entry delay, pan and formant factors, its tract set on the note's vowel.
// When the engine is full the quietest singer that has already sounded makes
// room.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "voices/plan/singers.hpp"
#include "voices/plan/voice_values.hpp"
#include "voices/synth/resonators.hpp"
#include "voices/synth/singer.hpp"

namespace orvane_core::voices {

// How a note's singers are grouped: `objects` voice objects, object j having
// `members[j]` unison members (the first objects take the remainder).
struct SectionLayout {
  std::uint64_t objects = 1;
  std::array<std::uint64_t, 6> members{1};
};

// 1 object for a soloist; 2..4 singers one object each; 5..8 in four objects;
// 9..16 in six. Sizes past 16 count as 16.
SectionLayout section_layout(std::uint64_t section_size) noexcept;

// The singer a new one replaces in a full list: the lowest `level` among
// those that have sounded (a singer just started has level 0 and would
// otherwise be taken first, so the notes of one chord would steal each
// other); among all only when none has. The first of equals.
std::size_t steal_victim(std::span<const Singer> singers) noexcept;

// Releases a held singer: to its release point (or, before it, its coda) and
// off the key.
void release(Singer& singer) noexcept;

// The singers and what the synthesis keeps for them between notes.
class Chorus final : public NoteStarts {
 public:
  // A chorus of no singers, with room for 160, and the new singers' draws
  // seeded from the engine seed.
  Chorus(const VoiceValues& values, std::uint64_t seed);

  bool fading(std::uint8_t channel) const noexcept override;
  void start(const NoteStart& note) override;

  // ---- what the driver's note-offs, breath resumes and blocks ask ----
  // Whether a held singer of the channel sings the (sung) note.
  bool holds(std::uint8_t channel, std::uint8_t note) const noexcept;
  // Whether a held singer of the channel still sounds (level above 0.01).
  bool sounding(std::uint8_t channel) const noexcept;
  // Every held singer of the channel takes `note`, its members gliding there
  // by the per-step fraction `k`.
  void glide_held(std::uint8_t channel, std::uint8_t note, float k) noexcept;
  // The longest vibrato clock among the channel's held singers of the note,
  // -1 when there is none.
  float longest_held(std::uint8_t channel, std::uint8_t note) const noexcept;
  // The channel's singers of the note let go: a held one jumps to its
  // release point (or, without one, its coda), and all come off the key
  // with their patter stopped.
  void let_go(std::uint8_t channel, std::uint8_t note) noexcept;
  // Finished singers leave (not held, level at most 0.0001); the others keep
  // their order.
  void remove_finished() noexcept;

  const VoiceValues& values;
  std::vector<Singer> singers;  // at most 160, in the order they started
  std::uint64_t rng;            // the new objects' seeds (SplitMix64 state)
  GainCache gain_cache{};       // the notes' breath numbers

 private:
  // The channel's held singers (or, with none held and a quick re-attack, the
  // dying section) move to the note; false when there was none to move.
  bool join(const NoteStart& note, float even, const BreathGains& gains);
  // New singers for the note, one object per soloist or section group.
  void add(const NoteStart& note, float even, const BreathGains& gains);
};

}  // namespace orvane_core::voices
