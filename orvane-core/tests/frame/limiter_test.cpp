#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/rng.hpp"
#include "frame/limiter.hpp"

namespace oc = orvane_core;

TEST(Limiter, LookaheadIsFiveMillisecondsAtLeastOneFrame) {
  EXPECT_EQ(oc::Limiter::with_ceiling(48000.0, 1.0f).lookahead(), 240u);
  EXPECT_EQ(oc::Limiter::with_ceiling(44100.0, 1.0f).lookahead(), 220u);
  EXPECT_EQ(oc::Limiter::live(48000.0).lookahead(), 240u);
  EXPECT_EQ(oc::Limiter::with_ceiling(100.0, 1.0f).lookahead(), 1u);
}

TEST(Limiter, SilenceAndEmptyBlocksPassUntouched) {
  auto lim = oc::Limiter::with_ceiling(48000.0, 0.891f);
  std::vector<float> l, r;
  EXPECT_EQ(lim.process(l, r, 0.5f, 0.5f), 1.0f);

  // A quiet ramp comes out delayed by the look-ahead, the first frames zero.
  std::vector<float> a(1000), b(1000);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = b[i] = 0.001f * static_cast<float>(i % 100);
  const auto in = a;
  EXPECT_EQ(lim.process(a, b, 1.0f, 1.0f), 1.0f);
  for (std::size_t i = 0; i < 240; ++i) ASSERT_EQ(a[i], 0.0f) << i;
  for (std::size_t i = 240; i < a.size(); ++i) ASSERT_EQ(a[i], in[i - 240]) << i;
}

TEST(Limiter, FullScaleSampleLeavesAtTheCeilingOneLookaheadLater) {
  auto lim = oc::Limiter::with_ceiling(48000.0, 0.891f);
  std::vector<float> l(1024, 0.0f), r(1024, 0.0f);
  l[100] = 1.0f;
  const float lowest = lim.process(l, r, 1.0f, 1.0f);
  EXPECT_NEAR(l[340], 0.891f, 1e-6f);
  EXPECT_NEAR(lowest, 0.891f, 1e-6f);
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (i != 340) {
      ASSERT_EQ(l[i], 0.0f) << i;
    }
  }
  // The applied gain fell in a straight line over the look-ahead: probe it
  // with a steady signal on the right channel.
  auto probe = oc::Limiter::with_ceiling(48000.0, 0.891f);
  std::vector<float> pl(1024, 0.0f), pr(1024, 0.5f);
  pl[400] = 1.0f;
  probe.process(pl, pr, 1.0f, 1.0f);
  EXPECT_EQ(pr[399], 0.5f);
  for (std::size_t k = 0; k < 240; ++k) {
    const float expect = 0.5f * (1.0f - 0.109f * static_cast<float>(k + 1) / 240.0f);
    ASSERT_NEAR(pr[400 + k], expect, 2e-6f) << k;
  }
  EXPECT_NEAR(pl[640], 0.891f, 1e-6f);
}

TEST(Limiter, GainRampAcrossTheBlockIsLinear) {
  auto lim = oc::Limiter::with_ceiling(48000.0, 1.0f);
  std::vector<float> l(1000, 0.5f), r(1000, 0.5f);
  lim.process(l, r, 0.0f, 1.0f);
  for (std::size_t j = 240; j < 1000; ++j) {
    const float expect = 0.5f * static_cast<float>(j - 240) / 1000.0f;
    ASSERT_NEAR(l[j], expect, 1e-6f) << j;
  }
}

TEST(Limiter, LoudNoiseNeverExceedsTheCeiling) {
  for (const bool live : {false, true}) {
    auto lim = live ? oc::Limiter::live(48000.0) : oc::Limiter::with_ceiling(48000.0, 0.891f);
    oc::SplitMix64 rng(7);
    std::vector<float> l(1024), r(1024);
    float top = 0.0f;
    for (int block = 0; block < 100; ++block) {
      // Bursts of wildly varying level, with isolated spikes.
      const double level = 0.2 + 8.0 * rng.uniform();
      for (std::size_t i = 0; i < l.size(); ++i) {
        l[i] = static_cast<float>(level * rng.normal_like());
        r[i] = static_cast<float>(level * rng.normal_like());
        if (rng.uniform() < 0.001) l[i] = 30.0f;
      }
      if (block == 50) l[10] = std::numeric_limits<float>::quiet_NaN();
      if (block == 51) r[20] = std::numeric_limits<float>::infinity();
      lim.process(l, r, 1.5f, 2.0f);
      for (std::size_t i = 0; i < l.size(); ++i) {
        ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i]));
        top = std::max({top, std::abs(l[i]), std::abs(r[i])});
      }
    }
    EXPECT_LE(top, 0.891f * (1.0f + 1e-6f)) << (live ? "live" : "plain");
    EXPECT_GT(top, 0.85f);
  }
}

// Gain seen by a steady probe tone on the right channel, while the left
// carries a burst 10x over the ceiling (a 20 dB cut) for its first frames.
namespace {
std::vector<float> gain_after_burst(oc::Limiter lim, std::size_t burst, std::size_t frames) {
  std::vector<float> gains;
  std::vector<float> l(256), r(256);
  for (std::size_t done = 0; done < frames; done += 256) {
    for (std::size_t i = 0; i < 256; ++i) {
      l[i] = done + i < burst ? 10.0f * lim.ceiling() : 0.0f;
      r[i] = 0.01f;
    }
    lim.process(l, r, 1.0f, 1.0f);
    for (std::size_t i = 0; i < 256; ++i) gains.push_back(r[i] / 0.01f);
  }
  return gains;
}
}  // namespace

TEST(Limiter, PlainFormReleasesWithTwoHundredMillisecondConstant) {
  const double rate = 48000.0;
  const auto g = gain_after_burst(oc::Limiter::with_ceiling(rate, 0.891f), 1, 48000);
  // The cut is held 240 frames; then the wanted gain follows
  // 1 - 0.9 e^(-t / 0.2 s). The applied gain is its mean over the
  // 240-frame window, about 120 frames behind, seen on the probe 240 frames
  // later again.
  for (const double t : {0.05, 0.2, 0.5}) {
    const auto at = static_cast<std::size_t>(t * rate) + 360;
    const double expect = 1.0 - 0.9 * std::exp(-t / 0.2);
    EXPECT_NEAR(g[at], expect, 0.003) << t;
  }
}

TEST(Limiter, LiveFormRisesAtFiveDecibelsASecondAfterADeepCut) {
  const double rate = 48000.0;
  // A second of overload lets the live form's smoothed level sink to the cut.
  const auto g = gain_after_burst(oc::Limiter::live(rate), 48000, 6 * 48000);
  const auto db = [&](double t) { return 20.0 * std::log10(g[static_cast<std::size_t>(t * rate)]); };
  EXPECT_NEAR(db(0.9), -20.0, 0.01);
  // From -20 dB up to -2 dB it rises 5 dB a second.
  EXPECT_NEAR(db(2.0) - db(1.5), 2.5, 0.05);
  EXPECT_NEAR(db(3.5) - db(2.5), 5.0, 0.05);
  EXPECT_LT(db(4.0), -2.0);
  // Past -2 dB the ordinary release takes it the rest of the way.
  EXPECT_NEAR(db(5.9), 0.0, 0.01);
}
