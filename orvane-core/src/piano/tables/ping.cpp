/*
 * Turns JSON text into a table of optional level and ring-time cells, then blends the cells around
 * a requested note and velocity into bands. `parse` is the gate for `at`, which indexes layers,
 * bands and velocities without bounds checks, so a table built another way must meet the same
 * shape rules. `c5` holds one table per process, loaded through `parse`.
 */
#include "piano/tables/ping.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/strict_json.hpp"
#include "embed/piano_ping.hpp"
#include "piano/tables/loader.hpp"

namespace orvane_core::piano::ping {

namespace js = orvane_core::json;

namespace {
// Notes stay under their text keys until the shape and key checks have run, so an error can quote
// the key as written.
struct Text {
  Ping table;
  std::vector<std::pair<std::string, Layers>> notes;
};
}  // namespace

std::expected<Ping, std::string> Ping::parse(std::string_view text) {
  auto read = js::read_json_text<Text>(text, [](const js::Value& v) {
    js::Record rec(v, {"velocities", "bands", "notes"}, 3, "ping table");
    Text t;
    t.table.velocities = js::numbers(rec.at(0));
    for (const auto& band : js::array(rec.at(1))) {
      const auto edges = js::numbers(band);
      if (edges.size() != 2) js::fail("ping table: a band is not two numbers");
      t.table.bands.push_back({edges[0], edges[1]});
    }
    for (const auto& [key, layers] : js::object(rec.at(2))) {
      t.notes.emplace_back(
          key, js::layered_cells<Cell>(layers, 2, "ping table: a cell is not two numbers", [](const auto& c) {
            return Cell{c[0], c[1]};
          }));
    }
    return t;
  });
  if (!read) return std::unexpected(std::move(read.error()));
  Text& t = *read;
  // Checking in text order, where "100" comes before "21", makes the first bad key reported
  // independent of the order the reader yields.
  std::stable_sort(t.notes.begin(), t.notes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::size_t nv = t.table.velocities.size(), nb = t.table.bands.size();
  for (auto& [key, layers] : t.notes) {
    bool ok = layers.size() == nv;
    for (const auto& layer : layers) ok = ok && layer.size() == nb;
    if (!ok) return std::unexpected(fmt::format("ping table: key {} does not have {} layers of {} bands", key, nv, nb));
    const auto number = js::key_number(key);
    if (!number) return std::unexpected(fmt::format("ping table: key {} is not a whole number from 0 to 255", key));
    t.table.notes.emplace_back(*number, std::move(layers));
  }
  // The binary search in `at` needs numeric order, which the text sort above does not give.
  std::stable_sort(t.table.notes.begin(), t.table.notes.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (t.table.notes.empty()) return std::unexpected(std::string("ping table: no notes"));
  // A table without layers could never be looked up.
  if (t.table.velocities.empty()) return std::unexpected(std::string("ping table: no velocities"));
  return std::move(t.table);
}

std::vector<PingBand> Ping::at(const Ping& table, std::uint8_t note, double velocity) {
  const auto& notes = table.notes;
  const std::size_t count = notes.size();
  const std::size_t e = static_cast<std::size_t>(
      std::upper_bound(notes.begin(), notes.end(), note, [](std::uint8_t n, const auto& x) { return n < x.first; }) -
      notes.begin());
  const Layers* lower;
  const Layers* upper;
  double fn = 0.0;
  // Here notes[e - 1].first <= note < notes[e].first, so the divisor is at least 1. Note 62
  // between 60 and 64 gives fn = 0.5; outside the measured range the end note is used alone.
  if (e > 0 && e < count) {
    lower = &notes[e - 1].second;
    upper = &notes[e].second;
    fn = static_cast<double>(note - notes[e - 1].first) / static_cast<double>(notes[e].first - notes[e - 1].first);
  } else {
    lower = upper = e == 0 ? &notes.front().second : &notes.back().second;
  }
  const auto& vel = table.velocities;
  const std::size_t nv = vel.size();
  const std::size_t g = piano::tables::position(velocity, vel);
  std::size_t h = 0;
  double fv = 0.0;
  if (g == 0) {
    h = 0;
  } else if (g == nv) {
    h = nv - 1;
  } else {
    h = g - 1;
    fv = (velocity - vel[g - 1]) / (vel[g] - vel[g - 1]);
  }
  // With a single layer, or at the last one, p equals h; fv is 0 there, so p adds nothing.
  const std::size_t p = std::min(h + 1, nv - 1);
  std::vector<PingBand> out;
  for (std::size_t b = 0; b < table.bands.size(); ++b) {
    double power = 0.0, s = 0.0;
    // Levels are summed as power and ring times averaged as logarithms weighted by that power:
    // equal powers at 1 s and 4 s give 2 s. An empty cell adds nothing and its weight is not
    // shared out, so the band gets quieter towards it. The 0.001 floor keeps the logarithm finite.
    auto corner = [&](const Layers& layers, std::size_t layer, double weight) {
      if (!(weight > 0.0)) return;
      const auto& cell = layers[layer][b];
      if (!cell) return;
      const double a = weight * std::pow(10.0, cell->level_db / 10.0);
      power += a;
      s += a * std::log(std::max(cell->t60, 0.001));
    };
    corner(*lower, h, (1.0 - fn) * (1.0 - fv));
    corner(*lower, p, (1.0 - fn) * fv);
    corner(*upper, h, fn * (1.0 - fv));
    corner(*upper, p, fn * fv);
    // The threshold also protects the division by power, and the result may hold fewer bands than
    // the table.
    if (power > 1e-12) out.push_back({table.bands[b][0], table.bands[b][1], power, std::exp(s / power)});
  }
  return out;
}

const Ping* Ping::c5() {
  static const auto& slot =
      piano::tables::immortal(piano::tables::load<Ping>("ORVANE_PING", orvane_embedded::piano_ping(), &Ping::parse));
  return piano::tables::get(slot);
}

}  // namespace orvane_core::piano::ping
