/*
 * Reads tone match tables from JSON and answers look-ups by blending linearly over the
 * neighbouring keys and velocity layers. `parse` checks that the nested lists agree in size,
 * because the look-ups index them without further tests. `curve` does the key and velocity part
 * for a whole list of ratios, and `at` then reads that list for single partials; `level` works on
 * its own. The two embedded tables are built at first use.
 */
#include "piano/tables/tonematch.hpp"

#include <cmath>

#include "base/strict_json.hpp"
#include "embed/piano_tone_even.hpp"
#include "embed/piano_tone_match.hpp"
#include "piano/tables/loader.hpp"

namespace orvane_core::piano::tonematch {

namespace js = orvane_core::json;

std::expected<ToneMatch, std::string> ToneMatch::parse(std::string_view text) {
  auto read = js::read_json_text<ToneMatch>(text, [](const js::Value& v) {
    js::Record rec(v, {"keys", "velocities", "ratios", "db", "level"}, 4, "tone match table",
                   js::Form::object_or_array);
    ToneMatch t;
    t.keys = js::numbers(rec.at(0));
    t.velocities = js::numbers(rec.at(1));
    t.ratios = js::numbers(rec.at(2));
    for (const auto& key : js::array(rec.at(3))) {
      auto& rows = t.db.emplace_back();
      for (const auto& row : js::array(key)) rows.push_back(js::numbers(row));
    }
    if (const auto* lv = rec.get(4)) {
      for (const auto& row : js::array(*lv)) t.level.push_back(js::numbers(row));
    }
    return t;
  });
  if (!read) return read;
  const auto& t = *read;
  // With 2 keys, 3 velocities and 5 ratios, `db` must hold 2 lists of 3 rows of 5 numbers; one
  // short row refuses the whole table.
  bool ok = !t.keys.empty() && !t.velocities.empty() && !t.ratios.empty() && t.db.size() == t.keys.size();
  for (const auto& rows : t.db) {
    ok = ok && rows.size() == t.velocities.size();
    for (const auto& row : rows) ok = ok && row.size() == t.ratios.size();
  }
  // A missing and an empty `level` list count as the same: both pass, and the function `level`
  // then answers 0.
  if (!t.level.empty()) {
    ok = ok && t.level.size() == t.keys.size();
    for (const auto& row : t.level) ok = ok && row.size() == t.velocities.size();
  }
  if (!ok) return std::unexpected(std::string("tone match table: empty or inconsistent"));
  return read;
}

double level(const ToneMatch& table, std::uint8_t key, double v) noexcept {
  if (table.level.empty()) return 0.0;
  const auto k = piano::tables::bracket(static_cast<double>(key), table.keys);
  const auto w = piano::tables::bracket(v, table.velocities);
  const auto& lo = table.level[k.lo];
  const auto& hi = table.level[k.hi];
  // Velocity first, then key: at w.t = 0.25 values of 2 and 6 dB give 3, and with 5 dB on the
  // upper key and k.t = 0.5 the result is 4.
  const double a = (1.0 - w.t) * lo[w.lo] + w.t * lo[w.hi];
  const double b = (1.0 - w.t) * hi[w.lo] + w.t * hi[w.hi];
  return (1.0 - k.t) * a + k.t * b;
}

std::vector<double> ToneMatch::curve(const ToneMatch& table, std::uint8_t key, double v) {
  const auto k = piano::tables::bracket(static_cast<double>(key), table.keys);
  const auto w = piano::tables::bracket(v, table.velocities);
  const auto& lo = table.db[k.lo];
  const auto& hi = table.db[k.hi];
  std::vector<double> out(table.ratios.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double a = (1.0 - w.t) * lo[w.lo][i] + w.t * lo[w.hi][i];
    const double b = (1.0 - w.t) * hi[w.lo][i] + w.t * hi[w.hi][i];
    out[i] = (1.0 - k.t) * a + k.t * b;
  }
  return out;
}

double ToneMatch::at(const ToneMatch& table, const std::vector<double>& curve, double r) noexcept {
  const auto& ratios = table.ratios;
  const std::size_t n = ratios.size();
  const std::size_t g = piano::tables::position(r, ratios);
  if (n == 0 || g == 0) return curve.front();
  if (g == n) return curve.back();
  // The position between two ratios is logarithmic: r = 4 between 2 and 8 gives t = 0.5. The index
  // found in `ratios` is used on `curve` as it is, so both must come from one table.
  const double t = std::log(r / ratios[g - 1]) / std::log(ratios[g] / ratios[g - 1]);
  return (1.0 - t) * curve[g - 1] + t * curve[g];
}

const ToneMatch* ToneMatch::c5() {
  static const auto& slot = piano::tables::immortal(
      piano::tables::load<ToneMatch>("ORVANE_TONE_MATCH", orvane_embedded::piano_tone_match(), &ToneMatch::parse));
  return piano::tables::get(slot);
}

const ToneMatch* ToneMatch::even() {
  static const auto& slot = piano::tables::immortal(
      piano::tables::load<ToneMatch>("ORVANE_TONE_EVEN", orvane_embedded::piano_tone_even(), &ToneMatch::parse));
  return piano::tables::get(slot);
}

}  // namespace orvane_core::piano::tonematch
