#pragma once
// Ping: the level and ring time of extra energy in a few high frequency bands
// per measured note and velocity, turned by `Ping::at` into bands for any
// note. Embedded, with the override ORVANE_PING.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane_core::piano::ping {

struct Cell {
  double level_db = 0.0;  // power level, 10^(dB/10)
  double t60 = 0.0;       // seconds to fall by 60 dB
};

using Layers = std::vector<std::vector<std::optional<Cell>>>;  // [layer][band]

struct PingBand {
  double low = 0.0;    // Hz
  double high = 0.0;   // Hz
  double power = 0.0;  // linear power
  double t60 = 0.0;    // seconds
};

struct Ping {
  std::vector<double> velocities;                      // rising, at least one
  std::vector<std::array<double, 2>> bands;            // (low, high) in Hz
  std::vector<std::pair<std::uint8_t, Layers>> notes;  // sorted by note, at least one

  static std::expected<Ping, std::string> parse(std::string_view text);
  // The bands that carry power at a note and velocity, in the order of `bands`.
  static std::vector<PingBand> at(const Ping& table, std::uint8_t note, double velocity);
  static const Ping* c5();
};

}  // namespace orvane_core::piano::ping
