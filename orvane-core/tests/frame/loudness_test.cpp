#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "base/cpu.hpp"
#include "base/rng.hpp"
#include "frame/exhaustive_true_peak.hpp"
#include "frame/loudness.hpp"

namespace oc = orvane_core;
namespace ld = orvane_core::loudness;

namespace {

std::vector<float> sine(double freq, double amp, double seconds, double rate, double phase = 0.0) {
  std::vector<float> s(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate + phase));
  }
  return s;
}

// Decaying struck tones with a little noise: a stand-in for a quiet piano take.
std::vector<float> strikes(double rate, double seconds, double amp, std::uint64_t seed) {
  oc::SplitMix64 rng(seed);
  std::vector<float> s(static_cast<std::size_t>(seconds * rate), 0.0f);
  int count = 0;
  for (double at = 0.0; at < seconds - 0.5; at += 0.5) {
    const double f = 110.0 * std::pow(2.0, std::floor(rng.uniform() * 24.0) / 12.0);
    // Every fifth strike an accent, for the peaks of a played take.
    const double a = amp * (0.3 + 0.7 * rng.uniform()) * (++count % 5 == 0 ? 8.0 : 1.0);
    const auto start = static_cast<std::size_t>(at * rate);
    for (std::size_t i = start; i < s.size(); ++i) {
      const double t = static_cast<double>(i - start) / rate;
      s[i] +=
          static_cast<float>(a * std::exp(-3.0 * t) *
                             (std::sin(2 * std::numbers::pi * f * t) + 0.3 * std::sin(4 * std::numbers::pi * f * t)));
    }
  }
  return s;
}

constexpr double kMinusInf = -std::numeric_limits<double>::infinity();
using orvane_core::test_data::exhaustive_true_peak_db;

}  // namespace

TEST(Loudness, KWeightingAt48kHzHasTheStandardsCoefficients) {
  // The table printed in ITU-R BS.1770-4 for 48 kHz.
  const auto k = ld::k_weighting(48000.0);
  EXPECT_NEAR(k.shelf.b0, 1.53512485958697, 1e-12);
  EXPECT_NEAR(k.shelf.b1, -2.69169618940638, 1e-12);
  EXPECT_NEAR(k.shelf.b2, 1.19839281085285, 1e-12);
  EXPECT_NEAR(k.shelf.a1, -1.69065929318241, 1e-12);
  EXPECT_NEAR(k.shelf.a2, 0.73248077421585, 1e-12);
  EXPECT_EQ(k.high_pass.b0, 1.0);
  EXPECT_EQ(k.high_pass.b1, -2.0);
  EXPECT_EQ(k.high_pass.b2, 1.0);
  EXPECT_NEAR(k.high_pass.a1, -1.99004745483398, 1e-12);
  EXPECT_NEAR(k.high_pass.a2, 0.99007225036621, 1e-12);
}

TEST(Loudness, KWeightedPowerIsTheFilteredSquares) {
  // The weighting is about +0.69 dB near 1 kHz (hence -0.691 in the loudness
  // formula): a steady 997 Hz sine of amplitude 1 in both channels gives a
  // mean power of 2 * 0.5 * 10^(0.0691).
  const double rate = 48000.0;
  const auto s = sine(997.0, 1.0, 2.0, rate);
  const std::vector<double> d(s.begin(), s.end());
  const auto p = ld::k_weighted_power(d, std::vector<double>(d.begin(), d.end() - 10), rate);
  ASSERT_EQ(p.size(), d.size() - 10);
  double mean = 0.0;
  for (std::size_t i = 48000; i < p.size(); ++i) mean += p[i];
  mean /= static_cast<double>(p.size() - 48000);
  EXPECT_NEAR(10.0 * std::log10(mean), 0.691, 0.01);
}

