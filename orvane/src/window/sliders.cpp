/*
 * Works out slider, equaliser and velocity values from plain numbers, without drawing or keeping
 * state. EqGraph derives its geometry once, and its methods then convert between points, bands and
 * decibels. Comparisons are written negated, as in !(a > b), so that NaN takes the fallback too.
 */
#include "window/sliders.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

namespace orvane::window {

double track_fraction(double u, double minimum, double maximum) {
  if (!(maximum > minimum)) return 0.0;
  // Halved first (exactly), so that ends of opposite sign near the largest
  // numbers do not overflow into inf / inf.
  const double t = (0.5 * u - 0.5 * minimum) / (0.5 * maximum - 0.5 * minimum);
  if (!(t >= 0.0)) return 0.0;  // below, or not a number
  return std::min(t, 1.0);
}

// A panel from (0, 0) to (448, 278) with 8 bands gives bands 50 wide, the middle at 128 and d =
// 100. Then x = 190 is band 3 and y = 78 is +6 dB.
EqGraph::EqGraph(const Rect& panel, std::size_t bands)
    : g{panel.left + 34.0f, panel.top + 28.0f, panel.right - 14.0f, panel.bottom - 50.0f}, n(bands) {
  bw = n > 0 ? g.width() / static_cast<float>(n) : 0.0f;
  mid = (g.top + g.bottom) * 0.5f;
  d = g.height() * 0.5f;
}

bool EqGraph::live() const { return n > 0 && d > 0.0f && bw > 0.0f; }

std::size_t EqGraph::band_at(float x) const {
  if (n == 0 || !(bw > 0.0f)) return 0;
  const float b = std::floor((x - g.left) / bw);
  if (!(b >= 0.0f)) return 0;
  // Capped before the cast, because converting a float too large for size_t is undefined.
  return std::min(static_cast<std::size_t>(std::min(b, 1e6f)), n - 1);
}

std::optional<double> EqGraph::db_at(float y) const {
  if (!(d > 0.0f) || std::isnan(y)) return std::nullopt;
  return std::clamp(static_cast<double>((mid - y) / d), -1.0, 1.0) * 12.0;
}

float EqGraph::y_of(double db) const { return mid - static_cast<float>(db / 12.0) * d; }

std::string_view eq_frequency(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kBands = {{
      {"eq_63", "63 Hz"},
      {"eq_125", "125 Hz"},
      {"eq_250", "250 Hz"},
      {"eq_500", "500 Hz"},
      {"eq_1k", "1 kHz"},
      {"eq_2k", "2 kHz"},
      {"eq_4k", "4 kHz"},
      {"eq_8k", "8 kHz"},
  }};
  for (const auto& [band, said] : kBands)
    if (band == name) return said;
  return name.starts_with("eq_") ? name.substr(3) : name;
}

std::string eq_readout(std::string_view name, double db) {
  // A band at -0 reads +0.0 as the grid's middle line does.
  return fmt::format("{}  {:+.1f} dB", eq_frequency(name), db + 0.0);
}

// Halfway up the square gives 0.5 × 126 + 1 = 64. A point above it is held to 127, and one below
// it to 1.
std::uint8_t handle_velocity(float y, float bottom, float side) {
  if (!(side > 0.0f)) return 1;
  const double v = std::round(static_cast<double>((bottom - y) / side) * 126.0 + 1.0);
  if (!(v >= 1.0)) return 1;
  return static_cast<std::uint8_t>(std::min(v, 127.0));
}

}  // namespace orvane::window
