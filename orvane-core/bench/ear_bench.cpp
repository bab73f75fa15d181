// The perceptual loudness model on a minute of stereo 48 kHz audio: the band
// frames, and matching one piece's loudness to another's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "base/rng.hpp"
#include "frame/ear.hpp"

namespace {

// A sine that changes pitch every quarter second, plus faint noise, repeatable for a given seed.
std::vector<float> minute(std::uint64_t seed) {
  orvane_core::SplitMix64 rng(seed);
  std::vector<float> s(48000 * 60);
  double f = 300.0, phase = 0.0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A draw of 0.5 gives floor(18) / 12 = 1.5 octaves above 110 Hz, about 311 Hz.
    if (i % 12000 == 0) f = 110.0 * std::pow(2.0, std::floor(rng.uniform() * 36.0) / 12.0);
    // Adding up the phase keeps the wave continuous where the pitch changes.
    phase += 2.0 * std::numbers::pi * f / 48000.0;
    s[i] = static_cast<float>(0.3 * std::sin(phase) + 0.01 * rng.normal_like());
  }
  return s;
}

void BM_EarBandsOfAMinute(benchmark::State& state) {
  const auto l = minute(1), r = minute(2);
  for (auto _ : state) benchmark::DoNotOptimize(orvane_core::ear::bands(l, r));
}
BENCHMARK(BM_EarBandsOfAMinute)->Unit(benchmark::kMillisecond);

void BM_EarGainToMatchAMinute(benchmark::State& state) {
  // Both band analyses are done before the loop, so only the matching is timed.
  const auto a = orvane_core::ear::bands(minute(1), minute(2));
  const auto b = orvane_core::ear::bands(minute(3), minute(4));
  for (auto _ : state) benchmark::DoNotOptimize(orvane_core::ear::gain_to_match_exact(a, b));
}
BENCHMARK(BM_EarGainToMatchAMinute)->Unit(benchmark::kMillisecond);

}  // namespace
