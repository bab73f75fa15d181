// One physical hammer blow: the mode bank stepped at four times the sample
// rate until the hammer has left, scalar against AVX2.
#include <benchmark/benchmark.h>

#include <cmath>

#include "base/cpu.hpp"
#include "piano/model/hammer.hpp"

namespace hm = orvane_core::piano::hammer;

static void BM_HammerStrike(benchmark::State& state) {
  const bool avx2 = state.range(0) != 0;
  // Checked before the AVX2 kernels are chosen, since running them on a processor without those
  // instructions would crash the program.
  if (avx2 && !orvane_core::has_avx2()) {
    state.SkipWithError("no AVX2");
    return;
  }
  hm::StrikeInput in;
  in.key = 39;
  in.f0 = 261.6;
  const auto modes = static_cast<std::size_t>(state.range(1));
  for (std::size_t n = 1; n <= modes; ++n) {
    // Stiff-string stretching: each mode lies a little above its whole multiple of f0. Mode 10
    // gets 2616 * sqrt(1.03), about 2655 Hz.
    in.freqs.push_back(static_cast<double>(n) * in.f0 *
                       std::sqrt(1.0 + 3e-4 * static_cast<double>(n) * static_cast<double>(n)));
    // Higher modes get larger rates, 0.4 for the first and 2.7 for the 24th.
    in.rates.push_back(0.3 + 0.1 * static_cast<double>(n));
  }
  in.position = 0.12;
  in.strings = 3;
  in.speed = 3.0;
  const hm::HammerKernels& kernels = avx2 ? hm::kHammerAvx2 : hm::kHammerScalar;
  for (auto _ : state) benchmark::DoNotOptimize(hm::strike(in, 48000.0, kernels));
}
BENCHMARK(BM_HammerStrike)
    ->ArgNames({"avx2", "modes"})
    ->Args({0, 24})
    ->Args({1, 24})
    ->Args({0, 160})
    ->Args({1, 160})
    ->Unit(benchmark::kMicrosecond);
