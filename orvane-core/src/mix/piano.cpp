/*
 * Both builders share one construction path, so a boxed piano is built exactly like a directly
 * held one.
 */
#include "mix/piano.hpp"

#include "mix/dynamics.hpp"

namespace orvane_core::mix {

std::unique_ptr<piano::engine::SynthEngine> make_piano(const Params& params, double rate, QualityLevel quality,
                                                       std::uint64_t seed) {
  std::shared_ptr<const dynamics::Levels> levels;
  if (params.get("dynamics") > 0.0) levels = dynamics::levels(params, rate, quality, seed);
  // The engine gets null unless dynamics is above 0; the pointer carries no ownership, and the
  // local share lasts through the constructor.
  return std::make_unique<piano::engine::SynthEngine>(params, rate, quality, seed, levels.get());
}

EngineBox piano_engine(const Params& params, double rate, QualityLevel quality, std::uint64_t seed) {
  return make_piano(params, rate, quality, seed);
}

}  // namespace orvane_core::mix
