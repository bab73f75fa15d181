/*
 * Checks the eight-band equaliser by running it and measuring what comes out. Gains go in through
 * Eq::with_gains, or parameters through Eq::create; either may return nothing, so has_value is
 * checked before the result is used. impulse_response takes the answer to a unit impulse and
 * measured_db reads it at one frequency. The last test calls process block after block, since the
 * filter keeps state between calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "frame/params.hpp"
#include "rooms/eq.hpp"

namespace oc = orvane_core;
using oc::rooms::eq::Eq;

namespace {

// The equaliser's response measured from what it does: an impulse through
// process, then the DFT of the result at one frequency.
std::vector<float> impulse_response(Eq eq) {
  const std::size_t n = 1 << 16;
  std::vector<float> l(n, 0.0f), r(n, 0.0f);
  l[0] = 1.0f;
  eq.process(l, r);
  return l;
}

// turn is a phasor advanced by one multiplication per sample, so hz needn't fall on a DFT bin; a
// filter that changes nothing reads 0 dB.
double measured_db(const std::vector<float>& l, double hz, double rate) {
  const std::size_t n = l.size();
  std::complex<double> sum = 0.0, turn = 1.0;
  const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
  for (std::size_t i = 0; i < n; ++i, turn *= step) sum += double(l[i]) * turn;
  return 20.0 * std::log10(std::abs(sum));
}

std::array<double, 8> one_band(std::size_t band, double db) {
  std::array<double, 8> g{};
  g[band] = db;
  return g;
}

}  // namespace

TEST(Eq, FlatOrNegligibleGainsGiveNoEqualiser) {
  EXPECT_FALSE(Eq::with_gains({}, 48000.0).has_value());
  EXPECT_FALSE(Eq::with_gains({9e-7, -9e-7, 0, 0, 0, 0, 0, 0}, 48000.0).has_value());
  EXPECT_TRUE(Eq::with_gains(one_band(3, 1e-5), 48000.0).has_value());
  EXPECT_FALSE(Eq::create(oc::Params(), 48000.0).has_value());
}

TEST(Eq, SingleBandMeasuresItsGainAndLeavesTheOthersFlat) {
  const double rate = 48000.0;
  for (std::size_t band = 0; band < 8; ++band) {
    const auto eq = Eq::with_gains(one_band(band, 6.0), rate);
    ASSERT_TRUE(eq.has_value());
    const auto ir = impulse_response(*eq);
    for (std::size_t j = 0; j < 8; ++j) {
      const double want = j == band ? 6.0 : 0.0;
      EXPECT_NEAR(measured_db(ir, oc::rooms::eq::measure_hz(j, rate), rate), want, 0.1)
          << "band " << band << " at " << j;
    }
    // The neighbours were corrected against the overlap: small opposite gains.
    for (std::size_t j : {band - 1, band + 1}) {
      // For band 0, band - 1 wraps to the largest size_t, so this one check drops the missing
      // neighbour at both ends.
      if (j >= 8) continue;
      EXPECT_LT(eq->gains()[j], 0.0) << band;
      EXPECT_GT(eq->gains()[j], -3.0) << band;
    }
    EXPECT_GT(eq->sections().size(), 1u);
  }
}

TEST(Eq, AllBandsAtTheTopKeepTheirCorrectedGainsInRange) {
  const auto eq = Eq::with_gains({12, 12, 12, 12, 12, 12, 12, 12}, 48000.0);
  ASSERT_TRUE(eq.has_value());
  for (double g : eq->gains()) {
    EXPECT_LE(g, 24.0);
    EXPECT_GE(g, -24.0);
  }
}

TEST(Eq, FrequenciesStayBelowNyquist) {
  struct Row {
    std::size_t band;
    double rate, design, measure;
  };
  // The cap is 0.45 of the rate: 22050 gives 9922.5 and 8000 gives 3600. At a rate of 100 it pulls
  // band 0's design frequency down to 45, while its measuring point of 40 already lies below.
  const Row rows[] = {
      {7, 22050.0, 5656.85424949238, 9922.5},
      {6, 8000.0, 3600.0, 3600.0},
      {0, 48000.0, 88.74119674649424, 40.0},
      {0, 100.0, 45.0, 40.0},
  };
  for (const Row& r : rows) {
    EXPECT_DOUBLE_EQ(oc::rooms::eq::design_hz(r.band, r.rate), r.design);
    EXPECT_DOUBLE_EQ(oc::rooms::eq::measure_hz(r.band, r.rate), r.measure);
  }
}

TEST(Eq, ReadsItsParametersAndKeepsSilenceExact) {
  oc::Params p;
  ASSERT_TRUE(p.set("eq_1k", 6.0).has_value());
  auto eq = Eq::create(p, 44100.0);
  ASSERT_TRUE(eq.has_value());
  // The helper takes its Eq by value, so eq's own state is still clear for the exact zeros
  // expected below.
  EXPECT_NEAR(measured_db(impulse_response(*eq), 1000.0, 44100.0), 6.0, 0.1);

  std::vector<float> l(1024, 0.0f), r(1024, 0.0f);
  eq->process(l, r);
  for (std::size_t i = 0; i < l.size(); ++i) ASSERT_TRUE(l[i] == 0.0f && r[i] == 0.0f);
  // A ringing state is carried on into the next block.
  l[0] = 1.0f;
  // Only l holds an impulse, so l2 must start with ringing and r2 with zero: the two channels keep
  // separate state.
  eq->process(l, r);
  std::vector<float> l2(1024, 0.0f), r2(1024, 0.0f);
  eq->process(l2, r2);
  EXPECT_NE(l2[0], 0.0f);
  EXPECT_EQ(r2[0], 0.0f);
}
