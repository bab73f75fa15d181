#pragma once
// Per-key, per-velocity measured tables of one number each: the strike
// table (and its evened form), the regulation table and the top-level table.
// Built once per process from embedded JSON texts, each replaceable through
// an environment variable (ORVANE_STRIKE, ORVANE_REGULATION,
// ORVANE_TOP_LEVEL); an absent table reads as 0 for note building.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvane_core::piano::regulate {

struct Regulation {
  std::vector<double> velocities;       // MIDI velocities of the measured layers, rising
  std::vector<std::vector<double>> db;  // 88 rows (MIDI note 21 + i), one value per velocity

  // Reads the JSON form {"velocities": [...], "db": [[...] x 88]}; the error
  // names the reader's line and column, or the acceptance rule.
  static std::expected<Regulation, std::string> parse(std::string_view text);

  // The strike table smoothed across keys: a seven-key median per velocity
  // column, then a three-key mean.
  static Regulation evened(const Regulation& table);

  // Built at first use; nullptr when the table is absent.
  static const Regulation* strike();
  static const Regulation* strike_evened();
  static const Regulation* built_in();
  static const Regulation* top_level();
};

// The value at a MIDI note (clamped to 21..108) and velocity, interpolated
// between the layers around it, held at the first and last layers.
double db(const Regulation& table, std::uint8_t note, double velocity) noexcept;

}  // namespace orvane_core::piano::regulate
