/*
 * Describes the engine's presets, parameters and selections, each as lines of text or as JSON made
 * from the same tables. Every listing collects its whole answer in an Output and leaves the
 * printing to its caller. The padding helpers line up the text columns, and the JSON forms look up
 * more than the text shows, which is why only they have failures to handle.
 */
#include "console/listing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include <nlohmann/json.hpp>

#include "base/numtext.hpp"
#include "base/panic.hpp"
#include "console/json_text.hpp"
#include "frame/params.hpp"
#include "live/label.hpp"
#include "live/panels.hpp"
#include "mix/selections.hpp"
#include "sound/built_ins.hpp"
#include "sound/engine_spec.hpp"
#include "sound/preset_json.hpp"

namespace orvane::console {
namespace {

// Pads to a width counted in characters (UTF-8), never cutting.
std::string pad_right(std::string_view s, std::size_t width) {
  // UTF-8 continuation bytes (binary 10xxxxxx) are not counted, so a two-byte "é" is one character
  // and padding it to 3 adds two spaces.
  std::size_t chars = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++chars;
  std::string out(s);
  if (chars < width) out.append(width - chars, ' ');
  return out;
}
// Counts bytes, unlike pad_right, so it suits plain ASCII text such as numbers.
std::string pad_left(std::string_view s, std::size_t width) {
  std::string out(s);
  if (out.size() < width) out.insert(0, width - out.size(), ' ');
  return out;
}

// A sound's values by parameter name (written in name order, as every
// object is); curves and lyrics are not listed.
nlohmann::json params_object(const orvane_core::Params& params) {
  // Started as an object so that a sound without values is written as {} and not as null.
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [row, value] : params.iter()) out[std::string(row.name)] = value;
  return out;
}

}  // namespace

Output list_presets(bool json) {
  // The text form lists just these; the JSON form puts the `default` base ahead of them.
  const auto presets = sound::built_ins();
  Output o;
  if (!json) {
    o.out = "Cantiva's presets (--preset \"Smooth Tenor\"):\n";
    for (const auto& preset : presets) o.out += pad_right(preset.name, 20) + " " + preset.description + "\n";
    return o;
  }
  auto base = orvane_core::params::preset("default");
  // The base is dereferenced just below, so a failed read has to stop here.
  if (!base) orvane_core::panic("the preset listing: " + base.error());
  nlohmann::json list = nlohmann::json::array();
  list.push_back(
      {{"name", "default"}, {"description", "The base every voice is built on"}, {"params", params_object(*base)}});
  for (const auto& preset : presets) {
    // Each preset is read over the `default` base. Only its first layer's values are listed, so
    // the knobs of further layers do not show.
    const auto read = sound::preset_layers(preset.file, preset.name, "default");
    if (!read) orvane_core::panic("the preset listing: " + read.error());
    list.push_back({{"name", preset.name},
                    {"description", preset.description},
                    {"family", preset.family},
                    {"base", "default"},
                    {"params", params_object(read->layers.front().params)}});
  }
  o.out = json_pretty(list) + "\n";
  return o;
}

Output list_params(bool json) {
  Output o;
  if (json) {
    auto session = sound::player_preset("default");
    // The JSON form needs this preset for its session_player fields; without it the command ends
    // with code 1 and nothing on standard output. The text form never reads it.
    if (!session) return {1, {}, "error: " + session.error() + "\n"};
    nlohmann::json list = nlohmann::json::array();
    for (const auto& row : orvane_core::params::registry()) {
      const auto& kinds = orvane_core::params::kCurveNames;
      nlohmann::json entry;
      entry["curve"] = std::find(kinds.begin(), kinds.end(), row.name) != kinds.end();
      entry["default"] = row.default_value;
      entry["hint"] = row.doc;
      entry["label"] = live::label(row.name);
      entry["max"] = row.max;
      entry["min"] = row.min;
      entry["name"] = row.name;
      // A parameter without a panel gets null and keeps the key, so every entry has the same
      // fields.
      if (auto panel = live::panel_of(row.name))
        entry["panel"] = *panel;
      else
        entry["panel"] = nullptr;
      const double value = session->get(row.name);
      entry["session_player"] = value;
      if (auto bars = session->curve(row.name)) {
        nlohmann::json b = nlohmann::json::array();
        // A curve's bars are offsets from the knob's own value: with a value of 0.5, bars of 0.1
        // and -0.2 are listed as 0.6 and 0.3.
        for (double bar : *bars) b.push_back(bar + value);
        entry["session_player_curve"] = b;
      } else {
        entry["session_player_curve"] = nullptr;
      }
      list.push_back(entry);
    }
    o.out = json_pretty(list) + "\n";
    return o;
  }
  for (const auto& row : orvane_core::params::registry()) {
    // Names fill 20 characters and defaults are right-aligned in 7, which lines up the ranges; a
    // longer text is kept whole and shifts its row.
    o.out += fmt::format("{} {} [{} .. {}]  {}\n", pad_right(row.name, 20),
                         pad_left(orvane_core::short_number(row.default_value), 7), orvane_core::short_number(row.min),
                         orvane_core::short_number(row.max), row.doc);
  }
  return o;
}

}  // namespace orvane::console

namespace orvane::console {

Output list_selections(bool json) {
  namespace sel = orvane_core::mix::selections;
  // Pointers avoid copying the selectors, and their order here is the order of both output forms.
  const std::array<const sel::Selector*, 3> lists = {&sel::piano(), &sel::style(), &sel::space()};
  Output o;
  if (json) {
    nlohmann::json all = nlohmann::json::array();
    for (const auto* list : lists) {
      nlohmann::json entry;
      entry["name"] = list->name;
      entry["panel"] = list->groups;
      // Started as an array so that a selector without choices is written as [].
      nlohmann::json choices = nlohmann::json::array();
      for (const auto& choice : list->choices) {
        nlohmann::json knobs = nlohmann::json::object();
        for (const auto& [knob, value] : list->values(choice)) knobs[std::string(knob)] = value;
        choices.push_back({{"name", choice.name}, {"about", choice.hint}, {"knobs", knobs}});
      }
      entry["choices"] = choices;
      all.push_back(entry);
    }
    o.out = json_pretty(all) + "\n";
    return o;
  }
  for (const auto* list : lists) {
    std::string lower(list->name);
    // The option is the list's name in lower case, so Piano becomes --piano. The cast to unsigned
    // char matters because std::tolower is undefined for negative values other than EOF.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    o.out += fmt::format("{} (--{}): sets {}\n", list->name, lower, fmt::join(list->groups, ", "));
    for (const auto& choice : list->choices) o.out += fmt::format("  {} {}\n", pad_right(choice.name, 15), choice.hint);
  }
  return o;
}

}  // namespace orvane::console
