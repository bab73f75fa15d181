/*
 * Turns float stereo samples into the bytes a device takes and works out the gain applied on the
 * way. The format decides the frame size, the wording shown and the branch write_period takes, so
 * a new one must be handled in all three. The state kept between calls is the caller's Dither,
 * which the 16-bit branch alone advances.
 */
#include "player/wasapi.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace orvane::player::wasapi {

namespace {

// NaN is caught first because clamping lets it through and casting it to an integer is undefined.
// Infinities end at lo or hi.
std::int32_t to_int(double scaled, double lo, double hi) noexcept {
  if (std::isnan(scaled)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::round(scaled), lo, hi));
}

// These steps map zero to zero and no other value to it, so a generator needs a nonzero start and
// then never gets stuck.
std::uint32_t next(std::uint32_t x) noexcept {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

}  // namespace

std::string_view label(ExclusiveFormat format) noexcept {
  switch (format) {
    case ExclusiveFormat::Float32:
      return "32-bit float";
    case ExclusiveFormat::Pcm32:
      return "32 bits";
    case ExclusiveFormat::Pcm24In32:
    case ExclusiveFormat::Pcm24:
      return "24 bits";
    case ExclusiveFormat::Pcm16:
      break;
  }
  return "16 bits, dithered";
}

std::size_t frame_bytes(ExclusiveFormat format) noexcept {
  switch (format) {
    case ExclusiveFormat::Pcm24:
      return 6;
    case ExclusiveFormat::Pcm16:
      return 4;
    case ExclusiveFormat::Float32:
    case ExclusiveFormat::Pcm32:
    case ExclusiveFormat::Pcm24In32:
      break;
  }
  return 8;
}

// For example, 120 frames at 48000 Hz last 2.5 ms and are shown as 2.
std::string describe(std::string_view name, std::uint32_t buffer_frames, double rate, ExclusiveFormat format) {
  // Rounded to the nearest, a tie to the even one.
  const double ms = std::nearbyint(static_cast<double>(buffer_frames) * 1000.0 / rate);
  return fmt::format("{} (exclusive: {:.0f} ms at a time, {})", name, ms, label(format));
}

void write_period(ExclusiveFormat format, std::span<const float> scratch, float from, float to, Dither& dither,
                  std::byte* out) noexcept {
  const std::size_t frames = scratch.size() / 2;
  // The ramp ends one step short of `to`: four frames from 0 to 1 get 0, 0.25, 0.5 and 0.75, so a
  // next period starting at `to` goes on evenly. The minimum of 1 avoids dividing by zero.
  const float step = (to - from) / static_cast<float>(std::max<std::size_t>(frames, 1));
  for (std::size_t i = 0; i < scratch.size(); ++i) {
    const float g = from + static_cast<float>(i / 2) * step;
    const float v = g * scratch[i];
    switch (format) {
      case ExclusiveFormat::Float32:
        std::memcpy(out + 4 * i, &v, 4);
        break;
      case ExclusiveFormat::Pcm32: {
        // Float cannot hold 2147483647 exactly, double can: a sample of 1.0 scales to 2147483648
        // and is clamped to that limit.
        const std::int32_t s = to_int(static_cast<double>(v) * 2147483648.0, -2147483648.0, 2147483647.0);
        std::memcpy(out + 4 * i, &s, 4);
        break;
      }
      case ExclusiveFormat::Pcm24In32: {
        const std::int32_t s = to_int(static_cast<double>(v) * 8388608.0, -8388608.0, 8388607.0);
        std::memcpy(out + 4 * i, &s, 4);
        break;
      }
      case ExclusiveFormat::Pcm24: {
        const auto s = static_cast<std::uint32_t>(to_int(static_cast<double>(v) * 8388608.0, -8388608.0, 8388607.0));
        // The low byte goes first, and the unsigned copy keeps a negative value's bits: -1 is
        // written as FF FF FF.
        for (std::size_t b = 0; b < 3; ++b) out[3 * i + b] = static_cast<std::byte>((s >> (8 * b)) & 0xFF);
        break;
      }
      case ExclusiveFormat::Pcm16: {
        std::uint32_t& state = dither.state[i % 2];
        const std::uint32_t r1 = next(state), r2 = next(r1);
        state = r2;
        constexpr float kUnit = 1.0f / 4294967296.0f;
        // The difference of two even draws lies within one 16-bit step either way, small values
        // being likelier. A sample of 0.5 comes out between 16383 and 16385, and silence may
        // become -1 or 1.
        const float d = static_cast<float>(r1) * kUnit - static_cast<float>(r2) * kUnit;
        float s = std::round(v * 32768.0f + d);
        s = std::isnan(s) ? 0.0f : std::clamp(s, -32768.0f, 32767.0f);
        const auto w = static_cast<std::int16_t>(s);
        std::memcpy(out + 2 * i, &w, 2);
        break;
      }
    }
  }
}

float volume_gain(std::optional<bool> muted, std::optional<double> scalar, std::optional<double> db,
                  float held) noexcept {
  if (muted && *muted) return 0.0f;
  if (scalar && *scalar <= 0.0) return 0.0f;
  // Mute and a zero scalar are tested before this, so they silence the output even when the dB
  // reading failed.
  if (!db) return held;
  return std::min(std::pow(10.0f, static_cast<float>(*db) / 20.0f), 1.0f);
}

}  // namespace orvane::player::wasapi