TEST(Loudness, FullScaleSineInOneChannelMeasuresItsCalibration) {
  for (const double rate : {44100.0, 48000.0}) {
    const auto l = sine(997.0, 1.0, 5.0, rate);
    const std::vector<float> r(l.size(), 0.0f);
    EXPECT_NEAR(ld::integrated(l, r, rate), -3.01, 0.01) << rate;
  }
}

TEST(Loudness, TooShortQuietAndSilentTakesMeasureMinusInfinity) {
  const double rate = 48000.0;
  const auto short_take = sine(997.0, 1.0, 0.3, rate);
  EXPECT_EQ(ld::integrated(short_take, short_take, rate), kMinusInf);
  const auto quiet = sine(997.0, 1e-4, 3.0, rate);  // about -83 LUFS
  EXPECT_EQ(ld::integrated(quiet, quiet, rate), kMinusInf);
  const std::vector<float> silence(48000 * 2, 0.0f);
  EXPECT_EQ(ld::integrated(silence, silence, rate), kMinusInf);
  EXPECT_EQ(ld::true_peak_db(silence, silence), kMinusInf);
  EXPECT_EQ(ld::integrated({}, {}, 0.0), kMinusInf);
}

TEST(Loudness, TruePeakFindsThePeaksBetweenSamples) {
  // A quarter-rate sine sampled 45 degrees off its peaks: every sample is
  // +-0.707, the wave itself reaches 1.
  const double rate = 48000.0;
  const auto s = sine(12000.0, 1.0, 0.5, rate, std::numbers::pi / 4.0);
  float sample_peak = 0.0f;
  for (const float v : s) sample_peak = std::max(sample_peak, std::abs(v));
  EXPECT_NEAR(sample_peak, 0.7071f, 1e-4f);
  EXPECT_NEAR(ld::true_peak_db(s, std::vector<float>(s.size(), 0.0f)), 0.0, 0.1);
  // Right channel continues the search; short channels give their sample peak.
  EXPECT_NEAR(ld::true_peak_db(std::vector<float>(s.size(), 0.0f), s), 0.0, 0.1);
  const std::vector<float> few{0.0f, -0.5f, 0.25f};
  EXPECT_NEAR(ld::true_peak_db(few, few), 20.0 * std::log10(0.5), 1e-9);
}

TEST(Loudness, ReportsFormatTheirNumbers) {
  ld::Levelled a{-30.04, -14.0, -1.0, 16.0, 0.04, 0.0, false};
  EXPECT_EQ(a.says(), "-14.0 LUFS, true peak -1.0 dB (+16.0 dB from -30.0 LUFS; no limiting)");
  ld::Levelled b{-20.0, -14.02, -1.03, 9.25, 3.26, 0.125, true};
  EXPECT_EQ(b.says(),
            "-14.0 LUFS, true peak -1.0 dB (+9.2 dB from -20.0 LUFS; limiter up to 3.3 dB, at work 12% of the "
            "time) (as loud as it goes with its peaks held to the limiter's most)");
  EXPECT_EQ(ld::fixed(0.3, 1, true), "+0.3");
  EXPECT_EQ(ld::fixed(0.25, 1, false), "0.2");
  EXPECT_EQ(ld::fixed(-std::numeric_limits<double>::infinity(), 1, true), "-inf");
}

