// The inline exp2, exp and sine (the library's bits) against the library's
// own calls, 1024 arguments in the ranges the voices' control steps pass.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "base/rng.hpp"
#include "voices/synth/float_math.hpp"

namespace ex = orvane_core::voices::exact;

namespace {

std::vector<float> arguments(float lo, float hi) {
  std::vector<float> xs(1024);
  orvane_core::SplitMix64 r(3);
  for (float& x : xs) x = static_cast<float>(lo + (hi - lo) * r.uniform());
  return xs;
}

// fn 0: exp2, 1: exp, 2: sin.
__attribute__((target("avx2,fma"))) float inline_sum(const std::vector<float>& xs, int fn) {
  float sum = 0.0f;
  for (float x : xs) sum += fn == 0 ? ex::exp2f(x) : fn == 1 ? ex::expf(x) : ex::sinf(x);
  return sum;
}
float library_sum(const std::vector<float>& xs, int fn) {
  float sum = 0.0f;
  for (float x : xs) sum += fn == 0 ? std::exp2(x) : fn == 1 ? std::exp(x) : std::sin(x);
  return sum;
}

void BM_FloatMath(benchmark::State& state) {
  const int fn = static_cast<int>(state.range(0));
  const bool inline_form = state.range(1) != 0;
  const auto xs = fn == 0 ? arguments(-6.0f, 4.0f) : fn == 1 ? arguments(-18.6f, 0.0f) : arguments(0.0f, 6.3f);
  for (auto _ : state) benchmark::DoNotOptimize(inline_form ? inline_sum(xs, fn) : library_sum(xs, fn));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_FloatMath)->ArgNames({"fn", "inline"})->ArgsProduct({{0, 1, 2}, {0, 1}});

}  // namespace
