// A finished render through the live limiter, as a band hears the part live.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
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

TEST(LimitAsLive, RightBeyondTheBlocksPassesUnlimited) {
  // Left of 256 frames plus the look-ahead of 240 at 48 kHz: 4 blocks of
  // 128, the last holding 112 frames of the left, so the limiter takes 496.
  const std::size_t look = 240;
  std::vector<float> l(256, 0.0f);
  std::vector<float> r(1000, 0.0f);
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = 1.5f;  // loud enough to be limited inside the blocks
  const float most = orvane::player::limit_as_live(l, r, 0.0f, 48000.0);
  EXPECT_GT(most, 0.0f);
  EXPECT_EQ(l.size(), 256u);
  EXPECT_EQ(r.size(), 1000u - look);
  const std::size_t limited = 256 + look;
  for (std::size_t i = limited - look; i < r.size(); ++i) EXPECT_FLOAT_EQ(r[i], 1.5f * 0.5011872f) << i;
  EXPECT_LT(r[limited - look - 1], 1.5f * 0.5011872f);
}

}  // namespace
