/*
 * Turns a parameter set into a sounding engine, and supplies the starting parameters of a piano
 * preset. The `engine` parameter chooses between voices and piano, while seed, quality and rate
 * reach either kind unchanged.
 */
#include "sound/engine_spec.hpp"

#include <memory>

#include "mix/selections.hpp"
#include "piano/engine/synth_engine.hpp"
#include "voices/engine/voices_engine.hpp"

namespace orvane::sound {

std::expected<orvane_core::EngineBox, std::string> EngineSpec::build(const orvane_core::Params& params,
                                                                     double rate) const {
  const bool voices = params.get("engine") >= 0.5;
  // NaN compares false, so it leaves the sound's own value like 0 does.
  const bool own_dynamics = dynamics > 0.0;
  // The piano without a dynamics override needs no edit, so it is built straight from the caller's
  // parameters; the other cases work on a copy.
  if (!voices && !own_dynamics)
    return std::make_unique<orvane_core::piano::engine::SynthEngine>(params, rate, quality, seed);
  orvane_core::Params copy = params;
  if (own_dynamics)
    if (auto r = copy.set("dynamics", dynamics); !r) return std::unexpected(r.error());
  if (voices) return std::make_unique<orvane_core::voices::VoicesEngine>(copy, rate, quality, seed);
  return std::make_unique<orvane_core::piano::engine::SynthEngine>(copy, rate, quality, seed);
}

std::expected<orvane_core::Params, std::string> player_preset(std::string_view name) {
  auto params = orvane_core::params::preset(name);
  if (!params || name != "default") return params;
  const auto& space = orvane_core::mix::selections::space();
  // If no choice is called "Studio", the preset is returned as it was.
  if (const auto* studio = space.find("Studio")) space.apply(*studio, *params);
  return params;
}

}  // namespace orvane::sound
