/*
 * Turns JSON preset text into layers of engine parameters, and writes a sound's curves and lyrics
 * back out. Control runs from load_preset_layers, which reads and checks the bytes, to
 * preset_layers, which parses them and settles the layers, then to preset_from_json, which finds
 * the base, and sound_onto, which lays curves, lyrics and parameters over it. migrate comes last
 * because it reads values the parameters have just set. A base that is a built-in goes back
 * through preset_layers, so the readers are recursive. Failures travel up as text in
 * std::expected, and the first one ends the read.
 */
#include "sound/preset_json.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "files/small_file.hpp"
#include "mix/selections.hpp"
#include "sound/built_ins.hpp"

namespace orvane::sound {
namespace {

using json = nlohmann::json;
using orvane_core::Params;

// A preset written whole holds every parameter of its time; partial presets
// name a handful. More entries than this mark a whole one.
constexpr std::size_t kPartialMost = 40;

// Null stands for both a missing key and a value that is no object, so callers need no type test
// first. A key holding JSON null still gives a pointer. The pointer leads into the object and
// lasts only as long as it does.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// One entry of "params" as the reader sees it: the text's value, or the
// number the damper conversion put in its place.
struct Entry {
  // Null for the "damper_scale" entry that sound_onto adds itself, which has no text behind it.
  // Such an entry must carry `converted`, since both methods below look there before following
  // this pointer.
  const json* value = nullptr;
  std::optional<double> converted;

