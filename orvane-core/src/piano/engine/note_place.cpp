/*
 * Places a note in two stages, the microphone weights first and then the body shares, which are
 * worked out from those weights. The early level, where wanted, is read from both. The methods
 * change no member.
 */
#include "piano/engine/note_place.hpp"

#include "base/panic.hpp"
#include "frame/keys.hpp"

namespace orvane_core::piano::engine {

PlacedNote NotePlacer::weights_of(const model::NoteSpec& spec, std::uint64_t k) const {
  std::optional<std::span<const std::uint8_t>> strand_list;
  // An empty optional, unlike an empty span, tells mic_weights to place each partial on its own.
  if (key_phases) strand_list = std::span<const std::uint8_t>(spec.strands);
  PlacedNote out;
  out.weights = mic_weights(place, k, spec.partials, strand_list, spec.sources, apart);
  out.shares = feed_shares(body.get(), spec.partials, out.weights, body_flag, feed_weight);
  return out;
}

double NotePlacer::early_of(const model::NoteSpec& spec, std::uint64_t k) const {
  ORVANE_ASSERT(body != nullptr, "level law: an early level needs the body response");
  const PlacedNote placed = weights_of(spec, k);
  return early_level(*body, spec.partials, placed.weights, placed.shares);
}

PlacedNote NotePlacer::place_note(const model::NoteSpec& spec, std::uint8_t note, std::uint8_t velocity, bool soft,
                                  std::uint64_t note_seed) const {
  const std::uint64_t k = note - kLowestKey;
  PlacedNote out = weights_of(spec, k);
  if (early && body) {
    // The soft level comes from a rebuilt note, whose partials need weights of their own; `out`
    // keeps those of `spec`.
    out.early_db = soft ? early_of(model->note(note, velocity, false, options, note_seed), k)
                        : early_level(*body, spec.partials, out.weights, out.shares);
  }
  return out;
}

}  // namespace orvane_core::piano::engine
