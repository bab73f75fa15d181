#pragma once
// Engine building: every place that needs a sounding engine for a parameter
// set (the live app's slots, renders to file, the OSC part renders, the
// video's sound, level measuring) builds it here. `EngineSpec` is what all
// layers of one build share; `build` makes one layer's engine, the singing
// voices or the piano as the parameter `engine` says.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "frame/engine.hpp"
#include "frame/params.hpp"
#include "sound/sound_args.hpp"

namespace orvane::sound {

struct EngineSpec {
  std::uint64_t seed = 1;
  // A dynamic range in dB that replaces the sound's own `dynamics` when
  // above 0 (a value that is not a number counts as not above 0).
  double dynamics = 0.0;
  Quality quality = Quality::Final;

  // A fresh engine of the caller's own, built at `rate` Hz from the
  // parameters (which stay as they are). Fails only when the dynamics
  // value is out of the parameter's range, with the parameter set's text.
  std::expected<orvane_core::EngineBox, std::string> build(const orvane_core::Params& params, double rate) const;
};

// The parameter set of a piano preset as the live app starts it: the preset
// itself, and for "default" (the Session Player) the Space choice "Studio",
// so it is heard in a room from the start.
std::expected<orvane_core::Params, std::string> player_preset(std::string_view name);

}  // namespace orvane::sound
