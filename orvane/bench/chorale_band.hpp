#pragma once
// The band the render benchmarks sing the test chorale with: a sixteen-singer
// choir (four parts of four) on the chorale's words, a piano layer, or both,
// as the text of a preset file of layers.
#include <string>

#include <nlohmann/json.hpp>

#include "frame/params.hpp"
#include "sound/preset_json.hpp"

#include "chorale.hpp"

namespace orvane::bench {

inline std::string layer_json(const orvane_core::Params& p, const char* slot) {
  nlohmann::json layer = {{"base", "default"}, {"slot", slot}, {"params", nlohmann::json::object()}};
  for (const auto& [spec, value] : p.iter()) layer["params"][std::string(spec.name)] = value;
  orvane::sound::with_extras(layer, p);
  return layer.dump();
}

// The preset file's text; empty when the choir's parameters do not take.
inline std::string chorale_band(bool choir, bool piano) {
  // The voices engine sings the chorale's parameters; left at the registry's
  // default `engine` (0) they would build a second piano.
  auto voices = orvane_core::test_data::chorale_voices(true, true);
  if (!voices.set("engine", 1.0)) return {};
  // Sixteen singers in all: four to each of the four parts (the test
  // chorale's own choir has sixteen to each).
  if (!voices.set("voice_singers", 4.0)) return {};
  std::string layers;
  if (choir) layers += layer_json(voices, "A");
  if (piano) layers += (layers.empty() ? "" : ",") + layer_json(orvane_core::Params{}, "B");
  return "{\"layers\": [" + layers + "], \"room\": \"" + (choir ? "A" : "B") + "\"}";
}

}  // namespace orvane::bench
