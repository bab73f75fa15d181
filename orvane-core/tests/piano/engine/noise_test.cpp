/*
 * Checks that `Noise::add` adds filtered, enveloped noise to a buffer, stops at its end sample,
 * carries its state from call to call and stays finite with degenerate time constants. `direct`
 * recomputes the same signal with a generator and filter of its own, so the main test does not
 * lean on the code it checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "piano/engine/noise.hpp"

namespace pe = orvane_core::piano::engine;

namespace {

constexpr double kRate = 48000.0;

pe::Noise strike() {
  pe::Noise n;
  // A band-pass around 2 kHz, as a note's strike noise has.
  const double w = 2.0 * 3.141592653589793 * 2000.0 / kRate, alpha = std::sin(w) / 1.8;
  n.b0 = alpha / (1 + alpha);
  n.b2 = -alpha / (1 + alpha);
  n.a1 = -2 * std::cos(w) / (1 + alpha);
  n.a2 = (1 - alpha) / (1 + alpha);
  n.rng = 0x1234567887654321ULL;
  n.gain = 0.05;
  // The decay is in seconds, whereas attack, end and the clock count samples.
  n.decay = 0.004;
  n.attack = 37.5;
  n.end = 150;
  return n;
}

// The formula written out with its own generator and filter.
std::vector<double> direct(const pe::Noise& start, std::size_t n, std::uint64_t clock) {
  std::uint64_t state = start.rng;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  std::vector<double> out(n, 0.0);
  // The end is compared with the clock, not with the offset in the buffer: clock 149 leaves one
  // sample and clock 150 none.
  for (std::size_t i = 0; i < n && clock + i < start.end; ++i) {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    const double x = std::ldexp(static_cast<double>(z >> 11), -53) * 2 - 1;
    const double y = start.b0 * x + start.b2 * x2 - start.a1 * y1 - start.a2 * y2;
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    // The envelope follows the clock, but the filter memory above starts from zero at any clock.
    const double t = static_cast<double>(clock + i);
    out[i] = std::exp(-t / kRate / start.decay) * std::min(t / start.attack, 1.0) * start.gain * y;
  }
  return out;
}

}  // namespace

TEST(Noise, AddsItsFormulaAndStopsAtTheEnd) {
  for (const std::uint64_t clock : {0ULL, 20ULL, 149ULL, 150ULL}) {
    pe::Noise n = strike();
    // A non-zero start shows that the noise is added and does not overwrite.
    std::vector<float> buf(200, 0.25F);
    n.add(buf, 200, clock, kRate);
    const auto want = direct(strike(), 200, clock);
    for (std::size_t i = 0; i < buf.size(); ++i)
      ASSERT_EQ(buf[i], 0.25F + static_cast<float>(want[i])) << "clock " << clock << ", sample " << i;
  }
}

TEST(Noise, GoesOnAcrossCalls) {
  pe::Noise whole = strike(), split = strike();
  // Moves the end beyond both blocks, so the cut can't hide a fault at the seam.
  whole.end = split.end = 1000;
  std::vector<float> a(200), b(200);
  whole.add(a, 200, 0, kRate);
  split.add(b, 100, 0, kRate);
  split.add(std::span<float>(b).subspan(100), 100, 100, kRate);
  EXPECT_EQ(a, b);
  EXPECT_EQ(whole.rng, split.rng);
  EXPECT_EQ(whole.y1, split.y1);
}

TEST(Noise, NoTimeConstantOrRampStaysFinite) {
  struct Case {
    double decay, attack;
    std::uint64_t clock;
    bool sounds;  // anything at all but at its first sample
  };
  // A decay of 0 or below leaves no sound after the first sample, and an attack of 0 skips the
  // ramp. Both would otherwise divide by zero.
  const Case cases[] = {
      {0.0, 37.5, 0, false},  // silent: the ramp is 0 where the fall is 1
      {0.0, 0.0, 0, false},   // only the first sample sounds
      {0.0, 0.0, 20, false}, {-1.0, 37.5, 0, false}, {0.004, 0.0, 0, true},  // a whole ramp from the start
  };
  for (const Case& c : cases) {
    pe::Noise n = strike();
    n.decay = c.decay;
    n.attack = c.attack;
    std::vector<float> buf(200, 0.0F);
    n.add(buf, 200, c.clock, kRate);
    bool later = false;
    for (std::size_t i = 0; i < buf.size(); ++i) {
      ASSERT_TRUE(std::isfinite(buf[i])) << c.decay << " " << c.attack << " sample " << i;
      // Sample 0 is left out, since a zero decay may still sound there.
      if (i > 0 && buf[i] != 0.0F) later = true;
    }
    EXPECT_EQ(later, c.sounds) << c.decay << " " << c.attack;
  }
}
