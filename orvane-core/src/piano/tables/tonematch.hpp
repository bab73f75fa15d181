#pragma once
// Tone match: corrections in dB that bring the model's notes towards
// recorded grands, per key and velocity layer: a curve over the partial's
// frequency ratio (partial frequency / fundamental) and an overall level.
// `ToneMatch::c5` (27 measured keys, with levels; ORVANE_TONE_MATCH) and
// `ToneMatch::even` (every key, the balance moved onto one smooth trend;
// ORVANE_TONE_EVEN) are embedded.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvane_core::piano::tonematch {

struct ToneMatch {
  std::vector<double> keys;                          // ascending
  std::vector<double> velocities;                    // ascending
  std::vector<double> ratios;                        // ascending
  std::vector<std::vector<std::vector<double>>> db;  // [key][velocity][ratio]
  std::vector<std::vector<double>> level;            // [key][velocity], or empty

  static std::expected<ToneMatch, std::string> parse(std::string_view text);

  // The correction curve of a key at velocity v: one value per ratio.
  static std::vector<double> curve(const ToneMatch& table, std::uint8_t key, double v);
  // A curve made by `curve` of the same table, at the frequency ratio r.
  static double at(const ToneMatch& table, const std::vector<double>& curve, double r) noexcept;

  static const ToneMatch* c5();
  static const ToneMatch* even();
};

// The level correction in dB of a key at velocity v (0 when the table has
// no levels).
double level(const ToneMatch& table, std::uint8_t key, double v) noexcept;

}  // namespace orvane_core::piano::tonematch
