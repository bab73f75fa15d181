#pragma once
// Preset texts: JSON that describes one sound (a parameter set on top of a
// named piano preset) or a band of layered sounds on the slots A to D. The
// readers turn a text into layers; the writers (preset saving, the plug-in's
// state) add a sound's curves and lyrics to their objects with `with_extras`.
//
// JSON objects are nlohmann's std::map form, so their entries are visited and
// written in ascending byte order of their keys: with several faults, the
// first met in that order is the one reported. Older files are read so that
// they keep sounding as they did: the older damper scale is converted, and
// parameters added since get the values that keep the old sound (a file with
// more than 40 parameters is taken to have been written whole).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "frame/params.hpp"

namespace orvane::sound {

// One layer of a preset.
struct LayerPreset {
  orvane_core::Params params;
  unsigned slot = 0;                // 0..3, the slot letters A..D
  float level = 0.0f;               // dB, -40..12
  float delay = 0.0f;               // ms, 0..250
  std::uint16_t channels = 0xFFFF;  // bit c-1 for MIDI channel c
  std::int8_t octave = 0;           // -3..3
  bool room = true;                 // the layer whose room the band is heard in (exactly one)
};

struct PresetLayers {
  std::vector<LayerPreset> layers;  // never empty
  bool layered = false;             // the text had the "layers" form
};

// The largest preset file read: a full preset is a few kilobytes, and lyrics
// add little to that.
inline constexpr std::size_t kPresetFileLimit = std::size_t{1} << 20;

// One sound: the value's "base" (or `default_base`) with its curves, lyrics
// and parameters applied. A value that is not an object is the base unchanged
// (whole texts are checked by preset_layers).
std::expected<orvane_core::Params, std::string> preset_from_json(const nlohmann::json& value,
                                                                 std::string_view default_base);

// The same sound applied to a parameter set that is already chosen.
std::expected<orvane_core::Params, std::string> sound_onto(const nlohmann::json& value, orvane_core::Params start);

// The slots A to D: a layered preset holds at most this many layers.
inline constexpr std::size_t kLayerSlots = 4;

// A whole preset text. `label` names it in errors ("preset file " and the
// path, or a built-in's name). The text must be a JSON object; its "layers",
// when it has them, an array of one to kLayerSlots objects. A single sound
// that names no "base" applies to each of the layers `under` (a built-in
// chosen beside the file) when they are given, else to `default_base`.
std::expected<PresetLayers, std::string> preset_layers(std::string_view text, std::string_view label,
                                                       std::string_view default_base,
                                                       const PresetLayers* under = nullptr);

// A preset file: a regular file of at most kPresetFileLimit bytes of UTF-8.
std::expected<PresetLayers, std::string> load_preset_layers(const std::filesystem::path& path,
                                                            std::string_view default_base,
                                                            const PresetLayers* under = nullptr);

// Writes the sound's curves (when it has any) and lyrics (when it has them)
// into an object that already holds "base" and "params".
void with_extras(nlohmann::json& object, const orvane_core::Params& sound);

}  // namespace orvane::sound
