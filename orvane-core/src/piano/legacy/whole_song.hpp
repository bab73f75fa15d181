#pragma once
// The older whole-song piano renderer (the console's `render --legacy`). It
// knows the whole song before it starts: one walk over the events finds every
// struck note and every change of the dampers and pedals; each note is
// rendered on its own from the piano model's note description, on the
// process-wide work-stealing pool, and mixed into whole-song stereo buffers
// in note order; then the song-wide parts follow in a fixed order (body
// resonance with the hammer knock, sympathetic strings, soundboard, output EQ,
// room) and render::finish makes the take.
//
// Every seed depends only on the settings' seed or on a note's index, and all
// mixing happens on the calling thread in note order, so the output is the
// same for any number of workers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "frame/midi.hpp"
#include "frame/params.hpp"
#include "frame/render.hpp"
#include "piano/model/model.hpp"
#include "piano/model/pedal_segments.hpp"
#include "piano/model/sympathetic.hpp"

namespace orvane_core::piano::render {

using sympathetic::DamperSegment;
using sympathetic::PedalEvent;

// Notes whose samples (the voice and its sympathetic ring) are held at once.
inline constexpr std::size_t kNotesAtOnce = 64;
// No note sounds longer than this, in seconds.
inline constexpr double kLongestNote = 60.0;

// What the render command hands the renderer.
struct RenderSettings {
  double tail = 0.0;  // seconds rendered after the last event, 0 or more
  std::uint64_t seed = 1;
  std::uint32_t rate = 48000;  // Hz
  QualityLevel quality = QualityLevel::Final;
};

// One struck note.
struct Note {
  double time = 0.0;  // s
  std::uint8_t note = 60;
  std::uint8_t velocity = 64;
  bool soft = false;  // the soft pedal was down at the strike

  friend bool operator==(const Note&, const Note&) = default;
};

// One change of a key's damper: its time in seconds and whether the damper
// now lies on the string.
struct DamperEvent {
  double time = 0.0;
  bool damped = true;

  friend bool operator==(const DamperEvent&, const DamperEvent&) = default;
};

inline constexpr std::size_t kKeys = 88;

// What one walk over the events learns.
struct Timelines {
  std::array<std::vector<DamperEvent>, kKeys> dampers;  // per key (MIDI note - 21)
  std::vector<PedalEvent> sustain;                      // one entry per change of the sustain pedal
  std::vector<Note> notes;                              // in event order
};

// The walk over the events in their (time) order: held counts per key, the
// sustain pedal, the sostenuto set taken when it goes down, the soft pedal,
// and after every event each key's damper (on while the key is not held, the
// sustain is up and the key is not in the sostenuto set). All MIDI channels
// feed the one piano.
Timelines walk(std::span<const midi::Event> events);

// Body modes: 320 at Final, else 80.
std::size_t body_modes_of(QualityLevel quality) noexcept;

// A note's own damper segments from its key's damper events: undamped from
// the strike (events at or before it are passed over), cut at `length`
// seconds, a boundary at every change.
std::vector<DamperSegment> note_segments(std::span<const DamperEvent> key_events, double time, double length);

// One note job's result.
struct NoteResult {
  model::NoteSpec spec;
  std::vector<float> voice;
  std::vector<float> sympathetic;  // empty without sympathetic strings
};

// The song as the renderer sees it before the note stage: the model, the
// timelines, the length and the sympathetic table. Read only once made, so
// note jobs share it across threads.
class Song {
 public:
  Song(std::span<const midi::Event> events, const Params& params, const RenderSettings& settings);

  // The job of note i (counting from 0 in event order): the model's note with
  // seed i + seed * 1099511628211, at most 60 s long and never past the end
  // of the song, its voice through its key's damper timeline and, with a
  // table, its sympathetic strings (the lower strings follow the sustain
  // pedal, the top ones ring free).
  NoteResult note(std::size_t i) const;

  const Params& resolved() const noexcept { return resolved_; }
  const model::Model& model() const noexcept { return *model_; }
  const Timelines& timelines() const noexcept { return timelines_; }
  const RenderSettings& settings() const noexcept { return settings_; }
  double last() const noexcept { return last_; }         // time of the last event, 0 without
  double end() const noexcept { return end_; }           // last + tail
  std::uint64_t samples() const noexcept { return n_; }  // the song buffers hold samples() + 1
  bool has_table() const noexcept { return table_ != nullptr; }

 private:
  RenderSettings settings_;
  Params resolved_;
  std::unique_ptr<model::Model> model_;
  model::NoteOptions detail_;
  Timelines timelines_;
  double last_ = 0.0;
  double end_ = 0.0;
  std::uint64_t n_ = 0;
  double resonance_ = 0.0;
  double string_ring_ = 0.0;
  std::unique_ptr<sympathetic::StringTable> table_;
};

// The whole song. Always returns a take; its `other` count is the number of
// oscillators, the sum of the notes' partials. Runs its note chunks and its
// convolution pairs on the work-stealing pool of the calling thread's arena.
orvane_core::render::Rendered render(const midi::Performance& performance, const Params& params,
                                     const RenderSettings& settings);

}  // namespace orvane_core::piano::render
