/*
 * Parses tables of 88 rows by velocity, smooths one of them across keys, and interpolates a single
 * value from a table. The accessors each keep their own lazily built table for the life of the
 * process, and `strike_evened` derives its table from the one `strike` returns. `db` reads rows
 * without bounds checks, relying on the shape that `parse` enforces and `evened` preserves.
 */
#include "piano/tables/regulate.hpp"

#include <algorithm>

#include "base/strict_json.hpp"
#include "embed/piano_regulation.hpp"
#include "embed/piano_strike.hpp"
#include "embed/piano_top_level.hpp"
#include "frame/keys.hpp"
#include "piano/tables/loader.hpp"

namespace orvane_core::piano::regulate {

namespace js = orvane_core::json;

std::expected<Regulation, std::string> Regulation::parse(std::string_view text) {
  auto read = js::read_json_text<Regulation>(text, [](const js::Value& v) {
    js::Record rec(v, {"velocities", "db"}, 2, "regulation table");
    Regulation r;
    r.velocities = js::numbers(rec.at(0));
    for (const auto& row : js::array(rec.at(1))) r.db.push_back(js::numbers(row));
    return r;
  });
  if (!read) return read;
  // At least one velocity and full-width rows are what let `db` call front() and back() and index
  // any layer unchecked.
  bool ok = !read->velocities.empty() && read->db.size() == kKeys;
  for (const auto& row : read->db) ok = ok && row.size() == read->velocities.size();
  if (!ok) return std::unexpected(std::string("regulation table: 88 keys of one value per velocity expected"));
  return read;
}

// The median pass removes single-key outliers and the mean pass then softens the steps it leaves.
// Velocity columns never mix. Medians go to their own array because both passes need unmodified
// neighbours.
Regulation Regulation::evened(const Regulation& table) {
  const std::size_t rows = table.db.size();
  const std::size_t cols = table.velocities.size();
  std::vector<std::vector<double>> median(rows, std::vector<double>(cols));
  std::vector<double> window;
  for (std::size_t j = 0; j < cols; ++j) {
    for (std::size_t i = 0; i < rows; ++i) {
      // The window shrinks at the keyboard's ends: row 0 sees rows 0 to 3, row 1 sees 0 to 4.
      const std::size_t from = i >= 3 ? i - 3 : 0;
      const std::size_t to = std::min(i + 3, rows - 1);
      window.clear();
      for (std::size_t r = from; r <= to; ++r) window.push_back(table.db[r][j]);
      std::sort(window.begin(), window.end());
      // Seven values 1, 2, 9, 3, 2, 1, 2 sort to 1, 1, 2, 2, 2, 3, 9 and index 3 gives 2, dropping
      // the 9. With an even count this takes the upper of the two middle values.
      median[i][j] = window[window.size() / 2];
    }
  }
  Regulation out;
  out.velocities = table.velocities;
  out.db.assign(rows, std::vector<double>(cols));
  for (std::size_t i = 0; i < rows; ++i) {
    // An end row stands in for its missing neighbour, so row 0 becomes (2 x median[0] + median[1])
    // / 3.
    const std::size_t below = i > 0 ? i - 1 : 0;
    const std::size_t above = std::min(i + 1, rows - 1);
    for (std::size_t j = 0; j < cols; ++j) out.db[i][j] = (median[below][j] + median[i][j] + median[above][j]) / 3.0;
  }
  return out;
}

const Regulation* Regulation::strike() {
  static const auto& slot = piano::tables::immortal(
      piano::tables::load<Regulation>("ORVANE_STRIKE", orvane_embedded::piano_strike(), &Regulation::parse));
  return piano::tables::get(slot);
}

const Regulation* Regulation::strike_evened() {
  // The lambda runs once, inside the static's initialisation. An absent strike table makes this
  // one absent too, and an ORVANE_STRIKE override reaches both.
  static const auto& slot = piano::tables::immortal([]() -> std::optional<Regulation> {
    const Regulation* source = strike();
    if (source == nullptr) return std::nullopt;
    return evened(*source);
  }());
  return piano::tables::get(slot);
}

const Regulation* Regulation::built_in() {
  static const auto& slot = piano::tables::immortal(
      piano::tables::load<Regulation>("ORVANE_REGULATION", orvane_embedded::piano_regulation(), &Regulation::parse));
  return piano::tables::get(slot);
}

const Regulation* Regulation::top_level() {
  static const auto& slot = piano::tables::immortal(
      piano::tables::load<Regulation>("ORVANE_TOP_LEVEL", orvane_embedded::piano_top_level(), &Regulation::parse));
  return piano::tables::get(slot);
}

// Note 60 reads row 39; note 10 is clamped to 21 and reads row 0. The two early returns must come
// before the interpolation, since g - 1 would wrap at 0 and vel[g] would run past the end.
// Velocity 50 between layers 40 and 60 gives f = 0.5.
double db(const Regulation& table, std::uint8_t note, double velocity) noexcept {
  const unsigned n = std::clamp<unsigned>(note, 21, 108);
  const auto& row = table.db[n - 21];
  const auto& vel = table.velocities;
  const std::size_t g = piano::tables::position(velocity, vel);
  if (g == 0) return row.front();
  if (g == vel.size()) return row.back();
  const double a = vel[g - 1], b = vel[g];
  const double f = (velocity - a) / (b - a);
  return (1.0 - f) * row[g - 1] + f * row[g];
}

}  // namespace orvane_core::piano::regulate
