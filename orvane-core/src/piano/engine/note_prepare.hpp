#pragma once
// What a note start works out from the note alone: each partial's
// microphone weight and body feed share, its oscillator, the drives it
// offers the other strings, and, where a level law will even the note, its
// early level. Nothing here reads the engine's running state (dampers,
// voices, the string bank), so the render-ahead workers work it out beside
// the note they build and a note start from a ready note only takes it; the
// render thread and the workers go through this one function, so a note
// prepared either way has the same bits.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "piano/engine/mic_weights.hpp"
#include "piano/engine/osc.hpp"
#include "piano/model/body_response.hpp"
#include "piano/model/model.hpp"
#include "piano/model/strands.hpp"
#include "piano/model/sympathetic.hpp"

namespace orvane_core::piano::engine {

struct PreparedNote {
  std::vector<Gains> weights;
  std::vector<float> shares;
  // One per weight, before any level correction or velocity gain.
  std::vector<Osc> partials;
  // The note's partials as drives of the sympathetic strings (at the
  // velocity's gain), when the engine couples them so.
  std::vector<sympathetic::Drive> drives;
  // The couplings of the note's strands (drawn from the note seed).
  std::vector<strands::Link> links;
  // With a level law: the early level (dB) the law reads. Under the soft
  // pedal it is that of the same note built without the soft flag, so the
  // una corda colour keeps its own loudness.
  std::optional<double> early_db;
};

// One engine's fixed inputs to preparing a note; read-only once made, shared
// by the render thread, the level-law threads and the workers (which may
// outlive the engine, so it holds what it reads).
struct NotePreparer {
  std::shared_ptr<const model::Model> model;
  model::NoteOptions options;
  Placement place;
  bool key_phases = false;
  double apart = 0.0;
  std::shared_ptr<const regulate::BodyResponse> body;
  bool body_flag = false;
  float feed_weight = 1.0F;
  bool early = false;  // a level law reads the early level (needs the body)
  double rate = 48000.0;
  std::optional<std::array<float, 128>> velocity_gain;
  bool drives = false;  // the string bank takes the note's drives

  // The note `spec` of (note, velocity, soft), built with `note_seed`.
  PreparedNote prepare(const model::NoteSpec& spec, std::uint8_t note, std::uint8_t velocity, bool soft,
                       std::uint64_t note_seed) const;
  // The weights and shares of `spec` as key index `k` places it.
  PreparedNote weights_of(const model::NoteSpec& spec, std::uint64_t k) const;
  // The early level (dB) of `spec` on key index `k`; needs the body.
  double early_of(const model::NoteSpec& spec, std::uint64_t k) const;
  // The velocity's gain (1 without velocity gains).
  float gain_of(std::uint8_t velocity) const noexcept {
    return velocity_gain ? (*velocity_gain)[velocity < 127 ? velocity : 127] : 1.0F;
  }
};

// A note built ahead with what its start needs.
struct ReadyNote {
  model::NoteSpec spec;
  PreparedNote prepared;
};

}  // namespace orvane_core::piano::engine
