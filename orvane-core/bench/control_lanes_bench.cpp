// The voices' control-step lanes against their scalar twins: one singer's
// tract step (formant and gain glides, resonator update), its segment
// amounts' steps (lanes filled as the control step fills them, in pieces
// just before the call) and a solo member's random draws (with and without
// the formant wander's), on a vowel whose targets wander a little every
// step as a singing voice's do. Times are per call.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "base/cpu.hpp"
#include "stream/control_lanes.hpp"
#include "stream/resonators.hpp"

namespace vc = orvane_core::stream::voices;

namespace {

using TractFn = void (*)(vc::TractFilters&, const vc::TractStep&, float, float) noexcept;
using DrawFn = void (*)(std::uint64_t&, bool, vc::SoloDraws&) noexcept;
using StepFn = void (*)(float*, const float*, const float*, const float*) noexcept;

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
  const bool wander = state.range(1) != 0;
  std::uint64_t s = 42;
  vc::SoloDraws d;
  for (auto _ : state) {
    fn(s, wander, d);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_SoloDraws)->ArgNames({"avx2", "wander"})->ArgsProduct({{0, 1}, {0, 1}});

void BM_StepLanes(benchmark::State& state) {
  const bool avx2 = state.range(0) != 0;
  if (avx2 && !orvane_core::has_avx2()) {
    state.SkipWithError("no AVX2");
    return;
  }
  const StepFn fn = avx2 ? vc::step_lanes_avx2 : vc::step_lanes_scalar;
  // The amounts as a singer's state keeps them, and a segment's targets.
  float amounts[vc::kMathLanes] = {0.1f, 0.0f, 0.5f, 0.2f, 0.0f, 0.3f, 0.1f, 0.0f};
  float fric = 0.4f, asp = 0.05f;
  std::array<float, 6> branches = {0.6f, 0.1f, 0.0f, 0.3f, 0.2f, 0.0f};
  alignas(32) static constexpr float eps[vc::kMathLanes] = {1e-4f, 1e-4f, 1e-5f, 1e-5f, 1e-5f, 1e-5f, 1e-5f, 1e-5f};
  float cf = 0.02f, cv = 0.05f;
  std::uint32_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(branches);
    benchmark::DoNotOptimize(cf);
    fric = (++n % 64 < 32) ? 0.4f : 0.0f;
    alignas(32) float av[vc::kMathLanes], at[vc::kMathLanes], ac[vc::kMathLanes];
    std::memcpy(av, amounts, sizeof av);
    at[0] = fric;
    at[1] = asp;
    std::memcpy(at + 2, branches.data(), 6 * sizeof(float));
    for (float& x : ac) x = cf;
    ac[1] = cv;
    fn(av, at, ac, eps);
    std::memcpy(amounts, av, sizeof av);
    benchmark::DoNotOptimize(amounts);
  }
}
BENCHMARK(BM_StepLanes)->ArgNames({"avx2"})->Arg(0)->Arg(1);

}  // namespace
