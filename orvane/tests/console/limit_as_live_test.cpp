// A finished render through the live limiter, as a band hears the part live.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "frame/limiter.hpp"
#include "player/limit_as_live.hpp"

namespace {

std::vector<float> sine(std::size_t n, float amplitude, double hz = 440.0) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i)
    s[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / 48000.0));
  return s;
}

TEST(LimitAsLive, SilenceStaysSilenceOfItsLength) {
  std::vector<float> l(1000, 0.0f), r(1000, 0.0f);
  EXPECT_EQ(orvane::player::limit_as_live(l, r, 0.0f, 48000.0), 0.0f);
  EXPECT_EQ(l.size(), 1000u);
  EXPECT_EQ(r.size(), 1000u);
  for (std::size_t i = 0; i < l.size(); ++i) EXPECT_EQ(l[i] + r[i], 0.0f);
}

TEST(LimitAsLive, QuietPartComesBackAtItsBandLevelInTime) {
  const auto in = sine(9600, 0.05f);
  for (const float band : {0.0f, -6.0f}) {
    auto l = in, r = in;
    EXPECT_EQ(orvane::player::limit_as_live(l, r, band, 48000.0), 0.0f);
    ASSERT_EQ(l.size(), in.size());
    const float g = std::pow(10.0f, band / 20.0f);
    for (std::size_t i = 0; i < in.size(); ++i) {
      EXPECT_NEAR(l[i], in[i] * g, 1e-6f) << i;
      EXPECT_NEAR(r[i], in[i] * g, 1e-6f) << i;
    }
  }
}

TEST(LimitAsLive, LoudPartIsLimitedUnderTheCeiling) {
  auto l = sine(48000, 0.9f), r = sine(48000, 0.9f, 550.0);
  const float most = orvane::player::limit_as_live(l, r, 12.0f, 48000.0);
  EXPECT_GT(most, 6.0f);
  EXPECT_EQ(l.size(), 48000u);
  EXPECT_EQ(r.size(), 48000u);
  // The limiter's ceiling, after the 6 dB of drive are taken back off.
  const float top = orvane_core::Limiter::kLiveCeiling * 0.5011872f * 1.0001f;
  for (std::size_t i = 0; i < l.size(); ++i) {
    EXPECT_LE(std::fabs(l[i]), top) << i;
    EXPECT_LE(std::fabs(r[i]), top) << i;
  }
}

TEST(LimitAsLive, TheShorterChannelIsPaddedAndEverySampleLimited) {
  // (left, right) lengths: each way round, and within one block of each other.
  const std::size_t cases[][2] = {{256, 1000}, {1000, 256}, {0, 700}, {1000, 1001}};
  const float top = orvane_core::Limiter::kLiveCeiling * 0.5011872f * 1.0001f;
  for (const auto& [nl, nr] : cases) {
    std::vector<float> l(nl, 1.5f), r(nr, -1.5f);
    EXPECT_GT(orvane::player::limit_as_live(l, r, 0.0f, 48000.0), 0.0f);
    const std::size_t n = std::max(nl, nr);
    ASSERT_EQ(l.size(), n) << nl << " " << nr;
    ASSERT_EQ(r.size(), n) << nl << " " << nr;
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_LE(std::fabs(l[i]), top) << nl << " " << nr << " at " << i;
      ASSERT_LE(std::fabs(r[i]), top) << nl << " " << nr << " at " << i;
      if (i >= nl) {
        ASSERT_EQ(l[i], 0.0f);
      }
    }
    // The padded samples of the shorter channel stay silent; the longer
    // one's tail is limited, not passed at its drive.
    EXPECT_LT(std::fabs((nr >= nl ? r : l).back()), top);
  }
}

TEST(LimitAsLive, EqualLengthsKeepTheirBits) {
  // The limiter run by hand over equal channels with the look-ahead appended;
  // a take longer than the pieces it is read and written in too.
  for (const std::size_t frames : {std::size_t{5000}, std::size_t{200003}}) {
    auto l = sine(frames, 0.9f), r = sine(frames, 0.9f, 550.0);
    auto el = l, er = r;
    auto limiter = orvane_core::Limiter::live(48000.0);
    const std::size_t look = limiter.lookahead();
    el.resize(el.size() + look, 0.0f);
    er.resize(er.size() + look, 0.0f);
    const float g = std::pow(10.0f, 6.0f / 20.0f) * 1.9952624f;
    for (std::size_t at = 0; at < el.size(); at += 128) {
      const std::size_t k = std::min<std::size_t>(128, el.size() - at);
      limiter.process(std::span<float>(el.data() + at, k), std::span<float>(er.data() + at, k), g, g);
    }
    orvane::player::limit_as_live(l, r, 6.0f, 48000.0);
    ASSERT_EQ(l.size(), frames);
    for (std::size_t i = 0; i < l.size(); ++i) {
      ASSERT_EQ(l[i], el[i + look] * 0.5011872f) << i;
      ASSERT_EQ(r[i], er[i + look] * 0.5011872f) << i;
    }
  }
}

}  // namespace
