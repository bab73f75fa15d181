/*
 * Each step works only on its arguments and hands failures back as text: a song is parsed, its
 * events are reshaped in place, and a fresh mix is built that the caller owns.
 */
#include "live/band_render.hpp"

#include "console/render_command.hpp"
#include "files/small_file.hpp"

namespace orvane::live {

namespace oc = orvane_core;

std::expected<oc::midi::Performance, std::string> read_song(const std::filesystem::path& path,
                                                            std::string_view unreadable) {
  // A regular file only: a FIFO put where the loaded file was would keep the
  // job waiting for a writer, and /dev/zero would fill the memory.
  const auto bytes = files::read_small_file(path, console::kMostInputBytes);
  // No separator is added, so the caller's prefix must bring its own trailing space.
  if (!bytes) return std::unexpected(std::string(unreadable) + bytes.error());
  return oc::midi::parse(std::string_view(*bytes));
}

// The events are overwritten, so a second call would apply the curve twice.
void shape_velocities(std::vector<oc::midi::Event>& events, const sound::Touch& touch) {
  if (!touch.all) return;
  for (auto& e : events)
    if (e.kind.is_press()) e.kind = oc::EventKind::note_on(e.kind.note(), touch.velocity(e.kind.velocity()));
}

std::expected<std::unique_ptr<oc::mix::LayerMix>, std::string> band_mix(const HeardLayers& heard,
                                                                        const sound::EngineSpec& spec, double rate) {
  auto mix = std::make_unique<oc::mix::LayerMix>(rate);
  for (const auto& layer : heard.layers) {
    auto built = spec.build(layer.params, rate);
    // Leaving here also destroys the partly filled mix with the engines already in it.
    if (!built) return std::unexpected(built.error());
    // The engine was just built with the layer's present gain, so the live trim formula, 10^((gain
    // - engine gain) / 20), gives 10^0 = 1.
    mix->set_trimmed(layer.slot, std::move(*built), {layer.level, layer.delay, layer.channels, layer.octave}, 1.0f);
  }
  mix->set_band_room(heard.band_mask, heard.room_slot);
  if (heard.room_only) mix->silence(heard.room_slot, true);
  return mix;
}

}  // namespace orvane::live
