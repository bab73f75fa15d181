// The committed measurements against the physics of a struck string: a
// stiff string's partials stretch as n f0 sqrt(1 + B n^2), higher partials
// lose energy faster, and bass strings ring longer than treble strings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "piano/tables/ring.hpp"
#include "piano/tables/voicing.hpp"

namespace oc = orvane_core;
using oc::piano::voicing::Voicing;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Least-squares fit of (f_n / n)^2 = f0^2 + f0^2 B n^2 over the partials
// measured at layer `layer`; returns (B, largest relative frequency error).
std::pair<double, double> stiffness_fit(const oc::piano::voicing::NoteData& note, std::size_t layer) {
  std::vector<std::pair<double, double>> pts;
  for (std::size_t j = 1; j < note.freq.size() && j < note.amp_db[layer].size(); ++j)
    if (note.amp_db[layer][j]) pts.emplace_back(static_cast<double>(j + 1), note.freq[j]);
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (auto [n, f] : pts) {
    const double x = n * n, y = (f / n) * (f / n);
    sx += x, sy += y, sxx += x * x, sxy += x * y;
  }
  const double m = static_cast<double>(pts.size());
  const double slope = (m * sxy - sx * sy) / (m * sxx - sx * sx);
  const double icpt = (sy - slope * sx) / m;
  const double b = slope / icpt, f0 = std::sqrt(icpt);
  double worst = 0;
  for (auto [n, f] : pts) worst = std::max(worst, std::abs(f / (n * f0 * std::sqrt(1 + b * n * n)) - 1));
  return {b, worst};
}

}  // namespace

TEST(MeasuredTables, PartialsFollowTheStiffStringSeries) {
  for (const Voicing* table : {Voicing::c5(), Voicing::every_key()}) {
    for (const auto& [key, note] : table->notes) {
      if (key == 60) continue;  // its first two rows are given, not measured
      std::size_t present = 0;
      for (const auto& a : note.amp_db[2]) present += a.has_value();
      if (present < 6) continue;
      const auto [b, worst] = stiffness_fit(note, 2);
      EXPECT_GT(b, 1e-6) << int(key);
      EXPECT_LT(b, 3e-3) << int(key);
      EXPECT_LT(worst, 0.01) << int(key);
    }
  }
}

TEST(MeasuredTables, HigherPartialsDecayFasterAndBassRingsLonger) {
  const Voicing& c5 = *Voicing::c5();
  int faster = 0, keys = 0;
  std::vector<double> bass, treble;
  for (const auto& [key, note] : c5.notes) {
    std::vector<double> rates;
    for (const auto& d : note.decay[2])
      if (d) rates.push_back(d->sigma_after);
    if (rates.size() < 4) continue;
    const std::size_t half = rates.size() / 2;
    double lo = 0, hi = 0;
    for (std::size_t i = 0; i < rates.size(); ++i) (i < half ? lo : hi) += rates[i];
    lo /= static_cast<double>(half);
    hi /= static_cast<double>(rates.size() - half);
    ++keys;
    faster += hi > lo;
    if (!note.decay[2][0]) continue;
    if (key <= 45) bass.push_back(note.decay[2][0]->sigma_after);
    if (key >= 81) treble.push_back(note.decay[2][0]->sigma_after);
  }
  EXPECT_GE(faster * 3, keys * 2) << faster << " of " << keys;
  ASSERT_FALSE(bass.empty());
  ASSERT_FALSE(treble.empty());
  EXPECT_LT(median(bass) * 2, median(treble));
  // The ring table's late decay of the fundamental: bass below treble.
  const auto& ring = *oc::piano::ring::RingTable::grands();
  std::vector<double> low, high;
  for (int note = 21; note <= 45; ++note)
    if (auto s = oc::piano::ring::RingTable::sigma(ring, static_cast<std::uint8_t>(note), 70, 1)) low.push_back(*s);
  for (int note = 84; note <= 108; ++note)
    if (auto s = oc::piano::ring::RingTable::sigma(ring, static_cast<std::uint8_t>(note), 70, 1)) high.push_back(*s);
  EXPECT_LT(median(low) * 2, median(high));
}
