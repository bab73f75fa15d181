#include "plugin/state_text.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <expected>
#include <thread>
#include <vector>

#include "files/json_text.hpp"
#include "frame/cache_files.hpp"
#include "sound/preset_json.hpp"
#include "sound/touch.hpp"

namespace orvane::plugin {

namespace {

using nlohmann::json;

// A number as the text carries it: widened from f32 where it was kept so,
// null when not finite.
json number(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// An integer written without a decimal point.
std::optional<std::int64_t> whole(const json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

const json* member(const json& top, const char* name) {
  if (!top.is_object()) return nullptr;
  const auto it = top.find(name);
  return it == top.end() ? nullptr : &*it;
}

// The five app-wide members as a text gives them, their defaults where it
// does not.
struct AppWide {
  float volume = 0.0f;
  double dynamics = 18.0;
  sound::Touch touch;
  std::uint8_t sliders = 3;
  bool auto_level = true;
};

AppWide app_wide(std::string_view text) {
  AppWide wide;
  const json top = json::parse(text, nullptr, false);
  if (const json* v = member(top, "volume"); v && v->is_number())
    wide.volume = std::clamp(static_cast<float>(v->get<double>()), -18.0f, 18.0f);
  if (const json* v = member(top, "dynamics"); v && v->is_number()) {
    const double d = v->get<double>();
    wide.dynamics = d <= 0.0 ? 0.0 : std::clamp(d, 6.0, 60.0);
  }
  if (const json* v = member(top, "touch"); v && v->is_string())
    if (auto touch = sound::Touch::from_text(v->get_ref<const std::string&>())) wide.touch = *touch;
  if (const auto s = whole(member(top, "sliders")); s && *s >= 1 && *s <= 3)
    wide.sliders = static_cast<std::uint8_t>(*s);
  if (const json* v = member(top, "auto_level"); v && v->is_boolean()) wide.auto_level = v->get<bool>();
  return wide;
}

// The layers of a state text. It is read as a preset text, with what a
// host's text may hold beyond a preset file: a top level that is no object
// or a "layers" that is no array read as one sound of the default base, and
// more layers than slots, where a layer's slot is its letter or its
// position, at most the fourth slot, and a later layer on a slot replaces
// an earlier one (as loading them would).
std::expected<sound::PresetLayers, std::string> read_layers(std::string_view text) {
  json top = json::parse(text, nullptr, false);
  if (top.is_discarded()) return sound::preset_layers(text, kSource, "default");  // its refusal
  if (!top.is_object()) return sound::preset_layers("{}", kSource, "default");
  auto layers = top.find("layers");
  if (layers != top.end() && !layers->is_array()) {
    top.erase(layers);
    return sound::preset_layers(top.dump(), kSource, "default");
  }
  if (layers != top.end() && layers->size() > sound::kLayerSlots &&
      std::ranges::all_of(*layers, [](const json& l) { return l.is_object(); })) {
    std::array<std::optional<json>, sound::kLayerSlots> last;
    for (std::size_t i = 0; i < layers->size(); ++i) {
      json layer = (*layers)[i];
      std::size_t slot = std::min(i, sound::kLayerSlots - 1);
      if (const json* letter = member(layer, "slot"); letter && letter->is_string()) {
        const auto& l = letter->get_ref<const std::string&>();
        if (l.size() == 1 && l[0] >= 'A' && l[0] <= 'D') slot = static_cast<std::size_t>(l[0] - 'A');
      }
      layer["slot"] = std::string(1, live::slot_letter(slot));
      last[slot] = std::move(layer);
    }
    json kept = json::array();
    for (auto& layer : last)
      if (layer) kept.push_back(std::move(*layer));
    *layers = std::move(kept);
    return sound::preset_layers(top.dump(), kSource, "default");
  }
  return sound::preset_layers(text, kSource, "default");
}

}  // namespace

json layer_json(std::size_t slot, const live::Routing& routing, const orvane_core::Params& sound) {
  json params = json::object();
  for (const auto& [row, value] : sound.iter()) params[std::string(row.name)] = number(value);
  json channels;
  if (routing.channels == 0xFFFF) {
    channels = "all";
  } else {
    channels = json::array();
    for (unsigned c = 0; c < 16; ++c)
      if (routing.channels & (1u << c)) channels.push_back(c + 1);
  }
  json layer = {
      {"base", "default"},
      {"channels", std::move(channels)},
      {"delay", number(routing.delay_ms)},
      {"level", number(routing.level_db)},
      {"octave", static_cast<int>(routing.octave)},
      {"params", std::move(params)},
      {"slot", std::string(1, live::slot_letter(slot))},
  };
  sound::with_extras(layer, sound);
  return layer;
}

std::string piano_text(const live::App& app) {
  json layers = json::array();
  std::size_t on = 0;
  for (std::size_t i = 0; i < live::kSlots; ++i) {
    if (!app.on[i]) continue;
    ++on;
    layers.push_back(layer_json(i, app.routing[i], i == app.edited ? app.params : app.slots[i].sound));
  }
  json top = {
      {"base", "default"},
      {"dynamics", number(app.dynamics)},
      {"layers", std::move(layers)},
      {"volume", number(app.volume_db)},
  };
  if (on >= 2) top["room"] = std::string(1, live::slot_letter(app.room_slot));
  if (app.touch != sound::Touch{}) top["touch"] = app.touch.text();
  if (app.sliders != 3) top["sliders"] = static_cast<int>(app.sliders);
  if (!app.auto_level.enabled) top["auto_level"] = false;
  return files::json_compact(top);
}

std::uint64_t told_of(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() + 1);
  bytes.append(text);
  bytes += '\xFF';
  return orvane_core::kept::siphash13(bytes);
}

std::optional<std::string> check(std::string_view text) {
  const auto layers = read_layers(text);
  if (!layers) return layers.error();
  return std::nullopt;
}

std::optional<std::string> load_piano_text(live::App& app, std::string_view text) {
  // 1. Refused before anything of the app changes.
  auto read = read_layers(text);
  if (!read) return read.error();
  const AppWide wide = app_wide(text);
  // 2. The slots, rebuilt.
  app.load_layers(std::move(read->layers), "the project's");
  // 3. The volume, heard at once.
  app.volume_db = wide.volume;
  app.player.stats()->volume_db.store(wide.volume, std::memory_order_relaxed);
  // 4. A new dynamics setting rebuilds every sound with it.
  if (wide.dynamics != app.dynamics) {
    app.dynamics = wide.dynamics;
    app.build_options.dynamics = wide.dynamics;
    for (std::size_t i = 0; i < live::kSlots; ++i)
      if (app.on[i]) app.start_build_slot(i);
    if (app.compare) app.start_build_slot(4);
  }
  // 5-6.
  app.set_touch(wide.touch);
  app.set_sliders(wide.sliders);
  app.auto_level.enabled = wide.auto_level;
  // 7. Undo goes back no further than the loaded slots.
  app.layout_before.reset();
  // 8. The builds end before the host asks for the state again.
  const auto started = std::chrono::steady_clock::now();
  while ((!app.builds.empty() || app.rebuild_at) &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) {
    app.tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // 9. Quiet on screen.
  app.keep_status = false;
  app.status.clear();
  return std::nullopt;
}

}  // namespace orvane::plugin
