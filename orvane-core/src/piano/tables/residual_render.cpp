// The attack residual's renderer: band noise with random phases, one 512-point
// spectrum every 128 samples, inverse-transformed and overlap-added under a
// Hann window, then cut to 0.4 s with a 50 ms linear fade to exactly zero.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

#include "base/aligned.hpp"
#include "base/convert.hpp"
#include "base/cpu.hpp"
#include "base/fft.hpp"
#include "base/rng.hpp"
#include "piano/tables/loader.hpp"
#include "piano/tables/residual.hpp"

namespace orvane_core::piano::residual {
namespace {

constexpr std::size_t kFft = 512;
constexpr std::size_t kBins = kFft / 2 + 1;
constexpr std::size_t kHop = 128;
constexpr std::size_t kBands = 24;
constexpr std::size_t kPhasors = 4096;

// Unit phasors on a 4096-step circle and their magnitudes (which differ from
// 1 by rounding), built once per process. A draw reads its phasor's parts
// and inverse magnitude together, so they share a place.
struct Phasor {
  double cos = 0.0, sin = 0.0;
  double inverse_norm = 0.0;  // 1 / max(norm, 1e-9)
  double norm = 0.0;
};

struct Circle {
  std::array<Phasor, kPhasors> at;
  std::array<double, kFft> window;
};

const Circle& circle() {
  static const Circle c = [] {
    Circle out;
    for (std::size_t i = 0; i < kPhasors; ++i) {
      const double a = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(kPhasors);
      Phasor& p = out.at[i];
      p.cos = std::cos(a);
      p.sin = std::sin(a);
      p.norm = std::hypot(p.cos, p.sin);
      p.inverse_norm = 1.0 / std::max(p.norm, 1e-9);
    }
    for (std::size_t n = 0; n < kFft; ++n)
      out.window[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / 512.0);
    return out;
  }();
  return c;
}

// A phasor index: the top 12 bits of the next draw.
std::size_t draw_index(SplitMix64& s) { return static_cast<std::size_t>(s.next() >> 52); }

std::optional<Envelope> blend(const std::optional<Envelope>& lo, const std::optional<Envelope>& hi, double t) {
  if (lo && hi)
    return Envelope{lo->peak_db + (hi->peak_db - lo->peak_db) * t, lo->peak_time + (hi->peak_time - lo->peak_time) * t,
                    lo->early_slope + (hi->early_slope - lo->early_slope) * t,
                    lo->late_slope + (hi->late_slope - lo->late_slope) * t};
  return lo ? lo : hi;
}

}  // namespace

void add_windowed_scalar(double* __restrict to, const double* __restrict from, const double* __restrict window,
                         std::size_t count) noexcept {
  for (std::size_t n = 0; n < count; ++n) to[n] += from[n] * window[n];
}

__attribute__((target("avx2"))) void add_windowed_avx2(double* to, const double* from, const double* window,
                                                       std::size_t count) noexcept {
  std::size_t n = 0;
  for (; n + 4 <= count; n += 4)
    _mm256_storeu_pd(to + n, _mm256_add_pd(_mm256_loadu_pd(to + n),
                                           _mm256_mul_pd(_mm256_loadu_pd(from + n), _mm256_loadu_pd(window + n))));
  add_windowed_scalar(to + n, from + n, window + n, count - n);
}

const OverlapKernels& overlap_kernels() noexcept {
  static const OverlapKernels& chosen = choose_kernels(kOverlapScalar, kOverlapAvx2);
  return chosen;
}

std::array<std::size_t, kBands> bins_per_band(const std::array<double, 25>& edges, double rate) noexcept {
  std::array<std::size_t, kBands> count{};
  for (std::size_t k = 1; k < kBins; ++k) {
    const double f = static_cast<double>(k) * rate / 512.0;
    for (std::size_t b = 0; b < kBands; ++b) {
      if (edges[b] <= f && f < edges[b + 1]) {
        ++count[b];
        break;
      }
    }
  }
  return count;
}

std::pair<std::vector<float>, std::vector<float>> Residual::render(const Residual& table, std::uint8_t note,
                                                                   double velocity, double gain, double low_gain,
                                                                   double high_gain, double rate, std::uint64_t seed,
                                                                   double stereo_spread) {
  const Circle& c = circle();
  const OverlapKernels& overlap = overlap_kernels();
  const bool stereo = stereo_spread > 0.0;

  // The measured notes around this one.
  const std::size_t count = table.notes.size();
  std::size_t e = 0;
  while (e < count && table.notes[e].first <= note) ++e;
  std::size_t lower = 0, upper = 0;
  double fn = 0.0;
  if (e > 0 && e < count) {
    lower = e - 1;
    upper = e;
    const double a = table.notes[lower].first, b = table.notes[upper].first;
    fn = (static_cast<double>(note) - a) / (b - a);
  } else if (e == count && count > 0) {
    lower = upper = count - 1;
  }

  std::array<std::optional<Envelope>, kBands> env{};
  if (count > 0) {
    for (std::size_t b = 0; b < kBands; ++b)
      env[b] = blend(env_at(table.notes[lower].second, table.velocities, velocity, b),
                     env_at(table.notes[upper].second, table.velocities, velocity, b), fn);
  }

  const std::size_t length = saturating_cast<std::size_t>(std::floor(0.4 * rate));
  // The work buffers are kept by the thread between renders: a note's are
  // some 150 kB each, and taking them afresh every note costs their pages.
  thread_local std::vector<double> first, second;
  first.assign(length + kFft, 0.0);
  second.assign(stereo ? length + kFft : 0, 0.0);

  // Which band each bin belongs to (kBands: none), and the bins per band.
  const auto& edges = table.band_edges_hz;
  const std::array<std::size_t, kBands> bins_in = bins_per_band(edges, rate);
  std::array<std::size_t, kBins> band_of{};
  std::array<double, kBins> spread{};
  for (std::size_t k = 0; k < kBins; ++k) {
    const double f = static_cast<double>(k) * rate / 512.0;
    band_of[k] = kBands;
    for (std::size_t b = 0; k > 0 && b < kBands; ++b) {
      if (edges[b] <= f && f < edges[b + 1]) {
        band_of[k] = b;
        break;
      }
    }
    // Low bins stay more alike in the two channels: 0.35 of the spread below
    // 110 Hz, rising smoothly to the full spread at 290 Hz.
    const double m = std::clamp((f - 110.0) / 180.0, 0.0, 1.0);
    spread[k] = ((3.0 - 2.0 * m) * (0.65 * m * m) + 0.35) * stereo_spread;
  }
  std::array<bool, kBands> low{};
  for (std::size_t b = 0; b < kBands; ++b) low[b] = std::sqrt(edges[b] * edges[b + 1]) < 500.0;

  SplitMix64 one(seed ^ 0x9e3779b931177604ULL);
  SplitMix64 two(seed ^ 0x9e3779b92e947c16ULL);
  const RealFft64& inv = RealFft64::of_size(kFft);
  AlignedVec<std::complex<double>> x(kBins), y(kBins);
  AlignedVec<double> out(kFft);

  // The transform works in place on the spectrum, which every active frame
  // makes afresh.
  const auto add_frame = [&](std::vector<double>& buffer, AlignedVec<std::complex<double>>& spectrum,
                             std::size_t start) {
    inv.inverse(spectrum, out);
    const std::size_t samples = std::min(buffer.size(), start + kFft) - start;
    overlap.add_windowed(buffer.data() + start, out.data(), c.window.data(), samples);
  };

  const std::size_t frames = length / kHop + 4;
  std::array<double, kBands> amp{};
  for (std::size_t j = 0; j < frames; ++j) {
    const double t = static_cast<double>(kHop * j + 256) / rate;
    bool any = false;
    for (std::size_t b = 0; b < kBands; ++b) {
      amp[b] = 0.0;
      if (!env[b]) continue;
      const double level = level_at(*env[b], t);
      const double g = low[b] ? low_gain : high_gain;
      if (!(level > -100.0) || !(g > 0.0) || bins_in[b] == 0) continue;
      amp[b] = std::sqrt(std::pow(10.0, level / 10.0) / 3.0 * gain * gain * g * g /
                         (2.0 * static_cast<double>(bins_in[b]) * 1.5));
      any = true;
    }
    if (!any) continue;

    for (std::size_t k = 0; k < kBins; ++k) {
      x[k] = 0.0;
      y[k] = 0.0;
      const std::size_t b = band_of[k];
      if (b == kBands || !(amp[b] > 0.0)) continue;
      const double a = amp[b];
      const std::size_t i1 = draw_index(one);
      const double re1 = c.at[i1].cos, im1 = c.at[i1].sin;
      x[k] = {a * re1, a * im1};
      if (!stereo) continue;
      const std::size_t i2 = draw_index(two);
      const double re2 = c.at[i2].cos, im2 = c.at[i2].sin;
      const double s = spread[k];
      // The second channel's phase: the first's, turned towards a phase of
      // its own by the bin's spread, kept at the same amplitude.
      if (s == 1.0) {
        const double g = a * c.at[i2].inverse_norm;
        y[k] = {g * re2, g * im2};
      } else {
        const double re = re2 * s + re1 * (1.0 - s);
        const double im = im2 * s + im1 * (1.0 - s);
        const double g = a / std::max(std::sqrt(re * re + im * im), 1e-9);
        y[k] = {g * re, g * im};
      }
    }
    x[0].imag(0.0);
    x[kBins - 1].imag(0.0);
    y[0].imag(0.0);
    y[kBins - 1].imag(0.0);
    if (stereo) add_frame(second, y, kHop * j);
    add_frame(first, x, kHop * j);
  }

  const std::size_t fade = saturating_cast<std::size_t>(std::floor(0.05 * rate));
  const auto finish = [&](const std::vector<double>& buffer) {
    const std::size_t kept = std::min(buffer.size(), length);
    std::vector<float> samples(kept);
    const double* from = buffer.data();
    float* to = samples.data();
    // Up to the fade each sample as it is, then the fade to exactly zero:
    // sample i, `back` places before the end, times back / fade.
    const std::size_t plain = fade > 0 && kept > fade ? kept - fade : (fade > 0 ? 0 : kept);
    for (std::size_t i = 0; i < plain; ++i) to[i] = static_cast<float>(from[i]);
    for (std::size_t i = plain; i < kept; ++i) {
      const std::size_t back = kept - 1 - i;
      to[i] = static_cast<float>(from[i] * (static_cast<double>(back) / static_cast<double>(fade)));
    }
    return samples;
  };
  return {finish(first), stereo ? finish(second) : std::vector<float>{}};
}

}  // namespace orvane_core::piano::residual
