#include "console/sound_of.hpp"

#include <memory>

#include "mix/layers.hpp"
#include "mix/selections.hpp"
#include "sound/engine_spec.hpp"

namespace orvane::console {
namespace {

using orvane_core::Params;

template <class PianoPreset>
std::expected<Params, std::string> params_with(const sound::SoundArgs& args, PianoPreset piano_preset) {
  auto chosen = args.chosen();
  if (!chosen) return std::unexpected(chosen.error());
  std::expected<Params, std::string> params =
      *chosen ? std::expected<Params, std::string>((*chosen)->layers.front().params) : piano_preset(args.preset);
  if (!params) return params;
  if (auto adjusted = args.adjust(*params); !adjusted) return std::unexpected(adjusted.error());
  return params;
}

}  // namespace

std::expected<Params, std::string> sound_params(const sound::SoundArgs& args) {
  return params_with(args, [](const std::string& name) { return orvane_core::params::preset(name); });
}

std::expected<Params, std::string> sound_player_params(const sound::SoundArgs& args) {
  return params_with(args, [](const std::string& name) { return sound::player_preset(name); });
}

std::expected<std::optional<std::vector<sound::LayerPreset>>, std::string> sound_layers(const sound::SoundArgs& args) {
  auto chosen = args.chosen();
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen || !(*chosen)->layered) return std::nullopt;
  std::vector<sound::LayerPreset> layers = std::move((*chosen)->layers);
  for (auto& layer : layers)
    if (auto adjusted = args.adjust(layer.params); !adjusted) return std::unexpected(adjusted.error());
  return layers;
}

std::expected<orvane_core::EngineBox, std::string> sound_engine(const sound::SoundArgs& args, const Params& params,
                                                                double rate) {
  const sound::EngineSpec spec{args.seed, 0.0, args.quality};
  auto layers = sound_layers(args);
  if (!layers) return std::unexpected(layers.error());
  if (!*layers) return spec.build(params, rate);
  auto mix = std::make_unique<orvane_core::mix::LayerMix>(rate);
  // The band shares the room of the first layer marked as the band's room
  // (slot 0 when none is); every layer's slot joins the band.
  std::uint8_t slots = 0;
  std::optional<unsigned> room;
  for (const auto& layer : **layers) {
    slots = static_cast<std::uint8_t>(slots | (1u << layer.slot));
    if (layer.room && !room) room = layer.slot;
  }
  mix->set_band_room(slots, room.value_or(0));
  for (auto& layer : **layers) {
    auto engine = spec.build(layer.params, rate);
    if (!engine) return std::unexpected(engine.error());
    mix->set_trimmed(layer.slot, std::move(*engine), {layer.level, layer.delay, layer.channels, layer.octave}, 1.0f);
  }
  return orvane_core::EngineBox(std::move(mix));
}

}  // namespace orvane::console
