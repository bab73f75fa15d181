#include "clips/a_weighted.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <span>
#include <vector>

#include "base/aligned.hpp"
#include "base/fft.hpp"

namespace orvane::clips {
namespace {

// The curve's constants: 12194^2, 737.9^2, 107.7^2, 20.6^2, and the curve's
// own value at 1000 Hz, by which it is divided so that 1 kHz passes as is.
constexpr double kHigh = 148693636.0;
constexpr double kMidHigh = 544496.41;
constexpr double kMidLow = 11599.29;
constexpr double kLow = 424.36;
constexpr double kAt1k = 0.7943411775965269;

// The squared weights of the n/2 + 1 bins of a length-n transform.
std::vector<double> squared_weights(std::size_t n, double rate) {
  std::vector<double> w2(n / 2 + 1);
  for (std::size_t k = 0; k < w2.size(); ++k) {
    const double w = a_weight(static_cast<double>(k) * rate / static_cast<double>(n));
    w2[k] = w * w;
  }
  return w2;
}

// Adds the weighted power of one channel to `sum`: its first n samples
// (zeros past its end) through a length-n transform.
void add_power(double& sum, std::span<const float> samples, std::size_t n, std::span<const double> w2,
               orvane_core::AlignedVec<double>& time, orvane_core::AlignedVec<std::complex<double>>& bins) {
  const std::size_t have = std::min(samples.size(), n);
  for (std::size_t t = 0; t < have; ++t) time[t] = samples[t];
  std::fill(time.begin() + static_cast<std::ptrdiff_t>(have), time.begin() + static_cast<std::ptrdiff_t>(n), 0.0);
  const std::span<const double> in(time.data(), n);
  const std::span<std::complex<double>> out(bins.data(), n / 2 + 1);
  // The chunk length is planned once for the process; any other length is
  // met once per clip and planned for the call alone.
  if (n == kChunk)
    orvane_core::RealFft64::of_size(n).forward(in, out);
  else
    orvane_core::forward_once(in, out);
  for (std::size_t k = 0; k < out.size(); ++k) sum += std::norm(out[k]) * w2[k];
}

double level_of(std::span<const float> left, std::span<const float> right, std::size_t n, std::span<const double> w2,
                orvane_core::AlignedVec<double>& time, orvane_core::AlignedVec<std::complex<double>>& bins) {
  double s = 0.0;
  add_power(s, left, n, w2, time, bins);
  add_power(s, right, n, w2, time, bins);
  const double nn = static_cast<double>(n);
  return 10.0 * std::log10(s / (2.0 * nn * nn) + 1e-30);
}

}  // namespace

double a_weight(double hz) {
  const double f = std::max(hz, 1.0);
  const double q = f * f;
  return (kHigh * q * q) / ((q + kHigh) * std::sqrt((q + kMidHigh) * (q + kMidLow)) * (q + kLow)) / kAt1k;
}

double a_weighted_db(const Clip& clip, double rate) {
  const std::size_t frames = clip.left.size();
  const std::span<const float> left(clip.left), right(clip.right);
  if (frames > kWholeMost) {
    // Every chunk has the same length, so one set of weights and buffers
    // serves them all.
    const std::size_t chunks = frames / kChunk;
    const auto w2 = squared_weights(kChunk, rate);
    orvane_core::AlignedVec<double> time(kChunk);
    orvane_core::AlignedVec<std::complex<double>> bins(kChunk / 2 + 1);
    double sum = 0.0;
    for (std::size_t c = 0; c < chunks; ++c) {
      const std::size_t at = c * kChunk;
      const auto r =
          at < right.size() ? right.subspan(at, std::min(kChunk, right.size() - at)) : std::span<const float>();
      sum += std::pow(10.0, level_of(left.subspan(at, kChunk), r, kChunk, w2, time, bins) / 10.0);
    }
    return 10.0 * std::log10(sum / static_cast<double>(chunks) + 1e-30);
  }
  const std::size_t n = std::max<std::size_t>(frames, 2);
  const auto w2 = squared_weights(n, rate);
  orvane_core::AlignedVec<double> time(n);
  orvane_core::AlignedVec<std::complex<double>> bins(n / 2 + 1);
  return level_of(left, right, n, w2, time, bins);
}

}  // namespace orvane::clips
