/*
 * Builds three 16-tap Hann-windowed sinc filters for the points a quarter, half and three quarters
 * of the way between two samples. The result, in dB, is the largest magnitude among both channels'
 * samples and filter outputs.
 */
#pragma once
// The loudness tests' reference for the true peak: the interpolator written
// out plainly and run at every position, with no skip.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <vector>

namespace orvane_core::test_data {

inline double exhaustive_true_peak_db(const std::vector<float>& left, const std::vector<float>& right) {
  std::array<std::array<float, 16>, 3> taps{};
  for (int d = 0; d < 3; ++d)
    for (int j = 0; j < 16; ++j) {
      // The point lies between taps 7 and 8: d = 0 gives x = -0.25 and 0.75 there. As x is never
      // 0, the division holds.
      const double x = j - 7.0 - 0.25 * (d + 1);
      taps[d][j] = static_cast<float>(std::sin(std::numbers::pi * x) / (std::numbers::pi * x) * 0.5 *
                                      (1.0 + std::cos(std::numbers::pi * x / 8.0)));
    }
  const std::size_t n = std::min(left.size(), right.size());
  float peak = 0.0f;
  for (const auto* ch : {&left, &right}) {
    for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, std::abs((*ch)[i]));
    for (std::size_t i = 0; i + 16 <= n; ++i)
      for (const auto& t : taps) {
        float acc = 0.0f;
        for (int j = 0; j < 16; ++j) acc += (*ch)[i + j] * t[j];
        // With peak first, std::max keeps it when acc is not a number.
        peak = std::max(peak, std::abs(acc));
      }
  }
  return peak == 0.0f ? -std::numeric_limits<double>::infinity() : 20.0 * std::log10(static_cast<double>(peak));
}

}  // namespace orvane_core::test_data
