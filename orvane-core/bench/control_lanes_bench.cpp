// The voices' control-step lanes against their scalar twins: one singer's
// tract step (formant and gain glides, resonator update) and a solo member's
// random draws, on a vowel whose targets wander a little every step as a
// singing voice's do. Times are per call.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "base/cpu.hpp"
#include "stream/control_lanes.hpp"
#include "stream/resonators.hpp"

namespace vc = orvane_core::stream::voices;

namespace {

using TractFn = void (*)(vc::TractFilters&, const vc::TractStep&, float, float) noexcept;
using DrawFn = void (*)(std::uint64_t&, bool, vc::SoloDraws&) noexcept;

void BM_TractStep(benchmark::State& state) {
  const bool avx2 = state.range(0) != 0;
  if (avx2 && !orvane_core::has_avx2()) {
    state.SkipWithError("no AVX2");
    return;
  }
  const TractFn fn = avx2 ? vc::tract_step_avx2 : vc::tract_step_scalar;
  vc::TractFilters f;
  f.formant_freq = {700.0f, 1200.0f, 2600.0f, 3300.0f, 4200.0f};
  f.formant_bw = {80.0f, 90.0f, 120.0f, 200.0f, 250.0f};
  vc::set_filters(48000.0f, f, 0.98f);
  std::array<float, 5> tf = f.formant_freq, tb = f.formant_bw;
  float gains[3] = {1.0f, 1.0f, 1.0f};
  const float gain_targets[3] = {1.1f, 0.9f, 1.0f};
  vc::TractStep in;
  in.target_freq = tf.data();
  in.target_bw = tb.data();
  in.coef_f1 = 0.02f;
  in.coef = 0.01f;
  in.gains = gains;
  in.gain_targets = gain_targets;
  std::uint32_t n = 0;
  for (auto _ : state) {
    // A slow wander of F1..F3 and the bandwidths, as the pitch moves them.
    const float w = static_cast<float>(++n % 64) * 1e-4f;
    tf[0] = 700.0f * (1.0f + w);
    tf[1] = 1200.0f * (1.0f - w);
    tf[2] = 2600.0f * (1.0f + w);
    tb[0] = 80.0f * (1.0f + w);
    fn(f, in, 48000.0f, 0.98f);
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_TractStep)->ArgNames({"avx2"})->Arg(0)->Arg(1);

void BM_SoloDraws(benchmark::State& state) {
  const bool avx2 = state.range(0) != 0;
  if (avx2 && !orvane_core::has_avx2()) {
    state.SkipWithError("no AVX2");
    return;
  }
  const DrawFn fn = avx2 ? vc::solo_draws_avx2 : vc::solo_draws_scalar;
  std::uint64_t s = 42;
  vc::SoloDraws d;
  for (auto _ : state) {
    fn(s, true, d);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_SoloDraws)->ArgNames({"avx2"})->Arg(0)->Arg(1);

}  // namespace
