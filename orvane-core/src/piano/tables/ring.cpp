/*
 * Parses two kinds of per-key table and answers decay and level queries on the first kind. `parse`
 * fixes the key count of `late` but not the length of its layers or of `after`, so `sigma` and
 * `after_db` test each index before reading. Both choose layers by velocity, `sigma` through
 * `layers_at`. The accessors keep separate tables, each loaded once at first use with its own
 * override variable.
 */
#include "piano/tables/ring.hpp"

#include <algorithm>

#include "base/strict_json.hpp"
#include "embed/piano_ring.hpp"
#include "embed/piano_ring_b.hpp"
#include "embed/piano_ring_tone.hpp"
#include "frame/keys.hpp"
#include "piano/tables/loader.hpp"

namespace orvane_core::piano::ring {

namespace js = orvane_core::json;

std::expected<RingTable, std::string> RingTable::parse(std::string_view text) {
  auto read = js::read_json_text<RingTable>(text, [](const js::Value& v) {
    js::Record rec(v, {"velocities", "late", "after"}, 3, "ring table");
    RingTable t;
    t.velocities = js::numbers(rec.at(0));
    for (const auto& key : js::array(rec.at(1))) {
      // The reference stays valid because `late` grows again only on the next pass of the outer
      // loop.
      auto& layers = t.late.emplace_back();
      for (const auto& layer : js::array(key)) layers.push_back(js::numbers_or_null(layer));
    }
    for (const auto& row : js::array(rec.at(2))) t.after.push_back(js::numbers(row));
    return t;
  });
  if (!read) return read;
  if (read->late.size() != kKeys || read->velocities.empty())
    return std::unexpected(std::string("ring table: 88 keys and at least one velocity expected"));
  return read;
}

namespace {
// The layers in use at a velocity: one (t = 0, lo = hi) or two.
struct Layers {
  std::size_t lo = 0;
  std::size_t hi = 0;
  bool two = false;
  double t = 0.0;
};
// Below the first layer the default, layer 0 alone, is returned; at the top it is layer n - 1
// alone. Otherwise velocity 70 between layers 60 and 100 gives t = 0.25.
Layers layers_at(const std::vector<double>& velocities, double velocity) noexcept {
  const std::size_t n = velocities.size();
  const std::size_t g = piano::tables::position(velocity, velocities);
  Layers l;
  if (g == 0) return l;
  if (g == n) {
    l.lo = l.hi = n - 1;
    return l;
  }
  l.lo = g - 1;
  l.hi = g;
  l.two = true;
  l.t = (velocity - velocities[g - 1]) / (velocities[g] - velocities[g - 1]);
  return l;
}
}  // namespace

std::optional<double> RingTable::sigma(const RingTable& table, std::uint8_t note, double velocity,
                                       unsigned k) noexcept {
  if (note < 21 || note > 108 || k == 0) return std::nullopt;
  const auto& row = table.late[note - 21];
  auto entry = [&](std::size_t layer) -> std::optional<double> {
    if (layer >= row.size() || k - 1 >= row[layer].size()) return std::nullopt;
    return row[layer][k - 1];
  };
  const Layers l = layers_at(table.velocities, velocity);
  std::optional<double> value;
  if (!l.two) {
    value = entry(l.lo);
  } else {
    // Interpolation needs both layers; if one is null or out of range the other is taken
    // unchanged.
    const auto lo = entry(l.lo), hi = entry(l.hi);
    if (lo && hi)
      value = *lo + (*hi - *lo) * l.t;
    else
      value = lo ? lo : hi;
  }
  if (!value) return std::nullopt;
  // A flat or rising measurement still decays, slowly.
  return std::min(*value, -0.01) / -8.685889638065035;
}

// Unlike `sigma`, missing data reads as 0 here, so a caller cannot tell it from a measured 0. The
// lower note bound is tested first because note - 21 would turn into a huge index when cast.
double RingTable::after_db(const RingTable& table, std::uint8_t note, double velocity) noexcept {
  if (note < 21 || static_cast<std::size_t>(note - 21) >= table.after.size()) return 0.0;
  const auto& row = table.after[note - 21];
  const std::size_t n = table.velocities.size();
  const std::size_t g = piano::tables::position(velocity, table.velocities);
  if (g == 0) return row.empty() ? 0.0 : row.front();
  if (g == n) return n - 1 < row.size() ? row[n - 1] : 0.0;
  // A row can be shorter than the velocity list. With three velocities and a row of two values, g
  // = 2 finds only the lower layer and returns row[1] as it is, while g = 3 returns 0.
  const bool has_lo = g - 1 < row.size(), has_hi = g < row.size();
  if (has_lo && has_hi) {
    const double t = (velocity - table.velocities[g - 1]) / (table.velocities[g] - table.velocities[g - 1]);
    return row[g - 1] + (row[g] - row[g - 1]) * t;
  }
  if (has_lo) return row[g - 1];
  return 0.0;  // the row is shorter than g: neither layer is there
}

const RingTable* RingTable::grands() {
  static const auto& slot = piano::tables::immortal(
      piano::tables::load<RingTable>("ORVANE_RING", orvane_embedded::piano_ring(), &RingTable::parse));
  return piano::tables::get(slot);
}

// Has its own static slot and variable, so overriding ORVANE_RING leaves this table untouched.
const RingTable* RingTable::grands_b() {
  static const auto& slot = piano::tables::immortal(
      piano::tables::load<RingTable>("ORVANE_RING_B", orvane_embedded::piano_ring_b(), &RingTable::parse));
  return piano::tables::get(slot);
}

// Only the number of rows is enforced; their lengths may differ or be zero, so code reading
// `partials` must check a row's size first.
std::expected<RingTone, std::string> RingTone::parse(std::string_view text) {
  auto read = js::read_json_text<RingTone>(text, [](const js::Value& v) {
    js::Record rec(v, {"partials"}, 1, "ring tone table");
    RingTone t;
    for (const auto& row : js::array(rec.at(0))) t.partials.push_back(js::numbers(row));
    return t;
  });
  if (!read) return read;
  if (read->partials.size() != kKeys) return std::unexpected(std::string("ring tone table: 88 keys expected"));
  return read;
}

const RingTone* RingTone::table() {
  static const auto& slot = piano::tables::immortal(
      piano::tables::load<RingTone>("ORVANE_RING_TONE", orvane_embedded::piano_ring_tone(), &RingTone::parse));
  return piano::tables::get(slot);
}

}  // namespace orvane_core::piano::ring
