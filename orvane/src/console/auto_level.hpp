#pragma once
// Auto level: before a render, the Gain that keeps a sound changed by --set
// and --curve as loud as the preset it came from. Both the preset (with only
// the settings that set its level or room kept) and the changed sound play
// the level medley dry at 48000 Hz, as the window measures a sound, and the
// dB between them is what a loudness meter (BS.1770, LUFS) reads.
//
// The meter, not the ear model: the ear model's band sum counts every
// faint upper partial that a harder felt adds (a bright piano came out
// 8 dB "louder" by it where a meter read 1.7 LU), so its trim left the take
// far below the preset on the song itself. And the medley plays the sound
// with its own dynamics, as the render does (an 18-dB range laid over it
// moved the trim by another 1.6 dB).
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "sound/preset_json.hpp"
#include "sound/sound_args.hpp"

namespace orvane::console {

namespace level {

// The layers a measurement plays: a layered preset's, each adjusted by the
// options; for a single sound one layer of the sound's parameters with the
// settings a single-sound preset gets (slot 0, 0 dB, no delay, every
// channel, no octave shift, the band's room). The options' failure texts.
std::expected<std::vector<sound::LayerPreset>, std::string> sound_layers(const sound::SoundArgs& args);

}  // namespace level

// The key of a --set entry: the text before its first "=" (all of it
// without one), white space trimmed at both ends.
std::string_view set_key(std::string_view entry);

// Whether auto level leaves the entry's key alone: the key is one of the
// settings that choose a level, a tuning or a room rather than the sound
// itself, compared exactly (an alias such as `room` is not one of them).
bool auto_level_keeps(std::string_view entry);

// The preset the sound is held to: the options with only the kept --set
// entries, no curves and no gain offset (the variation stays).
sound::SoundArgs auto_level_reference(const sound::SoundArgs& sound);

// The trim a measured gain gives: the gain, or 0 when it is under 0.05 dB
// either way (too little to hear, and a render left as it was is worth more).
double auto_level_trim(double gain_db);

struct AutoLevel {
  double trim_db = 0.0;       // the gain offset the render gets
  double own_loudness = 0.0;  // the preset's own loudness on the medley, LUFS
};

// Measures the sound against its preset (seed 1, the sound's own dynamics,
// final quality, whatever the render's own). Fails with the options' texts, the
// measurement's, or "no sound to measure".
std::expected<AutoLevel, std::string> measure_auto_level(const sound::SoundArgs& sound);

// "auto level: Gain +1.23 dB (its own loudness -34.56 LUFS)".
std::string auto_level_line(const AutoLevel& level);

}  // namespace orvane::console
