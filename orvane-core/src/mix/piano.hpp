#pragma once
// The piano engine as every caller but the dynamics measuring builds it: when
// `dynamics` is above 0 the sound's measured velocity levels are asked for
// first (the measuring itself builds its engines at `dynamics` 0, so no
// measurement starts another), then the engine is built with them.
#include <cstdint>
#include <memory>

#include "frame/engine.hpp"
#include "frame/params.hpp"
#include "frame/render.hpp"
#include "piano/engine/synth_engine.hpp"

namespace orvane_core::mix {

std::unique_ptr<piano::engine::SynthEngine> make_piano(const Params& params, double rate, QualityLevel quality,
                                                       std::uint64_t seed);

// The same, boxed as an Engine.
EngineBox piano_engine(const Params& params, double rate, QualityLevel quality, std::uint64_t seed);

}  // namespace orvane_core::mix
