/*
 * Reads a level off a key's row of five figures by straight lines between the columns, turns its
 * gap from a note's own level into a bounded gain, and smooths or stores the whole table.
 * law_level leaves the choice of columns to law_place. The two byte functions mirror each other,
 * so a change of layout has to be made in both.
 */
#include "piano/engine/level_law.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace orvane_core::piano::engine {

// Velocity 82 gives segment 2 and t = 12 / 25 = 0.48; velocity 0 gives t = -0.8, held at -0.5.
LawPlace law_place(std::uint8_t velocity) noexcept {
  const auto v = static_cast<double>(velocity);
  const std::size_t s = v >= 95.0 ? 3 : v >= 70.0 ? 2 : v >= 45.0 ? 1 : 0;
  const double t = (v - kLawVelocities[s]) / (kLawVelocities[s + 1] - kLawVelocities[s]);
  return {s, std::clamp(t, -0.5, 1.5)};
}

double law_level(const LawRow& row, std::uint8_t velocity) noexcept {
  const LawPlace p = law_place(velocity);
  return row[p.segment] + (row[p.segment + 1] - row[p.segment]) * p.t;
}

double law_factor(double law_db, double early_db, double regulation) noexcept {
  // The clamp comes before the power, so a regulation of 0 gives 1 whatever the gap.
  return std::pow(std::clamp(std::pow(10.0, (law_db - early_db) / 20.0), 0.4, 2.5), regulation);
}

LawTable smooth_law(const LawTable& measured) {
  const auto n = static_cast<std::ptrdiff_t>(measured.size());
  LawTable out(measured.size());
  for (std::ptrdiff_t p = 0; p < n; ++p)
    for (std::size_t c = 0; c < 5; ++c) {
      double sum = 0.0;
      for (std::ptrdiff_t d = -6; d <= 6; ++d)
        sum += measured[static_cast<std::size_t>(std::clamp(p + d, std::ptrdiff_t{0}, n - 1))][c];
      out[static_cast<std::size_t>(p)][c] = sum / 13.0;
    }
  return out;
}

namespace {
constexpr std::size_t kLawKeys = 88;
constexpr std::size_t kLawBytes = kLawKeys * std::tuple_size_v<LawRow> * 8;
}  // namespace

std::string law_bytes(const LawTable& law) {
  std::string out;
  out.reserve(law.size() * std::tuple_size_v<LawRow> * 8);
  for (const LawRow& row : law)
    for (const double x : row) {
      const auto bits = std::bit_cast<std::uint64_t>(x);
      for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFFU));
    }
  return out;
}

std::optional<LawTable> law_from_bytes(std::string_view bytes) {
  if (bytes.size() != kLawBytes) return std::nullopt;
  LawTable law(kLawKeys);
  std::size_t at = 0;
  for (LawRow& row : law)
    for (double& x : row) {
      std::uint64_t bits = 0;
      // Going through unsigned char keeps bytes from 0x80 up from spreading their sign into the
      // higher bits.
      for (int i = 0; i < 8; ++i) bits |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
      at += 8;
      x = std::bit_cast<double>(bits);
      if (!std::isfinite(x)) return std::nullopt;
    }
  return law;
}

}  // namespace orvane_core::piano::engine
