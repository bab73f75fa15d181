/*
 * Turns a built note into what its start needs: weights and shares first, then the oscillators
 * made from them, the drives, the strand links and the early level. The weights must come first,
 * since both the oscillators and the level read them.
 */
#include "piano/engine/note_prepare.hpp"

#include "base/panic.hpp"
#include "base/rng.hpp"
#include "frame/keys.hpp"

namespace orvane_core::piano::engine {

PreparedNote NotePreparer::weights_of(const model::NoteSpec& spec, std::uint64_t k) const {
  std::optional<std::span<const std::uint8_t>> strand_list;
  if (key_phases) strand_list = std::span<const std::uint8_t>(spec.strands);
  PreparedNote out;
  out.weights = mic_weights(place, k, spec.partials, strand_list, spec.sources, apart);
  out.shares = feed_shares(body.get(), spec.partials, out.weights, body_flag, feed_weight);
  return out;
}

double NotePreparer::early_of(const model::NoteSpec& spec, std::uint64_t k) const {
  ORVANE_ASSERT(body != nullptr, "level law: an early level needs the body response");
  const PreparedNote placed = weights_of(spec, k);
  return early_level(*body, spec.partials, placed.weights, placed.shares);
}

PreparedNote NotePreparer::prepare(const model::NoteSpec& spec, std::uint8_t note, std::uint8_t velocity, bool soft,
                                   std::uint64_t note_seed) const {
  const std::uint64_t k = note - kLowestKey;
  PreparedNote out = weights_of(spec, k);

  out.partials.reserve(out.weights.size());
  for (std::size_t i = 0; i < out.weights.size(); ++i) {
    // What the share leaves of 1: a share of 0.25 gives 0.75, and a partial without a share gives
    // 0.
    const float less = i < out.shares.size() ? 1.0F - out.shares[i] : 0.0F;
    const std::uint8_t strand = i < spec.strands.size() ? spec.strands[i] : Osc::kNoStrand;
    out.partials.push_back(Osc::of(spec.partials[i], rate, out.weights[i], less, strand));
  }

  if (drives) {
    const auto gd = static_cast<double>(gain_of(velocity));
    std::vector<sympathetic::DriveInput> inputs;
    inputs.reserve(spec.partials.size());
    // The velocity gain goes into the drive's amplitude here, as the oscillators above carry none:
    // amp 0.5 at gain 0.8 drives with 0.4.
    for (const Partial& p : spec.partials) inputs.push_back({p.freq, p.amp * gd, p.decay, p.phase});
    out.drives = sympathetic::drives(inputs);
  }

  // Started from the note seed alone, so the same seed draws the same value on whichever thread
  // prepares the note.
  SplitMix64 draw(note_seed ^ 0x9E3779B9281BBFF5ULL);
  out.links =
      model->strands.links(static_cast<unsigned>(k), model->fundamental(static_cast<unsigned>(k)), draw.uniform());

  // Without a body the level stays empty, so the assert in early_of is not reached from here.
  if (early && body) {
    out.early_db = soft ? early_of(model->note(note, velocity, false, options, note_seed), k)
                        : early_level(*body, spec.partials, out.weights, out.shares);
  }
  return out;
}

}  // namespace orvane_core::piano::engine
