// Auto-level: while only tone knobs turn, the changed sound is measured on
// the level medley on a thread of its own and every slot that is on has its
// Gain moved by the difference, so the band keeps the loudness it had when
// its sound was chosen. A change of the layers (preset, a slot's gain or
// mix, a slot on or off) makes the new sound the target instead.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "frame/ear.hpp"
#include "live/app.hpp"
#include "live/settings.hpp"

namespace orvane::live {

namespace {

using namespace std::chrono_literals;
using orvane_core::Params;

constexpr auto kSettle = 500ms;
constexpr auto kHoldLimit = 3s;
constexpr double kSmallest = 0.05;  // dB: smaller corrections change nothing

// The registry rows of the tone parameters, in registry order.
const std::vector<std::size_t>& tone_rows() {
  static const std::vector<std::size_t> rows = [] {
    std::vector<std::size_t> r;
    const auto reg = orvane_core::params::registry();
    for (std::size_t i = 0; i < reg.size(); ++i)
      if (autolevel::tone_of(reg[i].name)) r.push_back(i);
    return r;
  }();
  return rows;
}

bool same_tone(const LevelTone& a, const LevelTone& b) {
  if (a.slot != b.slot || a.values != b.values || a.curves.size() != b.curves.size()) return false;
  for (std::size_t i = 0; i < a.curves.size(); ++i)
    if (a.curves[i].first != b.curves[i].first || a.curves[i].second != b.curves[i].second) return false;
  return true;
}

bool same_layer(const LevelLayer& a, const LevelLayer& b) {
  return a.name == b.name && a.slot == b.slot && a.gain == b.gain && a.mix == b.mix;
}

LevelResult measure(const std::vector<sound::LayerPreset>& layers,
                    const std::optional<std::vector<sound::LayerPreset>>& target) {
  if (layers.empty()) return std::unexpected(std::string("no sound to measure"));
  // Always the same seed, dynamics and final quality: measurements of one
  // sound agree, whatever the App builds with.
  const sound::EngineSpec options{1, 18, sound::Quality::Final};
  const Params& voice = layers.front().params;
  auto bands = sound::level::medley_bands_on(layers, options, voice);
  if (!bands) return std::unexpected(std::move(bands.error()));
  if (!target) return std::pair{std::move(*bands), std::optional<sound::level::Rows>{}};
  // The target on the new sound's test music, so that both are heard alike.
  auto again = sound::level::medley_bands_on(*target, options, voice);
  if (!again) return std::unexpected(std::move(again.error()));
  return std::pair{std::move(*bands), std::optional<sound::level::Rows>{std::move(*again)}};
}

}  // namespace

namespace autolevel {

bool tone_of(std::string_view name) {
  static constexpr std::array<std::string_view, 13> kVolume = {"gain",
                                                               "tuning",
                                                               "dynamics",
                                                               "dynamic_range",
                                                               "space_level",
                                                               "reverb_amount",
                                                               "reverb_decay",
                                                               "reverb_size",
                                                               "reverb_predelay",
                                                               "reverb_character",
                                                               "reverb_brightness",
                                                               "voice_steady",
                                                               "voice_velocity_loudness"};
  return std::find(kVolume.begin(), kVolume.end(), name) == kVolume.end();
}

int voice_type_of(const std::vector<sound::LayerPreset>& layers) {
  if (layers.empty()) return 0;
  const double v = std::round(layers.front().params.get("voice_type"));
  if (!(v > 0.0)) return 0;
  return v > 8.0 ? 8 : static_cast<int>(v);
}

}  // namespace autolevel

bool same_layers(const LevelKey& a, const LevelKey& b) {
  if (a.layers.size() != b.layers.size() || a.tones.size() != b.tones.size()) return false;
  for (std::size_t i = 0; i < a.layers.size(); ++i)
    if (!same_layer(a.layers[i], b.layers[i])) return false;
  return true;
}

bool same_sound(const LevelKey& a, const LevelKey& b) {
  if (!same_layers(a, b)) return false;
  for (std::size_t i = 0; i < a.tones.size(); ++i)
    if (!same_tone(a.tones[i], b.tones[i])) return false;
  return true;
}

std::vector<std::size_t> App::level_slots() const {
  std::vector<std::size_t> s;
  for (std::size_t i = 0; i < kSlots; ++i)
    if (on[i]) s.push_back(i);
  return s;
}

std::vector<sound::LayerPreset> App::level_layers() const {
  std::vector<sound::LayerPreset> layers;
  for (const std::size_t s : level_slots()) {
    const Routing& r = routing[s];
    layers.push_back(sound::LayerPreset{sound_of(s), static_cast<unsigned>(s), r.level_db, r.delay_ms, r.channels,
                                        r.octave, s == room_slot});
  }
  return layers;
}

LevelKey App::level_key() const {
  LevelKey key;
  const auto& rows = tone_rows();
  const auto reg = orvane_core::params::registry();
  for (const std::size_t s : level_slots()) {
    const Params& sound = sound_of(s);
    LevelTone tone;
    tone.slot = s;
    tone.values.reserve(rows.size());
    for (const std::size_t row : rows) tone.values.push_back(sound.values[row]);
    for (const auto& curve : sound.curves)
      if (autolevel::tone_of(reg[curve.position].name)) tone.curves.emplace_back(reg[curve.position].name, curve.bars);
    key.tones.push_back(std::move(tone));
    key.layers.push_back(LevelLayer{s == edited ? preset_name : slots[s].name, s, sound.get("gain"), routing[s]});
  }
  return key;
}

void App::measure_level(LevelKey key, std::vector<sound::LayerPreset> layers,
                        std::optional<std::vector<sound::LayerPreset>> prev) {
  auto [sender, receiver] = orvane_core::make_channel<LevelResult>();
  keep_worker(start_worker("orvane level", [sender = std::move(sender), layers, prev = std::move(prev)] {
    // Nobody hears a result whose measurement the App has dropped.
    (void)sender.send(measure(layers, prev));
  }));
  auto_level.measuring = LevelMeasuring{std::move(key), std::move(layers), std::move(receiver)};
}

void App::set_auto_level(bool enabled) {
  auto_level.levelled.reset();
  auto_level.target_layers.reset();
  auto_level.measuring.reset();
  auto_level.next.reset();
  auto_level.enabled = enabled;
  if (settings_path) keep_setting(*settings_path, "auto_level", enabled ? "on" : "off");
  status = enabled ? "Auto level on: a slider let go keeps the voice at its level."
                   : "Auto level off: the Gain stays where it is set.";
}

bool App::auto_level_applies() const {
  return auto_level.enabled && !(compare && compare->hearing_theirs) &&
         std::find(on.begin(), on.end(), true) != on.end();
}

bool App::rebuild_held(Instant now) const {
  if (!auto_level_applies() || !auto_level.levelled) return false;
  const LevelKey key = level_key();
  const LevelKey& levelled = auto_level.levelled->first;
  if (!same_layers(levelled, key) || same_sound(levelled, key)) return false;
  // Whole seconds; a clock that went backwards holds on.
  return std::chrono::duration_cast<std::chrono::seconds>(now - *rebuild_at) < kHoldLimit;
}

void App::tick_auto_level(Instant now) {
  AutoLevel& al = auto_level;
  const bool any_on = std::find(on.begin(), on.end(), true) != on.end();
  // Note a new target: a sound whose layers differ from the levelled ones.
  if (al.enabled && any_on) {
    LevelKey key = level_key();
    const bool known =
        (al.levelled && same_layers(al.levelled->first, key)) || (al.next && same_layers(al.next->first, key));
    if (!known) al.next = std::pair{std::move(key), level_layers()};
  }
  // Take the result: one measurement at a time.
  if (al.measuring) {
    const bool ended = al.measuring->result.disconnected();
    auto result = al.measuring->result.try_recv();
    if (!result && !ended) return;
    LevelMeasuring done = std::move(*al.measuring);
    al.measuring.reset();
    if (!result || !*result) {
      // Silent: tried again once the sound has changed.
      al.failed = std::move(done.key);
    } else {
      auto& [bands, target] = **result;
      const LevelKey now_key = level_key();
      const int vt = autolevel::voice_type_of(done.layers);
      if (!al.levelled || !same_layers(al.levelled->first, now_key)) {
        if (same_layers(done.key, now_key)) {
          al.levelled = std::pair{std::move(done.key), std::make_shared<const sound::level::Rows>(std::move(bands))};
          al.target_layers = std::pair{std::move(done.layers), vt};
          al.next.reset();
        }
      } else if (same_sound(done.key, now_key)) {
        // Only a result for the sound as it still is corrects the Gain: a
        // knob turned on while it was measured (or turned back to where
        // the level was taken) leaves the result for a sound no longer
        // heard, so it is dropped and the sound of now is measured once it
        // has settled (none when it is the levelled sound again).
        if (target) {
          al.levelled->second = std::make_shared<const sound::level::Rows>(std::move(*target));
          if (al.target_layers) al.target_layers->second = vt;
        }
        const double c = orvane_core::ear::gain_to_match_exact(bands, *al.levelled->second);
        if (std::fabs(c) >= kSmallest) {
          for (const std::size_t s : level_slots()) {
            Params& sound = s == edited ? params : slots[s].sound;
            (void)sound.set("gain", std::min(12.0, std::max(-40.0, sound.get("gain") + c)));
            const bool building =
                std::any_of(builds.begin(), builds.end(), [&](const PendingBuild& b) { return b.slot == s; });
            // A build still to come picks the new gain up itself.
            if (!(s == edited && rebuild_at) && !building) push_gain(s);
          }
          status = fmt::format("Auto level: Gain {:+.1f} dB, the sound kept at its level.", c);
          al.last_gain = c;
        }
        al.levelled->first = level_key();
      }
    }
  }
  // Measure once the sound has settled.
  if (!auto_level_applies()) return;
  LevelKey key = level_key();
  if (!al.seen || !same_sound(al.seen->first, key)) al.seen = std::pair{key, now};
  if (now - al.seen->second < kSettle) return;
  // A failed sound is tried again once the sound to measure is another.
  const auto tried = [&](const LevelKey& k) {
    if (al.failed && !same_sound(*al.failed, k)) al.failed.reset();
    return al.failed.has_value();
  };
  if (al.levelled && same_layers(al.levelled->first, key)) {
    if (same_sound(al.levelled->first, key) || tried(key)) return;
    auto layers = level_layers();
    std::optional<std::vector<sound::LayerPreset>> prev;
    if (al.target_layers && !(!layers.empty() && autolevel::voice_type_of(layers) == al.target_layers->second))
      prev = al.target_layers->first;
    measure_level(std::move(key), std::move(layers), std::move(prev));
  } else if (al.next && !tried(al.next->first)) {
    measure_level(al.next->first, al.next->second, std::nullopt);
  }
}

}  // namespace orvane::live
