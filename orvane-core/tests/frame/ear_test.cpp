#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "base/cpu.hpp"
#include "base/rng.hpp"
#include "frame/ear.hpp"

namespace ear = orvane_core::ear;

namespace {

std::vector<float> noise_song(std::size_t n, std::uint64_t seed, double amp) {
  orvane_core::SplitMix64 rng(seed);
  std::vector<float> s(n);
  double f = 300.0, phase = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 9000 == 0) f = 150.0 + 2000.0 * rng.uniform();
    phase += 2.0 * std::numbers::pi * f / 48000.0;
    s[i] = static_cast<float>(amp * (0.6 * std::sin(phase) + 0.1 * rng.normal_like()));
  }
  return s;
}

}  // namespace

TEST(Ear, TablesHoldTheirFixedValues) {
  const auto& t = ear::tables();
  EXPECT_NEAR(t.window_energy, 1535.625, 1e-9);
  EXPECT_EQ(t.window[0], 0.0);
  EXPECT_EQ(t.weight[0], 0.0);
  EXPECT_EQ(t.weight[1], 0.0);  // 11.7 Hz
  EXPECT_GT(t.weight[2], 0.0);  // 23.4 Hz
  EXPECT_EQ(t.band[2048], 95);  // everything above the top band's edge
  EXPECT_NEAR(t.centre_khz[0], 0.049, 0.001);
  EXPECT_NEAR(t.centre_khz[95], 19.89, 0.01);
  // Hearing is most sensitive near 3.3 kHz: the weight there beats 1 kHz.
  EXPECT_GT(t.weight[282], t.weight[85]);
  for (std::size_t i = 1; i < ear::kBins; ++i) EXPECT_GE(t.band[i], t.band[i - 1]);
}

TEST(Ear, FramesFollowTheHop) {
  const std::vector<float> x(6144, 0.0f);
  EXPECT_TRUE(ear::bands(std::span(x).first(4095), x).empty());
  EXPECT_EQ(ear::bands(std::span(x).first(4096), x).size(), 1u);
  EXPECT_EQ(ear::bands(std::span(x).first(6143), x).size(), 1u);
  EXPECT_EQ(ear::bands(x, x).size(), 2u);
  // Silence: zero bands and zero loudness.
  const auto frames = ear::bands(x, x);
  for (const auto& f : frames) {
    for (const double v : f) EXPECT_EQ(v, 0.0);
  }
  EXPECT_EQ(ear::loudness(frames, 0.0), 0.0);
  EXPECT_EQ(ear::loudness_exact(frames, 0.0), 0.0);
}

TEST(Ear, BandEnergyOfASineIsItsPowerTimesTheWeight) {
  // By Parseval the normalisation makes a sine of amplitude A come out as A^2
  // spread over its window's main lobe (bins 84..86 for a sine on bin 85).
  const double f = 85.0 * 48000.0 / 4096.0;
  const double amp = 0.25;
  std::vector<float> l(4096), r(4096, 0.0f);
  for (std::size_t i = 0; i < l.size(); ++i) {
    l[i] = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / 48000.0));
  }
  const auto frames = ear::bands(l, r);
  ASSERT_EQ(frames.size(), 1u);
  double total = 0.0;
  for (const double v : frames[0]) total += v;
  const double expect = amp * amp * ear::tables().weight[85] * 2505936168.1363525;
  EXPECT_NEAR(total / expect, 1.0, 0.01);
}

TEST(Ear, PowerLawGatesAndFloors) {
  ear::BandFrame quiet{};
  quiet[10] = 6.3;  // under 10^0.8: not heard
  EXPECT_EQ(ear::loudness(std::vector{quiet}, 0.0), 0.0);

  ear::BandFrame loud{};
  loud[10] = 6.3;
  loud[40] = 1e4;
  const double n_loud = 0.25 * (std::pow(1e4, 0.23) - std::pow(std::pow(10.0, 0.8), 0.23));
  EXPECT_NEAR(ear::loudness(std::vector{loud}, 0.0), n_loud, 1e-12);
  // 10 dB up, the quiet band is heard too.
  const double heard = std::pow(std::pow(10.0, 0.8), 0.23);
  EXPECT_NEAR(ear::loudness(std::vector{loud}, 10.0),
              0.25 * ((std::pow(1e5, 0.23) - heard) + (std::pow(63.0, 0.23) - heard)), 1e-12);

  // Frames under a quarter of the loudest do not count: the mean is the loud
  // frame's alone.
  ear::BandFrame faint{};
  faint[40] = 20.0;
  EXPECT_NEAR(ear::loudness(std::vector{faint, loud, faint, faint}, 0.0), n_loud, 1e-12);
}

TEST(Ear, SpreadingFollowsItsSlopes) {
  // One band spread over all 96, summed through the power law, against the
  // slopes written out with pow.
  const std::size_t i = 30;
  const double v = 1e5;
  ear::BandFrame one{};
  one[i] = v;
  const auto& t = ear::tables();
  const double slope = std::max(24.0 + 0.23 / t.centre_khz[i] - 0.2 * 10.0 * std::log10(v), 4.0);
  double sum = 0.0;
  for (std::size_t b = 0; b < ear::kBands; ++b) {
    const double e = b >= i ? v * std::pow(10.0, -slope * 0.25 * static_cast<double>(b - i) / 10.0)
                            : v * std::pow(10.0, -27.0 * 0.25 * static_cast<double>(i - b) / 10.0);
    if (e > std::pow(10.0, 0.8)) sum += std::pow(e, 0.23) - std::pow(10.0, 0.8 * 0.23);
  }
  EXPECT_NEAR(ear::loudness_exact(std::vector{one}, 0.0), 0.25 * sum, 1e-9);
}

TEST(Ear, GainMatchingFindsTheLevelDifference) {
  const auto l = noise_song(48000 * 3, 1, 0.5);
  const auto r = noise_song(48000 * 3, 2, 0.5);
  const auto ref = ear::bands(l, r);
  auto scaled = [&](double db) {
    const auto f = static_cast<float>(std::pow(10.0, db / 20.0));
    std::vector<float> a = l, b = r;
    for (float& v : a) v *= f;
    for (float& v : b) v *= f;
    return ear::bands(a, b);
  };
  EXPECT_NEAR(ear::gain_to_match_exact(scaled(-6.0), ref), 6.0, 0.001);
  EXPECT_NEAR(ear::gain_to_match_exact(scaled(10.0), ref), -10.0, 0.001);
  const double self = ear::gain_to_match_exact(ref, ref);
  EXPECT_GT(self, 0.0);
  EXPECT_LT(self, 0.0001);
  // Out of reach: the bracket's end.
  EXPECT_NEAR(ear::gain_to_match_exact(scaled(-60.0), ref), 40.0, 0.0001);
}

TEST(Ear, ScalarAndAvx2SpreadingAgreeBitForBit) {
  if (!orvane_core::has_avx2()) GTEST_SKIP() << "no AVX2 here";
  const auto frames = ear::bands(noise_song(48000, 5, 0.7), noise_song(48000, 6, 0.2));
  for (const double offset : {-30.0, 0.0, 12.5}) {
    EXPECT_EQ(ear::detail::loudness_exact_with(frames, offset, false),
              ear::detail::loudness_exact_with(frames, offset, true));
  }
}
