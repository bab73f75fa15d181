#pragma once
// A video's sound track: the MIDI file played offline through the engine the
// user hears, fitted to the pictures' length, faded at the end, levelled to
// -14 LUFS for online listening and dithered to 16 bits, interleaved stereo
// at 48 kHz as the encoder takes it.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frame/engine.hpp"
#include "sound/touch.hpp"
#include "video/progress.hpp"

namespace orvane::video::make {

inline constexpr double kSoundRate = 48000.0;

// Given a sample rate, the engine that plays the song, or why there is none.
// Called once.
using EngineMaker = std::move_only_function<std::expected<orvane_core::EngineBox, std::string>(double rate)>;

struct Track {
  std::vector<std::int16_t> samples;  // left, right, ...: exactly round(L × 48000) frames
  std::string level_line;             // what the levelling did
};

// The sound of the MIDI file `midi` for pictures `length` seconds long. The
// touch curve shapes the file's velocities only when its `all` flag is on.
// Owns the first quarter of `progress`; stops with kCancelled once its
// cancel flag is set. Fails with the MIDI reader's or the engine maker's
// own text.
std::expected<Track, std::string> sound(std::span<const std::uint8_t> midi, EngineMaker engine,
                                        const std::optional<sound::Touch>& touch, double length, JobProgress& progress);

// The end faded out over its last 1.2 s (the whole take when shorter): the
// first faded sample keeps its value, the last keeps 1/m of it.
void fade_end(std::span<float> channel) noexcept;

// Both channels (of equal length) to interleaved 16-bit values with
// triangular dither from a fixed seed, so a track is the same every time.
std::vector<std::int16_t> dithered(std::span<const float> left, std::span<const float> right);

}  // namespace orvane::video::make
