#pragma once
// Auto-level's state: what the band's loudness is held to while only tone
// knobs turn, and the one measurement in flight. The key tells tone changes
// (measured and corrected) apart from changes of the layers (the player's
// own volume choices: a preset, a slot's gain or mix, a slot on or off),
// which make the new sound the target.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/channel.hpp"
#include "frame/params.hpp"
#include "live/band.hpp"
#include "live/platform.hpp"
#include "sound/level.hpp"
#include "sound/preset_json.hpp"

namespace orvane::live {

namespace autolevel {
// Whether the parameter shapes the tone: all but the volume, dynamics and
// room parameters, which stay the player's own volume controls.
bool tone_of(std::string_view name);
// The voice type a measurement's test music follows: the first layer's,
// rounded and kept to 0..8; 0 without layers.
int voice_type_of(const std::vector<sound::LayerPreset>& layers);
}  // namespace autolevel

// One slot's tone: every tone value in registry order and the curves of
// tone parameters in the sound's curve order.
struct LevelTone {
  std::size_t slot = 0;
  std::vector<double> values;
  std::vector<std::pair<std::string_view, orvane_core::params::Bars>> curves;
};

// One slot's place in the band's loudness.
struct LevelLayer {
  std::string name;
  std::size_t slot = 0;
  double gain = 0.0;  // dB
  Routing mix;
};

// Everything the slots that are on sound like, for loudness; one entry a
// slot in slot order in both lists.
struct LevelKey {
  std::vector<LevelTone> tones;
  std::vector<LevelLayer> layers;
};

// Equal layers entry by entry and as many tones (floats by plain equality,
// so a NaN never matches).
bool same_layers(const LevelKey& a, const LevelKey& b);
// The same layers and the same tones.
bool same_sound(const LevelKey& a, const LevelKey& b);

// A measurement's answer: the new sound's band rows and, when the target
// was measured again, the target's; or the error.
using LevelResult = std::expected<std::pair<sound::level::Rows, std::optional<sound::level::Rows>>, std::string>;

struct LevelMeasuring {
  LevelKey key;
  std::vector<sound::LayerPreset> layers;
  orvane_core::Receiver<LevelResult> result;
};

struct AutoLevel {
  bool enabled = true;
  std::optional<double> last_gain;  // dB, the last correction
  std::optional<LevelMeasuring> measuring;
  // The key as last levelled and the target rows the band is held to.
  std::optional<std::pair<LevelKey, std::shared_ptr<const sound::level::Rows>>> levelled;
  // The layers the target was measured from and the voice type of its music.
  std::optional<std::pair<std::vector<sound::LayerPreset>, int>> target_layers;
  std::optional<std::pair<LevelKey, std::vector<sound::LayerPreset>>> next;
  std::optional<std::pair<LevelKey, Instant>> seen;  // the settling clock
  // A sound whose measurement failed: measured again only once it changed,
  // so that a sound that cannot be measured does not start one every frame.
  std::optional<LevelKey> failed;
};

}  // namespace orvane::live
