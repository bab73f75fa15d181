// The LF solve of a cycle start inside a held note (the return time following
// a vibrato, the shape held, each solve warm-started from the last and taking
// its sine and cosine), scalar against AVX2 (exponentials inline), and the
// same with te moving too (no sine reused).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/cpu.hpp"
#include "voices/synth/glottal.hpp"

namespace vx = orvane_core::voices;

namespace {

void BM_LfSolve(benchmark::State& state) {
  const bool avx2 = state.range(0) != 0;
  const bool shape_moves = state.range(1) != 0;
  if (avx2 && !orvane_core::has_avx2()) {
    state.SkipWithError("no AVX2");
    return;
  }
  const auto solve = avx2 ? vx::lf_solve_clamped_avx2 : vx::lf_solve_clamped_scalar;
  const float te0 = 0.6f, rk = 0.3f;
  vx::LfSolution lf = solve(te0, rk, 1.0f - te0, 0.02f, std::nullopt);
  int cycle = 0;
  for (auto _ : state) {
    const float wobble = std::sin(0.07f * static_cast<float>(cycle % 900));
    const float te = shape_moves ? te0 + 0.01f * wobble : te0;
    const float ta = 0.02f * (1.0f + 0.01f * wobble);
    lf = solve(te, rk, std::max(1.0f - te, 0.04f), ta,
               state.range(2) ? vx::LfWarm{lf.epsilon, lf.alpha, lf.kept} : vx::LfWarm{lf.epsilon, lf.alpha});
    benchmark::DoNotOptimize(lf);
    ++cycle;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LfSolve)->ArgNames({"avx2", "shape_moves", "reuse"})->ArgsProduct({{0, 1}, {0, 1}, {0, 1}});

}  // namespace