TEST(Loudness, LevellingReachesTheTargetUnderTheCeiling) {
  const double rate = 48000.0;
  // A quiet take: about -30 LUFS with peaks near -12 dBTP.
  auto l = strikes(rate, 12.0, 1.0, 1);
  auto r = strikes(rate, 12.0, 1.0, 2);
  const double i = ld::integrated(l, r, rate);
  const double p = ld::true_peak_db(l, r);
  for (auto* ch : {&l, &r}) {
    for (float& v : *ch) {
      v *= static_cast<float>(std::pow(10.0, (-30.0 - i) / 20.0));
    }
  }
  const double p_quiet = p + (-30.0 - i);
  ASSERT_NEAR(ld::integrated(l, r, rate), -30.0, 0.01);
  ASSERT_LT(p_quiet, -15.0);  // +16 dB would push the peaks over the ceiling

  const std::size_t n = l.size();
  const auto done = ld::level_to_at_most(l, r, rate, -14.0, -1.0, 12.0);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(l.size(), n);
  EXPECT_NEAR(done->before, -30.0, 0.01);
  EXPECT_NEAR(ld::integrated(l, r, rate), done->after, 1e-9);
  EXPECT_LE(ld::true_peak_db(l, r), -1.0 + 1e-9);
  EXPECT_NEAR(done->peak, ld::true_peak_db(l, r), 1e-6);
  EXPECT_GT(done->most, 0.05);  // the limiter had peaks to hold
  if (!done->capped) {
    EXPECT_NEAR(done->after, -14.0, 0.05);
  }
}

TEST(Loudness, LevellingBeyondTheLimitersMostIsCapped) {
  const double rate = 48000.0;
  // Sparse clicks over near silence: very peaky, so reaching -14 LUFS would
  // need far more than 12 dB of limiting.
  std::vector<float> l(static_cast<std::size_t>(rate * 4), 0.0f);
  oc::SplitMix64 rng(3);
  for (std::size_t i = 0; i < l.size(); ++i) l[i] = static_cast<float>(0.001 * rng.normal_like());
  for (std::size_t i = 0; i < l.size(); i += 12000) l[i] = 0.9f;
  auto r = l;
  const auto done = ld::level_to_at_most(l, r, rate, -14.0, -1.0, 12.0);
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(done->capped);
  EXPECT_LT(done->after, -20.0);
  EXPECT_LE(done->peak, -1.0);
  const std::string says = done->says();
  const std::string tail = " (as loud as it goes with its peaks held to the limiter's most)";
  ASSERT_GE(says.size(), tail.size());
  EXPECT_EQ(says.substr(says.size() - tail.size()), tail);
}

TEST(Loudness, LevellingLeavesUnmeasurableTakesAlone) {
  std::vector<float> l(1000, 0.5f), r(1000, 0.5f);
  EXPECT_FALSE(ld::level_to_at_most(l, r, 48000.0, -14.0, -1.0, 12.0).has_value());
  EXPECT_EQ(l, std::vector<float>(1000, 0.5f));
}

TEST(FileLevel, NamesAndLabels) {
  EXPECT_EQ(ld::FileLevel::loudness(-14.0).name(), "-14 LUFS");
  EXPECT_EQ(ld::FileLevel::loudness(-18.0).name(), "-18 LUFS");
  EXPECT_EQ(ld::FileLevel::loudness(-15.0).name(), "custom");
  EXPECT_EQ(ld::FileLevel::peak().name(), "peak -1 dB");
  EXPECT_EQ(ld::name(ld::FileEnding::FadeOut), "fade out");
  // Each table's labels are its options' names, in the dialog's order.
  ASSERT_EQ(ld::file_levels().size(), 5u);
  for (const auto& o : ld::file_levels()) EXPECT_EQ(o.option.name(), o.label);
  for (const auto& o : ld::file_endings()) EXPECT_EQ(ld::name(o.option), o.label);
  EXPECT_EQ(ld::file_levels()[3].option, ld::FileLevel::peak());

  const auto ring = ld::find_by_label(ld::file_endings(), "ring out");
  ASSERT_TRUE(ring.has_value());
  EXPECT_EQ(ring->option, ld::FileEnding::RingOut);
  EXPECT_FALSE(ld::find_by_label(ld::file_endings(), "Ring out").has_value());
  const auto level = ld::find_by_label(ld::file_levels(), "-16 LUFS");
  ASSERT_TRUE(level.has_value());
  EXPECT_EQ(level->option, ld::FileLevel::loudness(-16.0));
}

