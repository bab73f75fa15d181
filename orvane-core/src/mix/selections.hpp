#pragma once
// Built-in settings on top of the parameter set: the eight named piano
// presets, and the three pick lists (Piano, Style, Space) whose every choice
// sets a whole group of parameters at once and which can tell which of their
// choices a parameter set shows.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/params.hpp"

namespace orvane_core::params {

// A named piano preset: the defaults with a short list of changes.
struct PianoPreset {
  std::string_view name;
  std::string_view description;
  std::vector<std::pair<std::string_view, double>> settings;  // applied in order
};

// The eight presets, in their listing order.
std::span<const PianoPreset> piano_presets();

// The parameter set of a preset, named exactly (case-sensitive); else
// "unknown preset '{name}' (see `cantiva-cli presets`)".
std::expected<Params, std::string> preset(std::string_view name);

}  // namespace orvane_core::params

namespace orvane_core::mix::selections {

using Setting = std::pair<std::string_view, double>;

struct Choice {
  std::string_view name;
  std::string_view hint;
  std::vector<Setting> settings;
  std::optional<std::string_view> room;  // a room type of the reverb pick list
  double level = 0.0;                    // dB, carried by the list's level parameter
};

struct Selector {
  std::string_view name;                   // "Piano", "Style" or "Space"
  std::vector<std::string_view> groups;    // knob groups it sets, for display
  std::string_view level;                  // the parameter carrying a choice's level
  std::vector<std::string_view> governed;  // every parameter it sets, the level first
  std::vector<Choice> choices;             // in display order
  char letter;                             // 'i', 'y' or 'a'

  // The first choice whose plain form equals the name's.
  const Choice* find(std::string_view choice_name) const;
  // The full setting of a choice: one pair per governed parameter, in order.
  std::vector<Setting> values(const Choice& choice) const;
  // Sets every pair of `values` on the parameter set.
  void apply(const Choice& choice, Params& params) const;
  // The first choice the parameter set shows; the level is never compared,
  // and with the reverb off the other reverb values aren't either.
  const Choice* current(const Params& params) const;
};

const Selector& piano();
const Selector& style();
const Selector& space();

// Letters and digits only (Unicode ones too), in lower case: "Living Room",
// "living-room" and "LIVING ROOM" are all "livingroom".
std::string plain(std::string_view text);

}  // namespace orvane_core::mix::selections
