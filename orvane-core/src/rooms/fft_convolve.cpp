#include "rooms/fft_convolve.hpp"

#include <algorithm>
#include <bit>
#include <complex>

#include "base/aligned.hpp"
#include "base/fft.hpp"

namespace orvane_core::rooms::dsp {

ConvolveBlocks convolve_blocks(std::size_t kernel_len) noexcept {
  const std::size_t least = kernel_len == 0 ? 1 : 2 * kernel_len - 1;
  const std::size_t fft = std::max<std::size_t>(4096, std::bit_ceil(least));
  return {fft, fft - kernel_len + 1};
}

std::vector<double> fft_convolve(std::span<const double> signal, std::span<const double> kernel) {
  if (signal.empty() || kernel.empty()) return {};
  const std::size_t s = signal.size(), m = kernel.size();
  const auto [n, step] = convolve_blocks(m);
  // The transforms are real-to-complex: the product of two real signals'
  // spectra gives the same convolution as complex transforms of the real
  // values, within rounding, for half the work.
  const RealFft64& fft = RealFft64::of_size(n);
  AlignedVec<double> time(n, 0.0);
  AlignedVec<std::complex<double>> kernel_bins(fft.bins()), bins(fft.bins());
  std::copy(kernel.begin(), kernel.end(), time.begin());
  fft.forward(time, kernel_bins);

  const std::size_t out_len = s + m - 1;
  std::vector<double> out(out_len, 0.0);
  // n is a power of two, so multiplying by its reciprocal divides exactly.
  const double scale = 1.0 / static_cast<double>(n);
  for (std::size_t h = 0; h < s; h += step) {
    const std::size_t take = std::min(s, h + step) - h;
    std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(h), take, time.begin());
    std::fill(time.begin() + static_cast<std::ptrdiff_t>(take), time.end(), 0.0);
    fft.forward(time, bins);
    // Written out: std::complex's operator* takes the slow path that mends
    // infinities, which these finite spectra never need.
    for (std::size_t k = 0; k < bins.size(); ++k) {
      const double a = bins[k].real(), b = bins[k].imag();
      const double c = kernel_bins[k].real(), d = kernel_bins[k].imag();
      bins[k] = {a * c - b * d, a * d + b * c};
    }
    fft.inverse(bins, time);
    const std::size_t put = std::min(n, out_len - h);
    double* dst = out.data() + h;
    for (std::size_t k = 0; k < put; ++k) dst[k] += time[k] * scale;
  }
  return out;
}

}  // namespace orvane_core::rooms::dsp
