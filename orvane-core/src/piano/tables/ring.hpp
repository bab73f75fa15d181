#pragma once
// Ring tables: how the first partials of a struck key ring on.
// `RingTable` gives per key and velocity the late decay (dB per second) of
// the first twelve partials and the after-sound level; `RingTone` a level
// offset per key and partial. Embedded, with overrides ORVANE_RING,
// ORVANE_RING_B and ORVANE_RING_TONE.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane_core::piano::ring {

struct RingTable {
  std::vector<double> velocities;                                     // rising
  std::vector<std::vector<std::vector<std::optional<double>>>> late;  // [note-21][layer][partial-1], dB/s
  std::vector<std::vector<double>> after;                             // [note-21][layer], dB

  static std::expected<RingTable, std::string> parse(std::string_view text);

  // Late decay of partial k (from 1) as an amplitude rate in 1/s (positive).
  static std::optional<double> sigma(const RingTable& table, std::uint8_t note, double velocity, unsigned k) noexcept;
  // The after-sound level in dB; 0 where the table has nothing.
  static double after_db(const RingTable& table, std::uint8_t note, double velocity) noexcept;

  static const RingTable* grands();
  static const RingTable* grands_b();
};

struct RingTone {
  std::vector<std::vector<double>> partials;  // [note-21][partial-1], dB

  static std::expected<RingTone, std::string> parse(std::string_view text);
  static const RingTone* table();
};

}  // namespace orvane_core::piano::ring
