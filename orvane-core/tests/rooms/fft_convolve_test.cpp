// The whole-signal FFT convolution against small exact cases and against a
// direct convolution summed term by term.
#include "rooms/fft_convolve.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/rng.hpp"

namespace dsp = orvane_core::rooms::dsp;

namespace {

// Both inputs need at least one sample, since with both empty the unsigned length would wrap
// round.
std::vector<double> direct(const std::vector<double>& x, const std::vector<double>& h) {
  std::vector<double> y(x.size() + h.size() - 1, 0.0);
  for (std::size_t i = 0; i < x.size(); ++i)
    for (std::size_t j = 0; j < h.size(); ++j) y[i + j] += x[i] * h[j];
  return y;
}

std::vector<double> noise(std::size_t n, std::uint64_t seed) {
  orvane_core::SplitMix64 rng(seed);
  std::vector<double> v(n);
  for (double& x : v) x = 2.0 * rng.uniform() - 1.0;
  return v;
}

}  // namespace

TEST(FftConvolve, SmallCasesAreExactWithinRounding) {
  struct Case {
    std::vector<double> signal, kernel, want;
  };
  const Case cases[] = {
      {{1, 2, 3}, {1}, {1, 2, 3}},
      {{1}, {0.5, 0.25}, {0.5, 0.25}},
      {{}, {1, 2}, {}},
      {{1, 2}, {}, {}},
  };
  for (const Case& c : cases) {
    const auto got = dsp::fft_convolve(c.signal, c.kernel);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-15) << i;
  }
}

TEST(FftConvolve, BlockLayoutFollowsTheKernel) {
  struct Case {
    std::size_t kernel, fft, step;
  };
  // The step is fft - kernel + 1, the most signal whose full convolution fits one transform
  // without wrapping: 8192 - 3000 + 1 = 5193. The transform is the smallest power of two that
  // holds twice the kernel, but at least 4096, so a kernel of 2049 (twice is 4098) moves up to
  // 8192.
  const Case cases[] = {
      {1, 4096, 4096}, {2048, 4096, 2049}, {2049, 8192, 6144}, {3000, 8192, 5193}, {144000, 524288, 380289}};
  for (const Case& c : cases) {
    const auto b = dsp::convolve_blocks(c.kernel);
    EXPECT_EQ(b.fft, c.fft) << c.kernel;
    EXPECT_EQ(b.step, c.step) << c.kernel;
  }
}

TEST(FftConvolve, MatchesDirectConvolutionAroundTheBlockEdges) {
  for (const std::size_t m : {1u, 7u, 2048u, 2049u, 3000u}) {
    const std::size_t step = dsp::convolve_blocks(m).step;
    // Lengths one below, at and one above a step catch errors at the seam between blocks; 2 * step
    // + 3 needs three blocks, the last nearly empty.
    for (const std::size_t s : {std::size_t{1}, std::size_t{5}, step - 1, step, step + 1, 2 * step + 3}) {
      const auto x = noise(s, 11 * s + m), h = noise(m, 3 * m + 1);
      const auto want = direct(x, h);
      const auto got = dsp::fft_convolve(x, h);
      ASSERT_EQ(got.size(), want.size());
      double largest = 0.0, worst = 0.0;
      for (std::size_t i = 0; i < want.size(); ++i) {
        largest = std::max(largest, std::abs(want[i]));
        worst = std::max(worst, std::abs(got[i] - want[i]));
      }
      // FFT rounding spreads over a whole block, so the error is held against the largest output
      // and not against each sample's own value, which may be near zero.
      EXPECT_LE(worst, 1e-12 * largest) << "kernel " << m << " signal " << s;
    }
  }
}
