#pragma once
// How the note events of a singing layer become singers.
//
// `take_event` queues every event the layer receives and holds note-offs back
// while a channel's sustain pedal is down; `lung_note_on` keeps each
// channel's air supply and notices a line that starts after a rest;
// `note_on_with` joins a note to the singers already sounding on its channel
// (a solo line's legato, with overshoot, or a quick re-attack that glides from
// the dying note) or starts new ones: one object for a soloist, up to six
// objects of up to four unison members for a section, each choir note sung by
// the part that owns its pitch. When the engine is full the quietest singer
// that has already sounded makes room.
//
// All of it runs on the engine's thread, inside its block processing, and
// allocates nothing below 160 singers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "frame/engine.hpp"
#include "voices/plan/syllables.hpp"
#include "voices/synth/singer.hpp"

namespace orvane_core::voices {

class VoicesEngine;
struct ChannelState;

// How a note's singers are grouped: `objects` voice objects, object j having
// `members[j]` unison members (the first objects take the remainder).
struct SectionLayout {
  std::uint64_t objects = 1;
  std::array<std::uint64_t, 6> members{1};
};

// 1 object for a soloist; 2..4 singers one object each; 5..8 in four objects;
// 9..16 in six. Sizes past 16 count as 16.
SectionLayout section_layout(std::uint64_t section_size) noexcept;

// The median of a channel's recent note spacings (seconds): the entries above
// 0, sorted, at index count/2; none with fewer than two.
std::optional<float> median_gap(const ChannelState& channel) noexcept;

// Queues an event at its frame within the block (kept to 0..1023), holding
// note-offs back under the sustain pedal.
void take_event(VoicesEngine& engine, std::uint64_t offset, std::uint8_t channel, EventKind word);

// Brings a channel's lung up to date for a note-on at the engine's `now`,
// writes the "rest" log line when the note ends a rest of 0.12 s or more, and
// records the note's spacing.
void lung_note_on(VoicesEngine& engine, std::uint8_t channel, std::uint8_t velocity);

// Starts or joins a note at the engine's `now`: `note` as played; `syllable`
// when the caller has chosen it (a prepared or resumed note), else it is
// chosen here.
void note_on_with(VoicesEngine& engine, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
                  std::optional<Syllable> syllable);

// The channel's pace factor, 0.5..1: quick lines sing shorter consonants.
float quick_k(const VoicesEngine& engine, std::uint8_t channel) noexcept;

// Whether the channel's next note is due close to sample time `t`, judged by
// its median note spacing.
bool near_next(const VoicesEngine& engine, std::uint8_t channel, std::uint64_t t) noexcept;

// The singer a new one replaces in a full list: the lowest `level` among
// those that have sounded (a singer just started has level 0 and would
// otherwise be taken first, so the notes of one chord would steal each
// other); among all only when none has. The first of equals.
std::size_t steal_victim(std::span<const Singer> singers) noexcept;

}  // namespace orvane_core::voices
