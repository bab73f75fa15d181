/*
 * Loads the envelope table and supplies the two steps that read it: `env_at` picks or blends one
 * band's envelope by velocity, and `level_at` evaluates that envelope in time. `render` chains
 * them, blending `env_at` results between neighbouring notes before calling `level_at` per frame.
 * `parse` does not compare layer or band counts with the velocities, so `env_at` checks its own
 * indices.
 */
#include "piano/tables/residual.hpp"

#include <algorithm>

#include "base/strict_json.hpp"
#include "embed/piano_residual.hpp"
#include "piano/tables/loader.hpp"

namespace orvane_core::piano::residual {

namespace js = orvane_core::json;

std::expected<Residual, std::string> Residual::parse(std::string_view text) {
  // Edges are read into a vector because their count is known only after reading; the fixed array
  // is filled once 25 is confirmed, or the copy could overrun it.
  struct Text {
    std::vector<double> edges;
    Residual table;
  };
  auto read = js::read_json_text<Text>(text, [](const js::Value& v) {
    js::Record rec(v, {"band_edges_hz", "velocities", "notes"}, 3, "residual table");
    Text t;
    t.edges = js::numbers(rec.at(0));
    t.table.velocities = js::numbers(rec.at(1));
    for (const auto& [key, layers] : js::object(rec.at(2))) {
      auto out =
          js::layered_cells<Envelope>(layers, 4, "residual table: an envelope is not four numbers", [](const auto& c) {
            return Envelope{c[0], c[1], c[2], c[3]};
          });
      // A key that is not a note number is skipped without an error, though its cells have already
      // been read. If no key qualifies, the empty-notes check below rejects the table.
      if (const auto number = js::key_number(key)) t.table.notes.emplace_back(*number, std::move(out));
    }
    return t;
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (read->edges.size() != 25 || read->table.notes.empty())
    return std::unexpected(std::string("residual table: 25 band edges and at least one note expected"));
  std::copy(read->edges.begin(), read->edges.end(), read->table.band_edges_hz.begin());
  auto& notes = read->table.notes;
  // `render` scans the notes upwards to find the neighbours of a note, so they must be in
  // ascending order.
  std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return std::move(read->table);
}

std::optional<Envelope> Residual::env_at(const Layers& layers, std::span<const double> velocities, double velocity,
                                         std::size_t band) noexcept {
  // An index outside the data reads as an empty cell, the same as a null measurement.
  auto cell = [&](std::size_t layer) -> std::optional<Envelope> {
    if (layer >= layers.size() || band >= layers[layer].size()) return std::nullopt;
    return layers[layer][band];
  };
  const std::size_t n = velocities.size();
  const std::size_t g = piano::tables::position(velocity, velocities);
  if (g == 0) return cell(0);
  if (g == n) return cell(n - 1);
  const auto lo = cell(g - 1), hi = cell(g);
  if (lo && hi) {
    const double t = (velocity - velocities[g - 1]) / (velocities[g] - velocities[g - 1]);
    return Envelope{lo->peak_db + (hi->peak_db - lo->peak_db) * t, lo->peak_time + (hi->peak_time - lo->peak_time) * t,
                    lo->early_slope + (hi->early_slope - lo->early_slope) * t,
                    lo->late_slope + (hi->late_slope - lo->late_slope) * t};
  }
  // With one side missing the other is used whole, without fading by velocity; with both missing
  // the result is empty.
  return lo ? lo : hi;
}

// The level climbs 30 dB in a straight line up to the peak, and the late slope starts where the
// early one ends, so there is no jump. With a peak of -20 dB at 0.02 s and slopes of -100 and -20,
// t = 0.01 gives -35, t = 0.12 gives -30 and t = 0.62 gives -40.
double level_at(const Envelope& env, double t) noexcept {
  if (t < env.peak_time) return env.peak_db + (1.0 - t / std::max(env.peak_time, 0.0001)) * -30.0;
  if (t < env.peak_time + 0.1) return env.peak_db + env.early_slope * (t - env.peak_time);
  return env.peak_db + 0.1 * env.early_slope + env.late_slope * (t - env.peak_time - 0.1);
}

const Residual* Residual::c5() {
  // The residual has no override: its embedded text is always the source.
  static const auto& slot = piano::tables::immortal(
      piano::tables::load<Residual>(nullptr, orvane_embedded::piano_residual(), &Residual::parse));
  return piano::tables::get(slot);
}

}  // namespace orvane_core::piano::residual
