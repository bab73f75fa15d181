#pragma once
// How the note events of a singing layer become notes for the singers.
//
// `take_event` queues every event the layer receives and holds note-offs back
// while a channel's sustain pedal is down; `lung_note_on` keeps each
// channel's air supply and notices a line that starts after a rest;
// `note_on_with` decides what a note is: its sung note and the part that
// sings it, whether it joins the singers already sounding on its channel (a
// solo line's legato, or a quick re-attack that glides from the dying note)
// or is added beside them, its syllable and timed segments, its loudness,
// effort and intensity, its patter time, onset pitch and seed. It hands that
// `NoteStart` to the synthesis, which keeps the singers, through the small
// interface a note start needs of it (`NoteStarts`).
//
// All of it runs on the engine's thread, inside its block processing, and
// allocates nothing below 160 singers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "frame/engine.hpp"
#include "voices/plan/segments.hpp"
#include "voices/plan/syllables.hpp"
#include "voices/plan/voice_values.hpp"

namespace orvane_core::voices {

inline constexpr std::size_t kChannels = 16;
inline constexpr std::size_t kNotes = 128;

// A key held down: channel, sung (folded) note, velocity, and the note as
// played, which tells a key struck again from another key folded onto the
// same sung note.
struct HeldKey {
  std::uint8_t channel;
  std::uint8_t note;
  std::uint8_t velocity;
  std::uint8_t played;
};

// An event taken for the current block.
struct BlockEvent {
  std::uint64_t offset;
  std::uint8_t channel;
  EventKind word;
};

// What each MIDI channel remembers (start values as a new engine has them).
struct ChannelState {
  std::optional<float> channel_expr;  // controller 1 or 2 value / 127
  bool phonating = false;
  bool line_start = true;
  bool breath_pause = false;
  bool sustain_taken = false;
  bool sustain = false;
  bool sustain_ahead = false;
  std::uint64_t last_off_at = 0;
  float channel_level = 1.0f;  // controller 11: (value/127)^2
  float bend = 0.0f;           // semitones
  std::uint64_t last_off_ahead = 0;
  std::uint64_t last_start_at = 0;
  float lung = 1.0f;
  std::uint64_t lung_at = 0;
  std::uint64_t silent_since = 0;
  float lung_use = 1.0f;
  std::uint64_t note_at = 0;
  std::array<float, 6> gap_history{};  // newest first
  std::uint64_t breath_end = 0;
  std::array<float, 5> note_history{};  // newest first
  std::uint64_t notes_started = 0;
  std::uint32_t line_count = 0;
  float steady_level = -1.0f;  // -1 = none yet
  std::uint64_t steady_at = 0;
  std::uint64_t syllable_at = 0;
  std::uint64_t syllable_at_ahead = 0;
};

// The planner's running state: the syllable choice, the channels, the keys
// held, the marks of octave doublings and the note-offs held back by the
// pedal, with the sample time of the event being handled and how far the
// planning runs ahead of what is heard.
struct Planning {
  SyllableState syllables;
  std::array<ChannelState, kChannels> channels{};
  std::vector<HeldKey> held_keys;  // newest last
  // Per channel and sung note: when another key was folded onto a held note
  // (an octave doubling); a note-off within a quarter second of it is the
  // first key's.
  std::vector<std::array<std::uint64_t, kNotes>> octave_marks;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> sustained_offs;  // (channel, note as played)
  std::uint64_t now = 0;                                              // sample time of the event being handled
  std::uint64_t lookahead = 0;                                        // the planning delay (frames)
};

// A new engine's planner: every buffer it grows allocated.
Planning planning(const Params& resolved, std::uint64_t seed);

// A note as note assignment decided it, for the synthesis to sing.
struct NoteStart {
  std::uint8_t channel = 0;
  std::uint8_t note = 0;  // the sung (folded) note
  std::size_t part = 0;   // the voice type that sings it
  // Added beside the channel's singers (chords, or lyrics with a key held)
  // rather than joining them.
  bool adds = false;
  bool quick_again = false;  // a released singer of the channel sounds and the key came up under 20 ms ago
  bool soon_again = false;   // ... under 150 ms ago: a solo line glides from it
  bool from_rest = false;    // the note ends a breath pause: it scoops
  bool restruck = false;     // the sung note was already held on the channel
  bool stressed = false;
  bool word_end = true;  // the syllable ends its word
  Plan plan;             // the syllable's timed segments
  FormantSet vowel;      // the held vowel's set (before it is shaped for the singer)
  float loudness = 1.0f, effort = 0.0f, intensity = 0.0f;
  float patter_step = 0.0f;  // seconds on the syllable clock before the next syllable within the note
  float onset_cents = 0.0f;  // the onset's pitch offset
  float coda_delay = 0.0f;   // how long a lyric's closing waits while the key is held
  std::uint64_t seed = 0;    // the note's seed
  std::uint64_t word_at = 0, word_syllable = kNoSyllable;
  std::uint32_t line_count = 0;  // lines begun on the channel
  float channel_level = 1.0f;    // the channel's level now
};

// What a note start needs of the synthesis, which keeps the singers.
class NoteStarts {
 public:
  // Whether a singer of the channel still sounds after its release (and is
  // no breath): a note of a solo line may join it.
  virtual bool fading(std::uint8_t channel) const noexcept = 0;
  // Sings the note: the channel's singers move to it or let go, and new
  // ones start.
  virtual void start(const NoteStart& note) = 0;

 protected:
  ~NoteStarts() = default;
};

// The median of a channel's recent note spacings (seconds): the entries above
// 0, sorted, at index count/2; none with fewer than two.
std::optional<float> median_gap(const ChannelState& channel) noexcept;

// Queues an event at its frame within the block (kept to 0..1023) in
// `queue`, holding note-offs back under the sustain pedal.
void take_event(Planning& planning, std::vector<BlockEvent>& queue, std::uint64_t offset, std::uint8_t channel,
                EventKind word);

// Brings a channel's lung up to date for a note-on at the planner's `now`,
// writes the "rest" log line when the note ends a rest of 0.12 s or more, and
// records the note's spacing.
void lung_note_on(const VoiceValues& values, Planning& planning, std::uint8_t channel, std::uint8_t velocity);

// Decides a note at the planner's `now` and hands it to the singers: `note`
// as played; `syllable` when the caller has chosen it (a prepared or resumed
// note), else it is chosen here; `carried_patter` the patter time the
// lookahead carries into the note (seconds).
void note_on_with(const VoiceValues& values, Planning& planning, NoteStarts& singers, std::uint8_t channel,
                  std::uint8_t note, std::uint8_t velocity, std::optional<Syllable> syllable,
                  float carried_patter = 0.0f);

// A channel's pace factor, 0.5..1: quick lines sing shorter consonants.
float quick_k(const ChannelState& channel) noexcept;

// Whether the channel's next note is due close to sample time `t`, judged by
// its median note spacing.
bool near_next(const VoiceValues& values, const Planning& planning, std::uint8_t channel, std::uint64_t t) noexcept;

}  // namespace orvane_core::voices
