// libFuzzer-style harness for the preset reader: every input must read to
// layers or fail with a sentence, and what reads must keep the layer rules
// (at least one layer, exactly one room layer, settings in their ranges,
// values in their rows' ranges). Inputs that once broke it are kept in
// tests/data/preset_fuzz/, where the unit tests read them. Built with
// -DORVANE_FUZZ=ON and run by orvane-core/fuzz/run-fuzz preset.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sound/preset_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto r = orvane::sound::preset_layers(text, "preset file fuzz", "default");
  if (!r) {
    if (r.error().empty()) std::abort();
    return 0;
  }
  if (r->layers.empty() || (!r->layered && r->layers.size() != 1)) std::abort();
  std::size_t rooms = 0;
  for (const auto& layer : r->layers) {
    rooms += layer.room;
    if (layer.slot > 3 || !(layer.level >= -40.0f && layer.level <= 12.0f) ||
        !(layer.delay >= 0.0f && layer.delay <= 250.0f) || layer.channels == 0 || layer.octave < -3 || layer.octave > 3)
      std::abort();
    for (const auto& [row, value] : layer.params.iter())
      if (!(value >= row.min && value <= row.max)) std::abort();
  }
  if (rooms != 1) std::abort();
  return 0;
}
