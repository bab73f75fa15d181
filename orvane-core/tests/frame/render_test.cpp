#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "frame/render.hpp"

namespace oc = orvane_core;
namespace render = orvane_core::render;

TEST(Render, QualityNames) {
  EXPECT_EQ(oc::name(oc::QualityLevel::Draft), "Draft");
  EXPECT_EQ(oc::name(oc::QualityLevel::Regular), "Regular");
  EXPECT_EQ(oc::name(oc::QualityLevel::Final), "Final");
}

TEST(Render, FinishCutsTheSilentTailButNotBelowTheLeastLength) {
  const std::uint32_t rate = 1000;
  // 2 s of sound, then 3 s under -90 dBFS (after the gain of 0.5).
  std::vector<double> l(5000, 0.0), r(5000, 0.0);
  for (std::size_t i = 0; i < 2000; ++i) l[i] = 0.4 * std::sin(0.01 * static_cast<double>(i));
  l[1999] = 0.8;
  for (std::size_t i = 2000; i < 5000; ++i) r[i] = 6e-5;  // 3e-5 after the gain
  struct Case {
    double least_seconds;
    std::uint64_t frames;
    std::size_t kept;
  };
  const Case cases[] = {
      {0.0, 5000, 2010},   // the quiet tail goes but for its 10-ms fade
      {3.5, 5000, 3510},   // kept up to the least length, and the fade
      {9.0, 5000, 5000},   // the least length is never more than the frames
      {1.0, 1500, 1500},   // only the first frames are searched
      {0.0, 99999, 2010},  // frames beyond the channels: their length
  };
  for (const auto& c : cases) {
    const auto out = render::finish(l, r, 0.5, c.least_seconds, c.frames, 7, 3, rate);
    ASSERT_EQ(out.left.size(), c.kept) << c.least_seconds;
    ASSERT_EQ(out.right.size(), c.kept);
    EXPECT_EQ(out.seconds, static_cast<double>(c.kept) / rate);
    EXPECT_EQ(out.notes, 7u);
    EXPECT_EQ(out.other, 3u);
    EXPECT_EQ(out.rate, rate);
    if (c.kept >= 2000) {
      EXPECT_EQ(out.left[1999], 0.4f);
      EXPECT_NEAR(out.peak_db, 20.0 * std::log10(0.4), 1e-6);
    }
  }
  // Just over -90 dBFS counts as sound.
  r[4000] = 2.0 * 3.2e-5;
  EXPECT_EQ(render::finish(l, r, 0.5, 0.0, 5000, 0, 0, rate).left.size(), 4011u);
}

// A cut tail never stops mid-waveform: its first 10 ms stay and fall to 0
// by a half-cosine, and nothing before them moves.
TEST(Render, FinishFadesTheCutTail) {
  struct Case {
    std::uint32_t rate;
    std::size_t sound, frames, kept;
  };
  const Case cases[] = {
      {48000, 48000, 96000, 48480},  // 480 frames of fade
      {44100, 4410, 9000, 4851},     // 441
      {1000, 100, 104, 104},         // a tail shorter than the fade: all of it
  };
  for (const auto& c : cases) {
    std::vector<double> l(c.frames), r(c.frames);
    for (std::size_t i = 0; i < c.frames; ++i) {
      // A tone that falls under -90 dBFS at `sound` and keeps ringing there.
      const double a = i < c.sound ? 0.5 : 2e-5;
      l[i] = a * std::sin(0.05 * static_cast<double>(i));
      r[i] = a * std::cos(0.05 * static_cast<double>(i));
    }
    const auto out = render::finish(l, r, 1.0, 0.0, c.frames, 0, 0, c.rate);
    ASSERT_EQ(out.left.size(), c.kept) << c.rate;
    const std::size_t fade = c.kept - c.sound;
    for (std::size_t i = 0; i < c.kept; ++i) {
      const double g =
          i < c.sound ? 1.0 : 0.5 * (std::cos(std::numbers::pi * double(i - c.sound + 1) / double(fade)) + 1.0);
      ASSERT_EQ(out.left[i], static_cast<float>(l[i] * g)) << i;
      ASSERT_EQ(out.right[i], static_cast<float>(r[i] * g)) << i;
    }
    EXPECT_EQ(out.left.back(), 0.0F);
    EXPECT_EQ(out.right.back(), 0.0F);
  }
}

TEST(Render, FinishOfSilenceKeepsTheLeastLength) {
  const std::vector<double> z(3000, 0.0);
  const auto out = render::finish(z, z, 1.0, 1.5, 3000, 0, 0, 1000);
  EXPECT_EQ(out.left.size(), 1500u);
  EXPECT_EQ(out.peak_db, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(render::finish(z, z, 1.0, 0.0, 3000, 0, 0, 1000).left.size(), 0u);
}
