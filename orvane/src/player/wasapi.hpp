#pragma once
// The exclusive output's formats and sample writing. The exclusive output
// takes the device for itself and writes its own sample format; ALSA serves
// it (a `hw:` device opened directly, no plug), so the formats are ALSA's:
// FLOAT_LE, S32_LE, S24_LE (the value in the low three bytes of a 32-bit
// word, sign-extended, not shifted), S24_3LE and S16_LE, tried in that order.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane::player::wasapi {

enum class ExclusiveFormat : std::uint8_t { Float32, Pcm32, Pcm24In32, Pcm24, Pcm16 };

inline constexpr std::array<ExclusiveFormat, 5> kFormats = {ExclusiveFormat::Float32, ExclusiveFormat::Pcm32,
                                                            ExclusiveFormat::Pcm24In32, ExclusiveFormat::Pcm24,
                                                            ExclusiveFormat::Pcm16};

std::string_view label(ExclusiveFormat format) noexcept;
// Bytes of one stereo frame on the device.
std::size_t frame_bytes(ExclusiveFormat format) noexcept;

// "{label} (exclusive: {ms} ms at a time, {format})".
std::string describe(std::string_view name, std::uint32_t buffer_frames, double rate, ExclusiveFormat format);

// The triangular dither's two generators, left and right, kept across
// re-openings.
struct Dither {
  std::array<std::uint32_t, 2> state = {0x9E3779B9u, 0x7F4A7C15u};
};

// Writes the stereo frames of `scratch` to `out` in `format`, the gain moving
// linearly from `from` at the first frame towards `to` across the period.
// `out` holds frame_bytes(format) x scratch.size() / 2 bytes.
void write_period(ExclusiveFormat format, std::span<const float> scratch, float from, float to, Dither& dither,
                  std::byte* out) noexcept;

// One round of the volume watcher: the gain from the control's readings,
// each of which may have failed (none), and what the gain cell holds. Muted
// or a scalar at 0 or below gives 0; without a dB reading the gain stays;
// else 10^(dB / 20) in f32, at most 1.
float volume_gain(std::optional<bool> muted, std::optional<double> scalar, std::optional<double> db,
                  float held) noexcept;

}  // namespace orvane::player::wasapi
