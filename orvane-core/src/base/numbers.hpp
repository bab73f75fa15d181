#pragma once
// Small numeric helpers every subsystem uses: pi in the two precisions the
// engines compute in, and the clamps of the voices' f32 control values.
#include <algorithm>
#include <numbers>

namespace orvane_core {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kTwoPi = 2.0 * std::numbers::pi;
inline constexpr float kPiF = std::numbers::pi_v<float>;
inline constexpr float kTwoPiF = 2.0f * std::numbers::pi_v<float>;

// x kept to [lo, hi] as max then min: a NaN stays NaN (the callers' filters
// rely on that), and lo above hi gives hi rather than std::clamp's undefined
// behaviour.
constexpr float clampf(float x, float lo, float hi) noexcept { return std::min(std::max(x, lo), hi); }

// clamp(x, lo, hi), except that an empty range (lo > hi, which a very high
// pitch gives the return time) yields hi instead of being undefined.
constexpr float clamp_prefer_upper(float x, float lo, float hi) noexcept {
  if (lo > hi) return hi;
  return x < lo ? lo : (x > hi ? hi : x);
}

}  // namespace orvane_core