TEST(FileLevel, PeakRaisesTheTruePeakToMinusOne) {
  const double rate = 48000.0;
  auto l = sine(440.0, std::pow(10.0, -7.3 / 20.0), 2.0, rate);
  auto r = l;
  ASSERT_NEAR(ld::true_peak_db(l, r), -7.3, 0.01);
  const std::string says = ld::FileLevel::peak().apply(l, r, rate);
  EXPECT_NEAR(ld::true_peak_db(l, r), -1.0, 1e-5);
  const std::string want_tail = " LUFS, true peak -1.0 dB (+6.3 dB, no limiting)";
  EXPECT_EQ(says.substr(says.size() - want_tail.size()), want_tail);
  EXPECT_EQ(says.substr(0, says.size() - want_tail.size()), ld::fixed(ld::integrated(l, r, rate), 1, false));

  std::vector<float> quiet(1000, 0.0f), quiet2(1000, 0.0f);
  EXPECT_EQ(ld::FileLevel::peak().apply(quiet, quiet2, rate), "silence");
  EXPECT_EQ(ld::FileLevel::loudness(-14.0).apply(quiet, quiet2, rate), "silence");
}

TEST(FileLevel, EngineLevelWarnsOfClippingAndChangesNothing) {
  const double rate = 48000.0;
  auto l = sine(440.0, std::pow(10.0, 0.4 / 20.0), 2.0, rate);
  auto r = l;
  const auto before = l;
  const std::string says = ld::FileLevel::engine_level().apply(l, r, rate);
  EXPECT_EQ(l, before);
  EXPECT_EQ(says, ld::fixed(ld::integrated(l, r, rate), 1, false) +
                      " LUFS, true peak +0.4 dB, at its own level CLIPPED: lower the levels (gain, or the layers')");
  std::vector<float> s(100, 0.0f), t(100, 0.0f);
  EXPECT_EQ(ld::FileLevel::engine_level().apply(s, t, rate), "-inf LUFS, true peak -inf dB, at its own level");
}

TEST(FileLevel, FadeOnlyWhatStillSounds) {
  const double rate = 1000.0;
  // Quiet last 0.1 s: no fade.
  std::vector<float> l(5000, 0.5f), r(5000, 0.0f);
  for (std::size_t i = 4900; i < 5000; ++i) l[i] = 0.00009f;
  EXPECT_FALSE(ld::fade_out_if_sounding(l, r, rate, 4.0));
  EXPECT_EQ(l[4999], 0.00009f);
  // One sample at 0.0001 there: faded over the last 4 s, the last frame 0.
  r[4950] = 0.0001f;
  EXPECT_TRUE(ld::fade_out_if_sounding(l, r, rate, 4.0));
  EXPECT_EQ(l[999], 0.5f);
  EXPECT_FLOAT_EQ(l[1000], 0.5f * static_cast<float>((std::cos(std::numbers::pi / 4000.0) + 1.0) / 2.0));
  EXPECT_NEAR(l[2999], 0.25f, 1e-6f);
  EXPECT_EQ(l[4999], 0.0f);
  // Shorter than the fade: all of it.
  std::vector<float> a(100, 1.0f), b(100, 1.0f);
  EXPECT_TRUE(ld::fade_out_if_sounding(a, b, rate, 4.0));
  EXPECT_LT(a[0], 1.0f);
  EXPECT_EQ(b[99], 0.0f);
  std::vector<float> none;
  EXPECT_FALSE(ld::fade_out_if_sounding(none, none, rate, 4.0));
}

