// Integrated loudness and true peak of a 10-minute stereo 48 kHz take, ours
// beside libebur128 on the same samples; and the live limiter per frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include <ebur128.h>

#include "base/rng.hpp"
#include "frame/limiter.hpp"
#include "frame/loudness.hpp"

namespace {

constexpr unsigned kRate = 48000;

// The same samples are kept in both layouts, separate channels for our code and interleaved for
// libebur128, so neither side's timing includes a conversion.
struct Take {
  std::vector<float> left, right, interleaved;
};

// Music-like: a struck tone every quarter second with a little noise.
const Take& ten_minutes() {
  // Built on the first call and kept. The benchmarks fetch it before their loops, so the synthesis
  // is not timed.
  static const Take take = [] {
    Take t;
    const std::size_t n = static_cast<std::size_t>(kRate) * 600;
    t.left.resize(n);
    t.right.resize(n);
    orvane_core::SplitMix64 rng(11);
    double f = 220.0, amp = 0.3, phase = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      // 12000 frames are a quarter second at 48 kHz. Frame 0 strikes too, so the starting f and
      // amp are replaced before use.
      if (i % 12000 == 0) {
        // A whole number of semitones above 110 Hz: a draw of 0.5 gives 18, which is about 311 Hz.
        f = 110.0 * std::pow(2.0, std::floor(rng.uniform() * 36.0) / 12.0);
        amp = 0.1 + 0.4 * rng.uniform();
      }
      // Restarts at each strike and falls to about 0.37 of amp by the next one.
      const double env = amp * std::exp(-4.0 * static_cast<double>(i % 12000) / kRate);
      // Accumulated rather than computed from i, so a new pitch carries on from the current phase.
      phase += 2.0 * std::numbers::pi * f / kRate;
      const double s = env * std::sin(phase);
      // Each channel draws its own noise, so the right is not just a scaled copy of the left.
      t.left[i] = static_cast<float>(s + 0.01 * rng.normal_like());
      t.right[i] = static_cast<float>(0.8 * s + 0.01 * rng.normal_like());
    }
    t.interleaved.resize(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
      t.interleaved[2 * i] = t.left[i];
      t.interleaved[2 * i + 1] = t.right[i];
    }
    return t;
  }();
  return take;
}

double ours(const Take& t) {
  return orvane_core::loudness::integrated(t.left, t.right, kRate) +
         orvane_core::loudness::true_peak_db(t.left, t.right);
}

double reference(const Take& t) {
  ebur128_state* st = ebur128_init(2, kRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  // The count is in frames, not floats, hence left.size() and not interleaved.size().
  ebur128_add_frames_float(st, t.interleaved.data(), t.left.size());
  double lufs = 0, pl = 0, pr = 0;
  ebur128_loudness_global(st, &lufs);
  // libebur128 gives the peak as linear amplitude, one channel at a time, so this sum is not
  // comparable with that of ours(); it only keeps the results in use.
  ebur128_true_peak(st, 0, &pl);
  ebur128_true_peak(st, 1, &pr);
  ebur128_destroy(&st);
  return lufs + pl + pr;
}

// Both on the same buffer in one run; the counter `ratio` is libebur128's time
// over ours (above 1: ours is faster).
void BM_LoudnessAndTruePeakVsLibebur128(benchmark::State& state) {
  const Take& t = ten_minutes();
  double ours_s = 0.0, ref_s = 0.0;
  for (auto _ : state) {
    const auto a = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ours(t));
    const auto b = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(reference(t));
    const auto c = std::chrono::steady_clock::now();
    ours_s += std::chrono::duration<double>(b - a).count();
    ref_s += std::chrono::duration<double>(c - b).count();
  }
  const double iters = static_cast<double>(state.iterations());
  state.counters["ours_s"] = ours_s / iters;
  state.counters["ebur128_s"] = ref_s / iters;
  state.counters["ratio"] = ref_s / ours_s;
}
BENCHMARK(BM_LoudnessAndTruePeakVsLibebur128)->Unit(benchmark::kMillisecond)->Iterations(2);

// Argument: the noise level in hundredths; 10 never reaches the ceiling, 60
// keeps the limiter at work.
void BM_LiveLimiterBlock(benchmark::State& state) {
  auto lim = orvane_core::Limiter::live(kRate);
  const double level = static_cast<double>(state.range(0)) / 100.0;
  std::vector<float> l(1024), r(1024);
  orvane_core::SplitMix64 rng(5);
  for (std::size_t i = 0; i < l.size(); ++i) {
    l[i] = static_cast<float>(level * rng.normal_like());
    r[i] = static_cast<float>(level * rng.normal_like());
  }
  const auto in_l = l, in_r = r;
  for (auto _ : state) {
    // Every pass starts from the same samples, whatever process does to its buffers. Both copies
    // are inside the timed loop and count in ns_per_frame.
    l = in_l;
    r = in_r;
    benchmark::DoNotOptimize(lim.process(l, r, 1.0f, 1.0f));
  }
  // The inverted rate is time over (iterations * 1024e-9), which reads as nanoseconds per frame:
  // 2048 ns a block shows as 2.
  state.counters["ns_per_frame"] =
      benchmark::Counter(1024.0 * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LiveLimiterBlock)->Arg(10)->Arg(60);

}  // namespace

namespace {

void BM_IntegratedOfTenMinutes(benchmark::State& state) {
  const Take& t = ten_minutes();
  for (auto _ : state) benchmark::DoNotOptimize(orvane_core::loudness::integrated(t.left, t.right, kRate));
}
BENCHMARK(BM_IntegratedOfTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_TruePeakOfTenMinutes(benchmark::State& state) {
  const Take& t = ten_minutes();
  for (auto _ : state) benchmark::DoNotOptimize(orvane_core::loudness::true_peak_db(t.left, t.right));
}
BENCHMARK(BM_TruePeakOfTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