  bool is_number() const { return converted.has_value() || value->is_number(); }
  double number() const { return converted ? *converted : value->get<double>(); }
};
using Entries = std::map<std::string, Entry, std::less<>>;

// The inverse of squaring: an old strength of 0.25 becomes knob 0.5, which squares back to 0.25.
// The clamp also keeps a negative sum of knob and curve bar away from the square root.
double damper_strength(double knob) { return std::sqrt(std::clamp(knob, 0.0, 1.0)); }

// The numbers of an array in order, other elements skipped; none for a
// value that is no array.
std::vector<double> numbers_of(const json& value) {
  // A skipped element shortens the list, so the test for eight in sound_onto counts numbers, not
  // elements.
  std::vector<double> out;
  if (!value.is_array()) return out;
  for (const auto& element : value)
    if (element.is_number()) out.push_back(element.get<double>());
  return out;
}

bool holds_any(const Entries& entries, std::initializer_list<std::string_view> keys) {
  return std::any_of(keys.begin(), keys.end(), [&](std::string_view k) { return entries.contains(k); });
}

// Parameters added in later versions get the values that keep an older
// preset sounding as it did, in this order (two rows read values that
// earlier rows and the file's own parameters set).
Params::Status migrate(Params& p, const Entries& e, bool full) {
  // The first failure sticks: `set` does nothing once status holds an error, so the rows below can
  // run on without a test after each.
  Params::Status status;
  const auto absent = [&](std::string_view key) { return !e.contains(key); };
  const auto set = [&](std::string_view name, double value) {
    if (status) status = p.set(name, value);
  };
  // A partial preset gets none of these rows, since a parameter it leaves out is meant to come
  // from its base.
  const auto set_if_full_and_absent = [&](std::initializer_list<std::pair<std::string_view, double>> rows) {
    if (!full) return;
    for (const auto& [name, value] : rows)
      if (absent(name)) set(name, value);
  };
  set_if_full_and_absent({{"purity", 0.0}});
  // Partial presets are included here: one that names just "seed_depth" gets seed_knobs 1, while
  // one that names "character" or "seed_knobs" is left as it is.
  if (absent("character") && absent("seed_knobs") &&
      (full || holds_any(e, {"seed_range", "seed_voice", "seed_spread", "seed_depth", "seed_texture", "key_variation",
                             "attractor", "template"})))
    set("seed_knobs", 1.0);
  set_if_full_and_absent({{"treble_motion", 0.0}, {"treble_fall", 0.0}, {"top_balance", 0.0}});
  // "size_model" is the older name of build_model, and its value applies to partial presets too.
  // Calling number() is sound here because sound_onto has already refused entries that are not
  // numbers.
  if (const auto size_model = e.find("size_model"); size_model != e.end())
    set("build_model", size_model->second.number());
  else
    set_if_full_and_absent({{"build_model", 0.0}});
  set_if_full_and_absent({{"purity_model", 0.0},
                          {"key_phases", 0.0},
                          {"even_keys", 0.0},
                          {"movement_model", 0.0},
                          {"soft_model", 0.0},
                          {"ring_even", 0.0},
                          {"top_decay", 0.0},
                          {"tuning_model", 0.0},
                          {"prompt_model", 0.0},
                          {"top_dampers", 0.0},
                          {"between_keys", 0.0},
                          {"even_tone", 0.0}});
  set_if_full_and_absent({{"body_low", 1.0}});
  set_if_full_and_absent({{"regulation_model", 0.0}});
  // Any reverb or room key counts, so a partial preset naming only "room_size" also gets
  // reverb_character 0, while one that touches no reverb keeps its base's character.
  const bool names_reverb = std::any_of(e.begin(), e.end(), [](const auto& entry) {
    return entry.first.starts_with("reverb_") || entry.first == "room_size" || entry.first == "room";
  });
  if (absent("reverb_character") && (full || names_reverb)) set("reverb_character", 0.0);
  set_if_full_and_absent({{"impact", 0.0}});
  // Must follow the impact row, whose value it reads. A whole file without "impact" gets 0 for
  // both; a stored impact of 0.4 gives 0.4 and one of 1.5 gives 1.0.
  if (absent("measured_strike") && (full || !absent("impact"))) set("measured_strike", std::min(p.get("impact"), 1.0));
  set_if_full_and_absent(
      {{"strike", 0.0}, {"release_cutoff", -50.0}, {"ping", 0.0}, {"bell", 0.0}, {"regulation", 0.0}});
  // "seed_voice" is the older name of seed_range, so either key counts as the file having set it.
  if (full && absent("seed_range") && absent("seed_voice")) set("seed_range", 0.0);
  set_if_full_and_absent({{"resonance_model", 0.0}, {"stereo_low", 0.35}});
  // Reads the tone_match that sound_onto has settled: 0.5 gives a drop of 5.5, and a whole file
  // that names no tone_match has it at 0, so the drop is 0 as well.
  if (full && absent("damper_drop")) set("damper_drop", 11.0 * p.get("tone_match"));
  set_if_full_and_absent({{"beat_model", 0.0}, {"ring_model", 0.0}});
  return status;
}

// The layer settings of one element of "layers".
LayerPreset layer_settings(const json& layer, std::size_t position) {
  // Settings of the wrong type are passed over and keep their defaults, and numbers out of range
  // are drawn to the nearest end, so this step cannot fail.
  LayerPreset out;
  // Without a usable letter the layer's place in the array picks the slot: the second element goes
  // to B.
  out.slot = static_cast<unsigned>(std::min<std::size_t>(position, 3));
  if (const json* slot = member(layer, "slot"); slot && slot->is_string()) {
    const auto& letter = slot->get_ref<const std::string&>();
    // Only a single capital A to D counts; "a" or "AB" leaves the slot taken from the position.
    if (letter.size() == 1 && letter[0] >= 'A' && letter[0] <= 'D') out.slot = static_cast<unsigned>(letter[0] - 'A');
  }
  if (const json* level = member(layer, "level"); level && level->is_number())
    out.level = static_cast<float>(std::clamp(level->get<double>(), -40.0, 12.0));
  if (const json* delay = member(layer, "delay"); delay && delay->is_number())
    out.delay = static_cast<float>(std::clamp(delay->get<double>(), 0.0, 250.0));
  if (const json* channels = member(layer, "channels"); channels && channels->is_array()) {
    // Channel c sets bit c-1, so [1, 3] gives binary 101, which is 5. Repeated channels set the
    // same bit again.
    std::uint16_t mask = 0;
    for (const auto& c : *channels) {
      // Whole numbers only: JSON integers, not 2.0.
      std::int64_t channel = 0;
      // Compared while still unsigned, so a huge number cannot wrap into 1 to 16 when cast. Zero
      // marks an element to ignore.
      if (c.is_number_unsigned())
        channel = c.get<std::uint64_t>() <= 16 ? static_cast<std::int64_t>(c.get<std::uint64_t>()) : 0;
      else if (c.is_number_integer())
        channel = c.get<std::int64_t>();
      if (channel >= 1 && channel <= 16) mask = static_cast<std::uint16_t>(mask | (1u << (channel - 1)));
    }
    // A list with no valid channel leaves the default mask, so the layer hears all sixteen
    // channels rather than none.
    if (mask != 0) out.channels = mask;
  }
  if (const json* octave = member(layer, "octave")) {
    // Stays 0 for a value that is not a JSON integer, such as 1.5 or "1". An integer of 5 is cut
    // to 3 by the clamp below, before the cast to eight bits.
    std::int64_t shift = 0;
    if (octave->is_number_unsigned()) {
      const auto u = octave->get<std::uint64_t>();
      shift =
          u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(u);
    } else if (octave->is_number_integer()) {
      shift = octave->get<std::int64_t>();
    }
    out.octave = static_cast<std::int8_t>(std::clamp<std::int64_t>(shift, -3, 3));
  }
  // The struct's default is true, which suits a single sound. In a band, preset_layers turns it on
  // again for one layer once all of them are read.
  out.room = false;
  return out;
}

// "an array", "a number": a value's JSON type as an error names it.
std::string a_type(const json& value) {
  // Null takes no article, so it returns before the two forms that add one.
  if (value.is_null()) return "null";
  if (value.is_array() || value.is_object()) return std::string("an ") + value.type_name();
  return std::string("a ") + value.type_name();
}

// A "base" that is not text counts as none, the same rule preset_from_json follows.
bool holds_base(const json& value) {
  const json* base = member(value, "base");
  return base != nullptr && base->is_string();
}

// The JSON reader's message without its "[json.exception.parse_error.101] ".
std::string fault_of(const json::exception& e) {
  // The view points into the exception's own storage, so the result is copied into a string before
  // it is returned.
  std::string_view what = e.what();
  if (what.starts_with('[')) {
    const auto close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

// A base by name: every preset `cantiva-cli presets` lists (a built-in, by
// its plain form, as --preset finds it), else a piano preset of the engine.
std::expected<Params, std::string> base_named(std::string_view name) {
  // Built-ins are looked up first, so one hides an engine preset of the same name. Its text may
  // name a base in turn and come back here, so a chain of built-in bases has to end at an engine
  // preset.
  if (const BuiltIn* built_in = built_in_named(name)) {
    auto layers = preset_layers(built_in->file, built_in->name, "default");
    if (!layers) return std::unexpected(std::move(layers.error()));
    // Only the first layer's parameters serve as the base; its slot, level and other routing, and
    // any further layers, are dropped. front() is valid because preset_layers never succeeds with
    // an empty list.
    return std::move(layers->layers.front().params);
  }
  return orvane_core::params::preset(name);
}

}  // namespace

std::expected<Params, std::string> preset_from_json(const json& value, std::string_view default_base) {
  const json* base_name = member(value, "base");
  auto made = base_named(
      base_name && base_name->is_string() ? std::string_view(base_name->get_ref<const std::string&>()) : default_base);
  if (!made) return made;
  return sound_onto(value, std::move(*made));
}

// Order matters here: the damper conversion comes before the curves and parameters that use it,
// and migrate comes after all of them. Curves and lyrics apply even when there is no "params".
std::expected<Params, std::string> sound_onto(const json& value, Params p) {
  if (!value.is_object()) return p;
  const double base_damper = p.get("damper");

  // The view of "params" and "curves" after the damper conversion; the
  // text's values are read where they lie, never copied.
  const json* params = member(value, "params");
  const bool has_params = params != nullptr && params->is_object();
  Entries entries;
  if (has_params)
    for (auto it = params->begin(); it != params->end(); ++it) entries.emplace(it.key(), Entry{&it.value(), {}});
  // Without "damper_scale" the preset was saved on the older scale, where
  // the knob was the damper's strength itself; now the strength is the
  // knob's square.
  const bool older_damper = !entries.contains("damper_scale");
  double damper_knob = base_damper;
  if (older_damper) {
    if (const auto found = entries.find("damper"); found != entries.end() && found->second.is_number()) {
      // Keeps the knob on the old scale, because the curve conversion below needs it that way.
      damper_knob = found->second.number();
      found->second.converted = damper_strength(damper_knob);
      // The number stored is now on the newer scale, so the scale is recorded with it and reaches
      // the engine through the same loop as the file's own parameters.
      entries.emplace("damper_scale", Entry{nullptr, 1.0});
    }
  }
  // Counted after the conversion, so a "damper_scale" added above is part of the size.
  const bool full = has_params && entries.size() > kPartialMost;

  // A whole preset says everything: the base's curves do not apply.
  if (full) {
    // A copy, because set_curve works on p and may change the very list being walked.
    const auto base_curves = p.curves;
    for (const auto& curve : base_curves)
      if (auto r = p.set_curve(orvane_core::params::registry()[curve.position].name, {}); !r)
        return std::unexpected(r.error());
  }
  if (const json* curves = member(value, "curves"); curves && curves->is_object()) {
    for (auto it = curves->begin(); it != curves->end(); ++it) {
      std::vector<double> bars = numbers_of(it.value());
      // Bars are shifts from the knob, and a square root does not keep distances, so each is
      // converted as the difference of two strengths. With an old knob of 0.25, a bar of 0.24
      // becomes 0.7 - 0.5 = 0.2.
      if (older_damper && it.key() == "damper" && it.value().is_array())
        for (double& bar : bars) bar = damper_strength(bar + damper_knob) - damper_strength(damper_knob);
      // This test also keeps the copy below within the fixed array.
      if (bars.size() != 8)
        return std::unexpected(fmt::format("preset file: the curve of '{}' must be {} numbers", it.key(), 8));
      orvane_core::params::Bars fixed{};
      std::copy(bars.begin(), bars.end(), fixed.begin());
      if (auto r = p.set_curve(it.key(), fixed); !r) return std::unexpected(r.error());
    }
  }
  if (const json* lyrics = member(value, "lyrics")) {
    // Lyrics of the wrong type are an error, whereas "params" or "curves" that are no object are
    // passed over.
    if (!lyrics->is_string()) return std::unexpected(std::string("preset file: 'lyrics' must be text"));
    p.set_lyrics(lyrics->get_ref<const std::string&>());
  }
  if (!has_params) return p;
  // Goes before the loop and migrate, so that the base's tone_match neither stays in a whole
  // preset nor feeds its damper_drop.
  if (full && !entries.contains("tone_match"))
    if (auto r = p.set("tone_match", 0.0); !r) return std::unexpected(r.error());
  // Keys come in ascending order, so if a file holds both names of a parameter the older one wins:
  // "seed_voice" follows "seed_range", and "size_model" follows "build_model".
  for (const auto& [key, entry] : entries) {
    if (!entry.is_number()) return std::unexpected(fmt::format("preset file: '{}' must be a number", key));
    // Older names of two parameters.
    std::string_view name = key;
    if (name == "seed_voice") name = "seed_range";
    if (name == "size_model") name = "build_model";
    double number = entry.number();
    // A larger value in a file is applied as 100, so 140 and 100 give the same sound.
    if (name == "character") number = std::min(number, 100.0);
    if (auto r = p.set(name, number); !r) return std::unexpected(r.error());
  }
  if (auto r = migrate(p, entries, full); !r) return std::unexpected(r.error());
  return p;
}

std::expected<PresetLayers, std::string> preset_layers(std::string_view text, std::string_view label,
                                                       std::string_view default_base, const PresetLayers* under) {
  // True for a text of no characters too, so empty and blank files both get this message instead
  // of a parser's.
  if (std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }))
    return std::unexpected(fmt::format("invalid {}: it is empty (a JSON object was expected)", label));
  json value;
  try {
    value = json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    return std::unexpected(fmt::format("invalid {}: {}", label, fault_of(e)));
  }
  // Anything but an object says nothing a preset can hold: taken silently,
  // it would give a sound the user never asked for.
  if (!value.is_object())
    return std::unexpected(fmt::format("{}: a JSON object was expected, not {}", label, a_type(value)));
  PresetLayers out;
  if (const json* layers = member(value, "layers")) {
    if (!layers->is_array())
      return std::unexpected(fmt::format("{}: \"layers\" must be an array, not {}", label, a_type(*layers)));
    // An empty array would break the rule that layers is never empty, which the room choice below
    // relies on when it indexes.
    if (layers->empty()) return std::unexpected(fmt::format("{}: no layers in it", label));
    // Each layer is an engine of its own: no more are read than the slots
    // that hold them.
    if (layers->size() > kLayerSlots)
      return std::unexpected(
          fmt::format("{}: {} layers, more than the {} slots (A to D) hold", label, layers->size(), kLayerSlots));
    out.layered = true;
    for (std::size_t i = 0; i < layers->size(); ++i) {
      const json& element = (*layers)[i];
      if (!element.is_object())
        return std::unexpected(
            fmt::format("{}: layer {} must be a JSON object, not {}", label, i + 1, a_type(element)));
      LayerPreset layer = layer_settings(element, i);
      // Each element resolves its own base, so one band can mix pianos and voices. `under` plays
      // no part in the layered form.
      auto sound = preset_from_json(element, default_base);
      if (!sound) return std::unexpected(std::move(sound.error()));
      layer.params = std::move(*sound);
      out.layers.push_back(std::move(layer));
    }
    // The first layer holds the room unless a valid letter finds another. With layers on A and C,
    // "C" picks index 1, while "B" finds nothing and leaves 0.
    std::size_t room = 0;
    if (const json* letter = member(value, "room"); letter && letter->is_string()) {
      const auto& text_letter = letter->get_ref<const std::string&>();
      if (text_letter.size() == 1 && text_letter[0] >= 'A' && text_letter[0] <= 'D') {
        const auto slot = static_cast<unsigned>(text_letter[0] - 'A');
        // Slots may repeat, and then the first layer on the named slot is taken.
        const auto found =
            std::find_if(out.layers.begin(), out.layers.end(), [slot](const LayerPreset& l) { return l.slot == slot; });
        if (found != out.layers.end()) room = static_cast<std::size_t>(found - out.layers.begin());
      }
    }
    out.layers[room].room = true;
    return out;
  }
  // A sound that names no base of its own applies to the layers it is
  // given, each keeping its routing.
  if (under != nullptr && !under->layers.empty() && !holds_base(value)) {
    // Works on a copy, as `under` belongs to the caller. The copy brings each layer's slot, level,
    // channels and room mark, and the layered flag; only the parameters change.
    out = *under;
    for (LayerPreset& layer : out.layers) {
      auto sound = sound_onto(value, std::move(layer.params));
      if (!sound) return std::unexpected(std::move(sound.error()));
      layer.params = std::move(*sound);
    }
    return out;
  }
  auto sound = preset_from_json(value, default_base);
  if (!sound) return std::unexpected(std::move(sound.error()));
  // The defaults are the right routing for a lone sound: slot A, level 0, every channel, and the
  // room its own.
  LayerPreset single;
  single.params = std::move(*sound);
  out.layers.push_back(std::move(single));
  return out;
}

std::expected<PresetLayers, std::string> load_preset_layers(const std::filesystem::path& path,
                                                            std::string_view default_base, const PresetLayers* under) {
  const std::string shown = path.string();
  auto text = files::read_small_file(path, kPresetFileLimit);
  if (!text) return std::unexpected(fmt::format("cannot read preset file {}: {}", shown, text.error()));
  // Checked before parsing, so a file in another encoding gets this plain reason instead of a JSON
  // error.
  if (!orvane_core::utf8::valid(*text))
    return std::unexpected(fmt::format("cannot read preset file {}: it is not UTF-8 text", shown));
  return preset_layers(*text, "preset file " + shown, default_base, under);
}

void with_extras(json& object, const Params& sound) {
  // No "curves" key is written for a sound without curves.
  if (!sound.curves.empty()) {
    json curves = json::object();
    for (const auto& curve : sound.curves) {
      json bars = json::array();
      for (double bar : curve.bars) {
        // JSON has no form for infinities or NaN, so null keeps the bar's place in the list.
        if (std::isfinite(bar))
          bars.push_back(bar);
        else
          bars.push_back(nullptr);
      }
      // A curve stores its parameter's position in the registry. The name is written instead, as
      // that is the key sound_onto passes to set_curve when reading.
      curves[std::string(orvane_core::params::registry()[curve.position].name)] = std::move(bars);
    }
    object["curves"] = std::move(curves);
  }
  if (sound.lyrics) object["lyrics"] = *sound.lyrics;
}

}  // namespace orvane::sound
