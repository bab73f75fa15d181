/*
 * Runs the six bus loops of a kernel table on seeded noise and checks them in two stages. The
 * scalar results are compared with formulas written out in the test, then the AVX2 results with
 * the scalar ones bit for bit. Both stages rely on the seeds 1, 2 and 3 giving the same a, b and
 * starting output each time.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "base/cpu.hpp"
#include "base/rng.hpp"
#include "piano/engine/bus_loops.hpp"

namespace pe = orvane_core::piano::engine;

namespace {

std::vector<float> noise(std::size_t n, std::uint64_t seed) {
  orvane_core::SplitMix64 r(seed);
  std::vector<float> v(n);
  for (float& x : v) x = static_cast<float>(r.uniform() * 4.0 - 2.0);
  return v;
}

// Comparing bit patterns tells -0.0 from 0.0 and lets identical NaNs match, which == on floats
// would not.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](float x, float y) {
           return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y);
         });
}

// Every loop of a table on the same inputs; returns the outputs side by side.
std::vector<std::vector<float>> run_all(const pe::BusKernels& k, std::size_t n) {
  const std::vector<float> a = noise(n, 1), b = noise(n, 2);
  std::vector<std::vector<float>> out;
  for (int what = 0; what < 6; ++what) {
    // The loops write in place, so each starts from a fresh copy; seed 3 lets the test rebuild the
    // values from before the call.
    std::vector<float> o = noise(n, 3);
    switch (what) {
      case 0:
        k.times_row(o.data(), a.data(), n);
        break;
      case 1:
        k.times(o.data(), 0.37F, n);
        break;
      case 2:
        k.add_scaled(o.data(), a.data(), -1.3F, n);
        break;
      case 3:
        k.add(o.data(), a.data(), n);
        break;
      case 4:
        k.add_mean(o.data(), a.data(), b.data(), n);
        break;
      default:
        k.add_root2(o.data(), a.data(), n);
        break;
    }
    out.push_back(o);
  }
  return out;
}

}  // namespace

// The scalar twins are the formulas; the AVX2 forms give their bits, tails included.
TEST(BusLoops, TwinsGiveTheFormulasBits) {
  // With eight floats to an AVX2 register, 7 is all tail, 8 has none, and 13 is one block plus 5.
  for (const std::size_t n : {0UZ, 1UZ, 7UZ, 8UZ, 13UZ, 1024UZ}) {
    const auto scalar = run_all(pe::kBusScalar, n);
    const std::vector<float> a = noise(n, 1), b = noise(n, 2), o = noise(n, 3);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(scalar[0][i], o[i] * a[i]);
      EXPECT_EQ(scalar[1][i], o[i] * 0.37F);
      EXPECT_EQ(scalar[2][i], o[i] + a[i] * -1.3F);
      EXPECT_EQ(scalar[3][i], o[i] + a[i]);
      EXPECT_EQ(scalar[4][i], o[i] + (a[i] + b[i]) * 0.5F);
      EXPECT_EQ(scalar[5][i], o[i] + 1.4142135F * a[i]);
    }
    if (!orvane_core::has_avx2()) continue;
    const auto fast = run_all(pe::kBusAvx2, n);
    for (std::size_t w = 0; w < scalar.size(); ++w)
      EXPECT_TRUE(same_bits(scalar[w], fast[w])) << "loop " << w << ", n " << n;
  }
}
