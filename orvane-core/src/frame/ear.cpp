#include "frame/ear.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include <immintrin.h>

#include "base/aligned.hpp"
#include "base/cpu.hpp"
#include "base/fft.hpp"

namespace orvane_core::ear {

namespace {

// Full-scale digital level against the threshold weights.
constexpr double kCalibration = 2505936168.1363525;
// A band under 10^0.8 is not heard; (10^0.8)^0.23 is what the power law
// subtracts so that the threshold itself contributes 0.
constexpr double kFloor = 6.309573444801933;
constexpr double kFloorHeard = 1.5275660582380728;
// Downward spread: 27 dB per Bark, 10^(-27 * 0.25 / 10) per quarter-Bark band.
constexpr double kDown = 0.21134890398366465;

Tables make_tables() {
  Tables t{};
  for (std::size_t i = 0; i < kBins; ++i) {
    const double f = static_cast<double>(i) * 48000.0 / static_cast<double>(kFrame);
    if (f < 20.0) {
      t.weight[i] = 0.0;
    } else {
      const double khz = f / 1000.0;
      const double threshold_db =
          1.82 * std::pow(khz, -0.8) - 6.5 * std::exp(-0.6 * (khz - 3.3) * (khz - 3.3)) + 0.001 * std::pow(khz, 4.0);
      t.weight[i] = std::pow(10.0, -threshold_db / 10.0);
    }
    const double khz = std::max(f, 20.0) / 1000.0;
    const double bark = 13.0 * std::atan(0.76 * khz) + 3.5 * std::atan((khz / 7.5) * (khz / 7.5));
    t.band[i] = std::clamp(static_cast<int>(std::floor(4.0 * bark)), 0, static_cast<int>(kBands) - 1);
  }
  t.window_energy = 0.0;
  for (std::size_t n = 0; n < kFrame; ++n) {
    t.window[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / 4095.0);
    t.window_energy += t.window[n] * t.window[n];
  }
  for (std::size_t k = 0; k < kBands; ++k) {
    const double z = (static_cast<double>(k) + 0.5) * 0.25;
    t.centre_khz[k] = 1.96 * (z + 0.53) / (26.28 - z);
  }
  return t;
}

// Per bin: the power normalisation and the hearing weight in one factor.
const std::array<double, kBins>& bin_factors() {
  static const auto factors = [] {
    const Tables& t = tables();
    std::array<double, kBins> f{};
    const double norm = 4.0 / (t.window_energy * static_cast<double>(kFrame));
    for (std::size_t i = 0; i < kBins; ++i) f[i] = norm * t.weight[i];
    return f;
  }();
  return factors;
}

// A frame's loudness: a compressive power law over its bands.
double frame_loudness(std::span<const double, kBands> e, double g) noexcept {
  double sum = 0.0;
  for (const double v : e) {
    const double x = v * g;
    if (x > kFloor) sum += std::pow(x, 0.23) - kFloorHeard;
  }
  return 0.25 * sum;
}

// The mean of the frames louder than a quarter of the loudest; 0 when none
// is above 0.
double gated_mean(std::span<const double> n) noexcept {
  if (n.empty()) return 0.0;
  const double top = *std::max_element(n.begin(), n.end());
  if (!(top > 0.0)) return 0.0;
  double sum = 0.0;
  std::size_t count = 0;
  for (const double v : n) {
    if (v > 0.25 * top) {
      sum += v;
      ++count;
    }
  }
  return sum / static_cast<double>(count);
}

// The excitation pattern is gathered in a padded frame: band b at kPad + b,
// with room for the four-wide runs to spill past either end.
constexpr std::size_t kPad = 4;
using Padded = std::array<double, kPad + kBands + kPad>;

// One band's run: four lanes at positions at + m * stride + l (m = 0..runs-1,
// stride 4 going up, -4 going down) start at w[l] and step by `step`. The scalar and AVX2 forms do the same
// multiplications and additions in the same order, so they agree bit for bit.
void run_scalar(double* at, std::ptrdiff_t stride, std::size_t runs, std::array<double, 4> w, double step) noexcept {
  for (std::size_t m = 0; m < runs; ++m, at += stride) {
    for (std::size_t l = 0; l < 4; ++l) {
      at[l] += w[l];
      w[l] *= step;
    }
  }
}

__attribute__((target("avx2"))) void run_avx2(double* at, std::ptrdiff_t stride, std::size_t runs,
                                              std::array<double, 4> w, double step) noexcept {
  __m256d lanes = _mm256_loadu_pd(w.data());
  const __m256d by = _mm256_set1_pd(step);
  for (std::size_t m = 0; m < runs; ++m, at += stride) {
    _mm256_storeu_pd(at, _mm256_add_pd(_mm256_loadu_pd(at), lanes));
    lanes = _mm256_mul_pd(lanes, by);
  }
}

using RunFn = void (*)(double*, std::ptrdiff_t, std::size_t, std::array<double, 4>, double) noexcept;

// The ear model's kernel, one table per form; `loudness_exact` takes the one
// this process runs.
struct EarKernels {
  RunFn run;
};
constexpr EarKernels kEarScalar{run_scalar};
constexpr EarKernels kEarAvx2{run_avx2};

const EarKernels& ear_kernels() noexcept {
  static const EarKernels& kernels = choose_kernels(kEarScalar, kEarAvx2);
  return kernels;
}

// The excitation pattern of one frame at gain g: every band spread upward by a
// level-dependent slope (steeper when quiet and at low frequencies) and
// downward by 27 dB per Bark. The slope's powers come by repeated
// multiplication, four bands a step.
void spread(const BandFrame& in, double g, Padded& out, RunFn run) noexcept {
  const Tables& t = tables();
  constexpr double d2 = kDown * kDown;
  constexpr std::array<double, 4> down_powers{d2 * d2, d2 * kDown, d2, kDown};  // d^4, d^3, d^2, d
  out.fill(0.0);
  for (std::size_t i = 0; i < kBands; ++i) {
    const double v = in[i] * g;
    if (v == 0.0) continue;
    const double level = 10.0 * std::log10(std::max(v, 1e-6));
    const double slope = std::max(24.0 + 0.23 / t.centre_khz[i] - 0.2 * level, 4.0);
    const double up = std::pow(10.0, -slope * 0.25 / 10.0);
    const double up2 = up * up;
    // Upward: bands i, i+1, ... receive v, v*up, v*up^2, ...
    run(out.data() + kPad + i, 4, (kBands - 1 - i) / 4 + 1, {v, v * up, v * up2, v * (up2 * up)}, up2 * up2);
    // Downward: bands i-1, i-2, ... receive v*d, v*d^2, ..., in runs of four
    // laid out in rising band order.
    if (i > 0) {
      run(out.data() + kPad + i - 4, -4, (i - 1) / 4 + 1,
          {v * down_powers[0], v * down_powers[1], v * down_powers[2], v * down_powers[3]}, d2 * d2);
    }
  }
}

}  // namespace

const Tables& tables() {
  static const Tables t = make_tables();
  return t;
}

std::vector<BandFrame> bands(std::span<const float> left, std::span<const float> right) {
  std::vector<BandFrame> out;
  if (left.size() < kFrame || right.size() < kFrame) return out;
  const std::size_t frames = std::min((left.size() - kFrame) / kHop, (right.size() - kFrame) / kHop) + 1;
  out.resize(frames);

  const Tables& t = tables();
  const auto& factor = bin_factors();
  const RealFft64& fft = RealFft64::of_size(kFrame);
  AlignedVec<double> time(kFrame);
  AlignedVec<std::complex<double>> bins(kBins);

  for (std::size_t j = 0; j < frames; ++j) {
    BandFrame& e = out[j];
    e.fill(0.0);
    for (const auto channel : {left, right}) {
      const float* s = channel.data() + j * kHop;
      for (std::size_t n = 0; n < kFrame; ++n) time[n] = static_cast<double>(s[n]) * t.window[n];
      fft.forward(time, bins);
      for (std::size_t i = 0; i < kBins; ++i) e[static_cast<std::size_t>(t.band[i])] += std::norm(bins[i]) * factor[i];
    }
    for (double& v : e) v *= kCalibration;
  }
  return out;
}

double loudness(std::span<const BandFrame> frames, double offset_db) {
  const double g = std::pow(10.0, offset_db / 10.0);
  std::vector<double> n(frames.size());
  for (std::size_t j = 0; j < frames.size(); ++j) n[j] = frame_loudness(frames[j], g);
  return gated_mean(n);
}

namespace {

double loudness_exact_by(std::span<const BandFrame> frames, double offset_db, const EarKernels& kernels) {
  const double g = std::pow(10.0, offset_db / 10.0);
  std::vector<double> n(frames.size());
  Padded spread_frame;
  for (std::size_t j = 0; j < frames.size(); ++j) {
    spread(frames[j], g, spread_frame, kernels.run);
    n[j] = frame_loudness(std::span<const double, kBands>(spread_frame.data() + kPad, kBands), 1.0);
  }
  return gated_mean(n);
}

}  // namespace

double loudness_exact(std::span<const BandFrame> frames, double offset_db) {
  return loudness_exact_by(frames, offset_db, ear_kernels());
}

double detail::loudness_exact_with(std::span<const BandFrame> frames, double offset_db, bool avx2) {
  return loudness_exact_by(frames, offset_db, avx2 ? kEarAvx2 : kEarScalar);
}

double gain_to_match_exact(std::span<const BandFrame> piece, std::span<const BandFrame> reference) {
  const double target = loudness_exact(reference, 0.0);
  const double start = loudness_exact(piece, 0.0);
  double lo = 0.0, hi = 40.0;
  if (start > target) {
    lo = -40.0;
    hi = 0.0;
  }
  double m = (lo + hi) / 2.0;
  for (int step = 0; step < 19; ++step) {
    if (loudness_exact(piece, m) > target) {
      hi = m;
    } else {
      lo = m;
    }
    m = (lo + hi) / 2.0;
  }
  return m;
}

}  // namespace orvane_core::ear
