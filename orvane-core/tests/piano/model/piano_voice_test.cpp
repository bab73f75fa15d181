#include <gtest/gtest.h>

#include <cmath>

#include "piano/model/piano_voice.hpp"

namespace ov = orvane_core::piano::voice;

TEST(VoiceCurve, HasUnitMeanSquareOverALongStretch) {
  // Five cosines of distinct rates: the mean of the square over a long span
  // tends to half the sum of squared amplitudes, which the draw normalises to 1.
  orvane_core::SplitMix64 stream(77);
  for (int c = 0; c < 4; ++c) {
    const ov::Curve curve = ov::Curve::make(stream, 0.3, 1.5);
    double sum = 0.0;
    constexpr int n = 40000;
    for (int i = 0; i < n; ++i) {
      const double v = curve.at(i * 0.1);
      sum += v * v;
    }
    EXPECT_NEAR(sum / n, 1.0, 0.03);
    for (const auto& part : curve.parts) {
      EXPECT_GE(part.rate, 0.3);
      EXPECT_LT(part.rate, 1.5);
    }
  }
}

TEST(Voice, SeedZeroOrNegativeRangeIsSilent) {
  for (const ov::Voice& v :
       {ov::Voice::make(0, 5.0, 0), ov::Voice::make(9, -1.0, 0), ov::Voice::character(0, 4, 0.5, 3.0)}) {
    EXPECT_EQ(v.amount(), 0.0);
    for (double f : {20.0, 100.0, 4000.0}) {
      EXPECT_EQ(v.level_db(40, 3, f), 0.0);
      EXPECT_EQ(v.ring(f), 1.0);
      EXPECT_EQ(v.bloom_db(f), 0.0);
    }
  }
  EXPECT_EQ(ov::Voice::make(9, 100.0, 0).amount(), 16.0);
}

TEST(Voice, LayersAndWeightsFollowTheSeeds) {
  struct Case {
    ov::Voice v;
    std::size_t layers;
    double first_weight;
  };
  const Case cases[] = {
      {ov::Voice::make(5, 1.0, 0), 1, 1.0},
      {ov::Voice::make(5, 1.0, 5), 1, 1.0},
      {ov::Voice::make(5, 1.0, 8), 2, std::sqrt(1 - 0.09)},
      {ov::Voice::character(5, 8, 0.0, 1.0), 1, 1.0},
      {ov::Voice::character(5, 5, 0.5, 1.0), 1, 1.0},
      {ov::Voice::character(5, 8, 0.6, 1.0), 2, 0.8},
      {ov::Voice::character(5, 8, 7.0, 1.0), 2, 0.0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.v.layers().size(), c.layers);
    EXPECT_NEAR(c.v.layers()[0].weight, c.first_weight, 1e-15);
    double sq = 0;
    for (const auto& l : c.v.layers()) sq += l.weight * l.weight;
    EXPECT_NEAR(sq, 1.0, 1e-15);
  }
  // The template layer comes first: it is the layer a voice of the template alone has.
  EXPECT_EQ(ov::Voice::make(5, 1.0, 8).layers()[0].curves, ov::Voice::make(8, 1.0, 0).layers()[0].curves);
  EXPECT_EQ(ov::Voice::character(5, 8, 0.6, 1.0).layers()[1].curves, ov::Voice::make(8, 1.0, 0).layers()[0].curves);
}

TEST(Voice, ReadsItsCurvesAsStatedAndStaysInRange) {
  const ov::Voice v = ov::Voice::make(1234, 2.0, 0);
  const auto& c = v.layers()[0].curves;
  const double f = 27.5 * 8;  // three octaves up
  // Partial 1 carries no key-position term scaled by log2 n and +1.25 of the odd/even term.
  EXPECT_NEAR(v.level_db(29, 1, f), 2.0 * (4 * c[0].at(3.0) + 1.25 * c[4].at(29.0 / 87)), 1e-12);
  EXPECT_NEAR(v.level_db(29, 4, f), 2.0 * (4 * c[0].at(3.0) + 2 * c[3].at(29.0 / 87) - 1.25 * c[4].at(29.0 / 87)),
              1e-12);
  EXPECT_NEAR(v.ring(f), std::exp2(2.0 * 0.5 * c[1].at(3.0)), 1e-12);
  EXPECT_NEAR(v.bloom_db(f), 2.0 * 3.5 * c[2].at(3.0), 1e-12);
  // At or below 27.5 Hz everything is read at zero octaves.
  EXPECT_EQ(v.level_db(0, 2, 10.0), v.level_db(0, 2, 27.5));
  EXPECT_EQ(v.ring(1.0), v.ring(27.5));

  const ov::Voice loud = ov::Voice::make(99, 16.0, 0);
  for (double f2 = 20; f2 < 20000; f2 *= 1.1) {
    EXPECT_LE(std::abs(loud.level_db(87, 200, f2)), 120.0);
    EXPECT_LE(std::abs(loud.bloom_db(f2)), 96.0);
    EXPECT_LE(loud.ring(f2), 64.0);
    EXPECT_GE(loud.ring(f2), 1.0 / 64);
  }
  EXPECT_EQ(ov::Voice::make(1234, 2.0, 0), v);
}
