#pragma once
// Whole-signal convolution by FFT overlap-add, for the older whole-song piano
// renderer, which knows the whole song before it adds the body, soundboard
// and room to it. The streaming engines use the partitioned convolver
// (rooms/conv.hpp) instead.
#include <cstddef>
#include <span>
#include <vector>

namespace orvane_core::rooms::dsp {

// The block layout for a kernel of m samples (m above 0): the FFT length, the
// smallest power of two at or above 2m - 1 but at least 4096, and the number
// of signal samples each block takes, fft - m + 1.
struct ConvolveBlocks {
  std::size_t fft = 0;
  std::size_t step = 0;
};
ConvolveBlocks convolve_blocks(std::size_t kernel_len) noexcept;

// The full linear convolution of signal and kernel: len(signal) + len(kernel)
// - 1 samples, or none when either is empty. The blocks are added into the
// output one after another in signal order, so the result is the same on any
// thread. Pure; any number of threads may call it at once (the FFT plans are
// the process-wide shared ones, made once per length).
std::vector<double> fft_convolve(std::span<const double> signal, std::span<const double> kernel);

}  // namespace orvane_core::rooms::dsp
