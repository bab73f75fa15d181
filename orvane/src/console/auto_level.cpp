/*
 * Finds the gain that brings a changed sound back to the loudness of its preset. The preset side
 * is made by stripping the options of a copy, and both sides then take the same way from options
 * to layers to a LUFS figure, so the difference comes from the options alone. The result carries
 * the trim and the preset's own loudness, which auto_level_line puts into words.
 */
#include "console/auto_level.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "console/sound_of.hpp"
#include "frame/loudness.hpp"
#include "sound/engine_spec.hpp"
#include "sound/level.hpp"

namespace orvane::console {
namespace {

// What the medley is played with, the same for both sides and every render;
// dynamics 0 keeps each sound's own, as the render plays it.
const sound::EngineSpec kMeasuring{1, 0.0, sound::Quality::Final};

// The size must follow the list: a name removed without lowering 13 leaves an empty entry at the
// end, which would match an empty key.
constexpr std::array<std::string_view, 13> kKeptKeys = {
    "gain",
    "tuning",
    "dynamics",
    "space_level",
    "reverb_size",
    "reverb_decay",
    "voice_steady",
    "reverb_amount",
    "dynamic_range",
    "reverb_predelay",
    "reverb_character",
    "reverb_brightness",
    "voice_velocity_loudness",
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The empty check has to come before front(), whose parameters go to the measurement beside the
// layers.
std::expected<double, std::string> medley_of(const sound::SoundArgs& args) {
  auto layers = level::sound_layers(args);
  if (!layers) return std::unexpected(layers.error());
  if (layers->empty()) return std::unexpected(std::string("no sound to measure"));
  return sound::level::medley_lufs_on(*layers, kMeasuring, layers->front().params);
}

}  // namespace

std::expected<std::vector<sound::LayerPreset>, std::string> level::sound_layers(const sound::SoundArgs& args) {
  auto layered = console::sound_layers(args);
  if (!layered) return std::unexpected(layered.error());
  // The first star opens the expected, the second the optional inside it; an empty optional means
  // a single sound, built below.
  if (*layered) return std::move(**layered);
  auto params = sound_params(args);
  if (!params) return std::unexpected(params.error());
  sound::LayerPreset single;
  single.params = std::move(*params);
  return std::vector<sound::LayerPreset>{std::move(single)};
}

// The result is a view into `entry` and is valid only as long as that text. " gain = -3" gives
// "gain".
std::string_view set_key(std::string_view entry) {
  std::string_view key = entry.substr(0, entry.find('='));
  while (!key.empty() && is_space(key.front())) key.remove_prefix(1);
  while (!key.empty() && is_space(key.back())) key.remove_suffix(1);
  return key;
}

bool auto_level_keeps(std::string_view entry) {
  return std::find(kKeptKeys.begin(), kKeptKeys.end(), set_key(entry)) != kKeptKeys.end();
}

sound::SoundArgs auto_level_reference(const sound::SoundArgs& sound) {
  sound::SoundArgs reference = sound;
  std::erase_if(reference.sets, [](const std::string& entry) { return !auto_level_keeps(entry); });
  reference.curves.clear();
  reference.gain_offset = 0.0;
  return reference;
}

// 0.04 gives 0, while -0.05 is kept; the limit itself counts as a trim.
double auto_level_trim(double gain_db) { return std::fabs(gain_db) >= 0.05 ? gain_db : 0.0; }

std::expected<AutoLevel, std::string> measure_auto_level(const sound::SoundArgs& sound) {
  auto reference = medley_of(auto_level_reference(sound));
  if (!reference) return std::unexpected(reference.error());
  sound::SoundArgs full = sound;
  // The offset is zeroed on both sides, so one already present in the options does not enter the
  // difference.
  full.gain_offset = 0.0;
  auto changed = medley_of(full);
  if (!changed) return std::unexpected(changed.error());
  // A silent side has no loudness to match.
  const bool both = std::isfinite(*reference) && std::isfinite(*changed);
  // Preset minus changed: -23 against -20 LUFS gives -3 dB, turning the louder sound down. With a
  // silent side the trim is 0, and own_loudness is passed on as measured even when it is not
  // finite.
  return AutoLevel{auto_level_trim(both ? *reference - *changed : 0.0), *reference};
}

std::string auto_level_line(const AutoLevel& level) {
  using orvane_core::loudness::fixed;
  return "auto level: Gain " + fixed(level.trim_db, 2, true) + " dB (its own loudness " +
         fixed(level.own_loudness, 2, false) + " LUFS)";
}

}  // namespace orvane::console
