#include "console/sound_of.hpp"

#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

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

using Built = std::expected<orvane_core::EngineBox, std::string>;

// The layers' engines, each built on a thread of its own (the first on the
// calling thread), so that a band is ready when its slowest layer is rather
// than after all of them. Each build reads only its own layer's values; the
// tables they share are built once, whichever build asks first. A failure of
// a thread itself is carried back to the caller.
std::vector<Built> build_side_by_side(const sound::EngineSpec& spec, const std::vector<sound::LayerPreset>& layers,
                                      double rate) {
  std::vector<Built> out;
  out.reserve(layers.size());
  for (std::size_t i = 0; i < layers.size(); ++i) out.emplace_back(std::unexpected(std::string()));
  std::vector<std::exception_ptr> errors(layers.size());
  const auto build = [&](std::size_t i) {
    try {
      out[i] = spec.build(layers[i].params, rate);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> threads;
    threads.reserve(layers.size());
    for (std::size_t i = 1; i < layers.size(); ++i) {
      try {
        threads.emplace_back(build, i);
      } catch (const std::system_error&) {
        build(i);  // no thread to spare: built on this one
      }
    }
    if (!layers.empty()) build(0);
  }  // joined
  for (const auto& e : errors)
    if (e) std::rethrow_exception(e);
  return out;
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
  // Checked before any engine is built: each layer is an engine and a thread.
  if ((*layers)->size() > sound::kLayerSlots)
    return std::unexpected(
        fmt::format("{} layers, more than the {} slots (A to D) hold", (*layers)->size(), sound::kLayerSlots));
  for (const auto& layer : **layers)
    if (layer.slot >= sound::kLayerSlots)
      return std::unexpected(fmt::format("layer slot {} is outside 0-{}", layer.slot, sound::kLayerSlots - 1));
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
  auto engines = build_side_by_side(spec, **layers, rate);
  for (std::size_t i = 0; i < engines.size(); ++i) {
    if (!engines[i]) return std::unexpected(engines[i].error());
    const auto& layer = (**layers)[i];
    mix->set_trimmed(layer.slot, std::move(*engines[i]), {layer.level, layer.delay, layer.channels, layer.octave},
                     1.0f);
  }
  return orvane_core::EngineBox(std::move(mix));
}

}  // namespace orvane::console
