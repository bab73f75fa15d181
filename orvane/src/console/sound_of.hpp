#pragma once
// What the console commands make of the sound options: the sound's
// parameters, the layers of a layered preset, and a ready streaming engine.
// Plain functions of the options: they keep nothing, print nothing, and read
// the preset (a preset file from disk) again on every call.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "frame/engine.hpp"
#include "frame/params.hpp"
#include "sound/preset_json.hpp"
#include "sound/sound_args.hpp"

namespace orvane::console {

// The sound's parameters: the chosen preset's first layer, or the piano
// preset --preset names, with the options applied in their fixed order.
std::expected<orvane_core::Params, std::string> sound_params(const sound::SoundArgs& args);

// The same, but the piano preset "default" comes with the Space choice
// "Studio" (what the live player and the videos start on).
std::expected<orvane_core::Params, std::string> sound_player_params(const sound::SoundArgs& args);

// A layered preset's layers, each adjusted by the options; none for a single
// sound.
std::expected<std::optional<std::vector<sound::LayerPreset>>, std::string> sound_layers(const sound::SoundArgs& args);

// The engine at `rate` Hz: for a single sound the bare singing or piano
// engine built from `params`; for a layered preset a layer mix of every
// layer built from its own parameters (`params` is then not used), all with
// the options' seed and quality.
std::expected<orvane_core::EngineBox, std::string> sound_engine(const sound::SoundArgs& args,
                                                                const orvane_core::Params& params, double rate);

}  // namespace orvane::console
