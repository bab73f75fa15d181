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
#include <vector>

#include "base/cpu.hpp"
#include "voices/synth/control_lanes.hpp"
#include "voices/synth/resonators.hpp"

namespace vc = orvane_core::voices;

namespace {

using TractFn = void (*)(vc::TractFilters&, const vc::TractStep&, float, float) noexcept;
using DrawFn = void (*)(std::uint64_t&, bool, vc::SoloDraws&) noexcept;
using StepFn = void (*)(float*, const float*, const float*, const float*) noexcept;

// singers:1 times one singer's steps one after another (each waits on the
// last: the latency); singers:16 a step of sixteen singers, independent of
// one another as a choir's are (the throughput), per iteration.
void BM_TractStep(benchmark::State& state) {
  const bool avx2 = state.range(0) != 0;
  if (avx2 && !orvane_core::has_avx2()) {
    state.SkipWithError("no AVX2");
    return;
  }
  const TractFn fn = avx2 ? vc::tract_step_avx2 : vc::tract_step_scalar;
  const auto singers = static_cast<std::size_t>(state.range(1));
  struct Singer {
    vc::TractFilters f;
    std::array<float, 5> tf{}, tb{};
    float gains[3] = {1.0f, 1.0f, 1.0f};
    vc::TractStep in;
  };
  std::vector<Singer> choir(singers);
  const float gain_targets[3] = {1.1f, 0.9f, 1.0f};
  for (std::size_t k = 0; k < singers; ++k) {
    Singer& s = choir[k];
    const float scale = 1.0f + 0.01f * static_cast<float>(k);
    s.f.formant_freq = {700.0f * scale, 1200.0f * scale, 2600.0f * scale, 3300.0f * scale, 4200.0f * scale};
    s.f.formant_bw = {80.0f, 90.0f, 120.0f, 200.0f, 250.0f};
    vc::set_filters(48000.0f, s.f, 0.98f);
    s.tf = s.f.formant_freq;
    s.tb = s.f.formant_bw;
    s.in.target_freq = s.tf.data();
    s.in.target_bw = s.tb.data();
    s.in.coef_f1 = 0.02f;
    s.in.coef = 0.01f;
    s.in.gains = s.gains;
    s.in.gain_targets = gain_targets;
  }
  std::uint32_t n = 0;
  for (auto _ : state) {
    // A slow wander of F1..F3 and the bandwidths, as the pitch moves them.
    const float w = static_cast<float>(++n % 64) * 1e-4f;
    for (std::size_t k = 0; k < singers; ++k) {
      Singer& s = choir[k];
      const float scale = 1.0f + 0.01f * static_cast<float>(k);
      s.tf[0] = 700.0f * scale * (1.0f + w);
      s.tf[1] = 1200.0f * scale * (1.0f - w);
      s.tf[2] = 2600.0f * scale * (1.0f + w);
      s.tb[0] = 80.0f * (1.0f + w);
      fn(s.f, s.in, 48000.0f, 0.98f);
    }
    benchmark::DoNotOptimize(choir.data());
  }
}
BENCHMARK(BM_TractStep)->ArgNames({"avx2", "singers"})->ArgsProduct({{0, 1}, {1, 16}});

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
