#pragma once
// What a note start works out from the note alone: each partial's
// microphone weight and body feed share, and, where a level law will even
// the note, its early level. Nothing here reads the engine's running state
// (dampers, voices), so the render-ahead workers work it out beside the
// note they build and a note start from a ready note only looks it up; the
// render thread and the workers go through this one function, so a note
// placed either way has the same bits.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "piano/engine/mic_weights.hpp"
#include "piano/model/body_response.hpp"
#include "piano/model/model.hpp"

namespace orvane_core::piano::engine {

struct PlacedNote {
  std::vector<Gains> weights;
  std::vector<float> shares;
  // With a level law: the early level (dB) the law reads. Under the soft
  // pedal it is that of the same note built without the soft flag, so the
  // una corda colour keeps its own loudness.
  std::optional<double> early_db;
};

// One engine's fixed inputs to placing a note; read-only once made, shared
// by the render thread and the workers (which may outlive the engine, so it
// holds what it reads).
struct NotePlacer {
  std::shared_ptr<const model::Model> model;
  model::NoteOptions options;
  Placement place;
  bool key_phases = false;
  double apart = 0.0;
  std::shared_ptr<const regulate::BodyResponse> body;
  bool body_flag = false;
  float feed_weight = 1.0F;
  bool early = false;  // a level law reads the early level (needs the body)

  // The note `spec` of (note, velocity, soft), built with `note_seed`.
  PlacedNote place_note(const model::NoteSpec& spec, std::uint8_t note, std::uint8_t velocity, bool soft,
                        std::uint64_t note_seed) const;
  // The weights and shares of `spec` as key index `k` places it.
  PlacedNote weights_of(const model::NoteSpec& spec, std::uint64_t k) const;
  // The early level (dB) of `spec` on key index `k`; needs the body.
  double early_of(const model::NoteSpec& spec, std::uint64_t k) const;
};

// A note built ahead with its placing.
struct ReadyNote {
  model::NoteSpec spec;
  PlacedNote placed;
};

}  // namespace orvane_core::piano::engine
