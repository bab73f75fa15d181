// Opening presets: reading one by id, a single sound into the edited slot, a
// layered preset into the slots its layers name (the band as it was put
// aside for Undo), the preset kept in the settings reopened at start, and
// the band put back.
#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "live/app.hpp"
#include "live/preset_ids.hpp"
#include "live/settings.hpp"
#include "sound/built_ins.hpp"
#include "sound/engine_spec.hpp"

namespace orvane::live {

namespace {

using orvane_core::Params;

constexpr std::string_view kBuiltin = "builtin:";
constexpr std::string_view kSet = "set:";
constexpr std::string_view kFile = "file:";
constexpr auto kKeptWait = std::chrono::seconds(30);
constexpr auto kKeptPause = std::chrono::milliseconds(2);

struct ReadPreset {
  sound::PresetLayers preset;
  std::string name;
};

// A preset by id, every layer kept.
std::expected<ReadPreset, std::string> read_preset(std::string_view id) {
  if (id.starts_with(kBuiltin)) {
    const auto name = id.substr(kBuiltin.size());
    auto sound = sound::player_preset(name);
    if (!sound) return std::unexpected(sound.error());
    sound::PresetLayers one;
    one.layers.push_back(sound::LayerPreset{std::move(*sound)});
    return ReadPreset{std::move(one), preset_name_of(id)};
  }
  if (id.starts_with(kSet))
    if (const auto index = built_in_index(id.substr(kSet.size()))) {
      const auto& built_in = sound::built_ins()[*index];
      auto read = sound::preset_layers(built_in.file, built_in.name, "default");
      if (!read) return std::unexpected(read.error());
      return ReadPreset{std::move(*read), built_in.name};
    }
  std::string_view path = id;
  if (path.starts_with(kFile)) path.remove_prefix(kFile.size());
  auto read = sound::load_preset_layers(std::filesystem::path(path), "default");
  if (!read) return std::unexpected(read.error());
  return ReadPreset{std::move(*read), preset_name_of(id)};
}

}  // namespace

std::expected<App::PresetRead, std::string> App::preset_by_id(std::string_view id) const {
  auto read = read_preset(id);
  if (!read) return std::unexpected(read.error());
  return PresetRead{std::move(read->preset.layers.front().params), std::move(read->name), read->preset.layered};
}

void App::open_preset(std::string_view id, std::FILE* err) {
  auto read = read_preset(id);
  if (!read) {
    const std::string name = preset_name_of(id);
    std::fprintf(err, "%s\n", fmt::format("preset {}: {}", name, read.error()).c_str());
    status = fmt::format(
        "Can't open the preset \u201c{}\u201d: the file is damaged or was made by another version of Cantiva.", name);
    return;
  }
  auto& [preset, name] = *read;
  const auto keep = [&] {
    if (settings_path) keep_setting(*settings_path, "preset", kept_preset_id(id));
    list_entry = std::pair{std::string(id), name};
  };
  if (preset.layered) {
    load_layers(std::move(preset.layers), name);
    keep();
    return;
  }
  // a. A single sound folds a layered band back to the edited slot.
  if (layered) {
    layered = false;
    for (std::size_t i = 0; i < kSlots; ++i)
      if (i != edited && on[i]) {
        vacate(i);
        on[i] = false;
      }
    routing.fill(Routing{});
    solo.fill(false);
    muted.fill(false);
    sync_layers();
    push_mix(edited);
    push_audible();
  }
  // b-d. The new sound, rebuilt at the next frame; its undo list stays.
  params = std::move(preset.layers.front().params);
  opened = params;
  preset_name = name;
  rebuild_at = platform.clock->now();
  keep();
}

void App::load_layers(std::vector<sound::LayerPreset> layers, std::string name) {
  if (layers.empty()) return;
  // 1. The band as it is, for Undo.
  layout_before = Layout{slots, Slot{params, opened, preset_name, undo}, edited, routing, room_slot, on};
  // 2-3.
  std::vector<std::size_t> at;
  for (const auto& layer : layers) at.push_back(std::min<std::size_t>(layer.slot, kSlots - 1));
  const auto used = [&](std::size_t s) { return std::find(at.begin(), at.end(), s) != at.end(); };
  std::vector<std::size_t> vacated;
  if (layered)
    for (std::size_t i = 0; i < kSlots; ++i)
      if (on[i] && !used(i)) vacated.push_back(i);
  // 4. The edited slot moves to the first layer's when it has none.
  if (!used(edited)) {
    slots[edited] = Slot{std::move(params), std::move(opened), std::move(preset_name), std::move(undo)};
    undo = {};
    edited = at.front();
    Slot& next = slots[edited];
    params = std::move(next.sound);
    opened = std::move(next.opened);
    preset_name = std::move(next.name);
    undo = std::move(next.undo);
    next.undo.clear();
  }
  // 5-6.
  on.fill(false);
  solo.fill(false);
  muted.fill(false);
  room_slot = at.front();
  for (std::size_t k = 0; k < layers.size(); ++k)
    if (layers[k].room) {
      room_slot = at[k];
      break;
    }
  // 7. A later layer on the same slot overwrites an earlier one.
  for (std::size_t k = 0; k < layers.size(); ++k) {
    auto& layer = layers[k];
    const std::size_t s = at[k];
    on[s] = true;
    routing[s] = Routing{layer.level, layer.delay, layer.channels, layer.octave};
    if (s == edited) {
      params = layer.params;
      opened = std::move(layer.params);
      preset_name = name;
      undo.clear();
    } else {
      slots[s] = Slot{layer.params, std::move(layer.params), name, {}};
    }
  }
  // 8-9.
  for (std::size_t s : vacated) vacate(s);
  band_pushed = on;
  rebuild_at.reset();
  // 10-11.
  for (std::size_t i = 0; i < kSlots; ++i)
    if (on[i]) start_build_slot(i);
  if (compare) start_build_slot(4);
  sync_layers();
  keep_status = true;
  // 12-13.
  std::string letters;
  for (std::size_t s : at) {
    if (!letters.empty()) letters += ", ";
    letters += slot_letter(s);
  }
  status =
      fmt::format("Loaded {}: {} layers ({}). Undo brings back the slots as they were.", name, layers.size(), letters);
  layered = true;
}

void App::open_kept_preset(std::string_view kept) {
  const auto list = list_preset_id(kept);
  if (!list) {
    if (kept != "builtin:default")
      say(fmt::format("The preset \u201c{}\u201d isn't there any more. Cantiva starts on {}.", preset_name_of(kept),
                      "Smooth Tenor"));
    return;
  }
  open_preset(*list);
  // The window opens with the preset sounding: this App ticks itself until
  // its builds have landed, or half a minute has gone.
  const auto began = std::chrono::steady_clock::now();
  while (!builds.empty() || rebuild_at) {
    if (std::chrono::steady_clock::now() - began >= kKeptWait) break;
    tick();
    std::this_thread::sleep_for(kKeptPause);
  }
}

void App::restore_layout(Layout layout) {
  layered = false;
  edited = layout.edited;
  slots = std::move(layout.slots);
  on = layout.on;
  routing = layout.routing;
  room_slot = layout.room_slot;
  solo.fill(false);
  muted.fill(false);
  band_pushed = on;
  params = std::move(layout.edited_state.sound);
  opened = std::move(layout.edited_state.opened);
  preset_name = std::move(layout.edited_state.name);
  undo = std::move(layout.edited_state.undo);
  rebuild_at.reset();
  for (std::size_t i = 0; i < kSlots; ++i)
    if (on[i]) start_build_slot(i);
  if (compare) start_build_slot(4);
  sync_layers();
  keep_status = true;
}

}  // namespace orvane::live