TEST(Loudness, TruePeakScalarAndAvx2FormsAgreeBitForBit) {
  if (!oc::has_avx2()) GTEST_SKIP() << "no AVX2 here";
  const double rate = 48000.0;
  oc::SplitMix64 rng(9);
  std::vector<std::vector<float>> takes;
  takes.push_back(sine(12000.0, 1.0, 0.1, rate, std::numbers::pi / 4.0));
  takes.push_back(strikes(rate, 2.0, 0.3, 4));
  std::vector<float> noise(9999);
  for (float& v : noise) v = static_cast<float>(0.3 * rng.normal_like());
  takes.push_back(noise);
  noise[5000] = std::numeric_limits<float>::quiet_NaN();
  noise[77] = -0.0f;
  takes.push_back(noise);
  takes.push_back(std::vector<float>(noise.begin(), noise.begin() + 23));  // shorter than a vector run
  takes.push_back(std::vector<float>(noise.begin(), noise.begin() + 7));   // shorter than one run
  for (std::size_t k = 0; k < takes.size(); ++k) {
    const auto& l = takes[k];
    const std::vector<float> r(l.rbegin(), l.rend());
    EXPECT_EQ(ld::detail::true_peak_db_with(l, r, false), ld::detail::true_peak_db_with(l, r, true)) << k;
  }
}

TEST(Loudness, TruePeakFindsPeaksBetweenQuietNeighbours) {
  // Full-scale samples of alternating sign with two quiet ones between: the
  // wave swings far past both quiet samples and past the sample peak there.
  // The old skip (peak so far above 1.5 times both neighbours) passed
  // these positions and read 0 dBTP; the points lie 1.26 dB higher.
  std::vector<float> l(64);
  for (std::size_t i = 0; i < l.size(); ++i) l[i] = i % 2 == 0 ? 1.0f : -1.0f;
  l[31] = 0.1f;
  l[32] = -0.1f;
  const std::vector<float> r(l.size(), 0.0f);
  for (const bool avx2 : {false, true}) {
    if (avx2 && !oc::has_avx2()) continue;
    const double p = ld::detail::true_peak_db_with(l, r, avx2);
    EXPECT_NEAR(p, 1.26, 0.01) << avx2;
    EXPECT_EQ(p, exhaustive_true_peak_db(l, r)) << avx2;
  }
}

TEST(Loudness, TruePeakEqualsTheInterpolatorRunAtEveryPosition) {
  // The skip passes a run only when the peak so far beats the most its points
  // can reach, so the result is the exhaustive one bit for bit: on noise and
  // its extremes, on a loud take, on takes with a not-a-number, an infinity or
  // numbers below the normal range, and on lengths around the eight-run step.
  const double rate = 48000.0;
  oc::SplitMix64 rng(21);
  std::vector<std::vector<float>> takes;
  for (const double amp : {1.0, 0.1, 1e-3}) {
    std::vector<float> white(30011), extremes(30011);
    for (float& v : white) v = static_cast<float>(amp * (2.0 * rng.uniform() - 1.0));
    for (float& v : extremes) v = static_cast<float>(amp * (rng.uniform() < 0.5 ? -1.0 : 1.0) * rng.uniform());
    takes.push_back(white);
    takes.push_back(extremes);
  }
  takes.push_back(strikes(rate, 3.0, 0.3, 5));
  takes.push_back(sine(12000.0, 1.0, 0.2, rate, std::numbers::pi / 4.0));
  std::vector<float> odd = takes[0];
  odd[100] = std::numeric_limits<float>::quiet_NaN();
  odd[9000] = -std::numeric_limits<float>::infinity();
  takes.push_back(odd);
  std::vector<float> tiny(4000);
  for (float& v : tiny) v = static_cast<float>((2.0 * rng.uniform() - 1.0) * 1e-39);
  takes.push_back(tiny);
  for (std::size_t len : {15u, 16u, 17u, 23u, 24u, 31u, 40u})
    takes.emplace_back(takes[0].begin(), takes[0].begin() + len);
  for (std::size_t k = 0; k < takes.size(); ++k) {
    const auto& l = takes[k];
    const std::vector<float> r(l.rbegin(), l.rend());
    const double want = exhaustive_true_peak_db(l, r);
    EXPECT_EQ(ld::detail::true_peak_db_with(l, r, false), want) << k;
    if (oc::has_avx2()) {
      EXPECT_EQ(ld::detail::true_peak_db_with(l, r, true), want) << k;
    }
  }
}
