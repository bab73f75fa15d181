// The measured-table look-ups a note start makes for every partial.
#include <benchmark/benchmark.h>

#include <cmath>

#include "piano/tables/tonematch.hpp"
#include "piano/tables/voicing.hpp"

namespace ov = orvane_core::piano::voicing;

// All partials of one note from the main voicing table, between two
// measured keys and two layers.
static void BM_VoicingPartialsOfANote(benchmark::State& state) {
  const ov::Voicing& table = *ov::Voicing::c5();
  const auto partials = static_cast<unsigned>(state.range(0));
  const double f0 = 110.0;
  for (auto _ : state) {
    double sum = 0;
    for (unsigned k = 1; k <= partials; ++k) {
      if (auto m = ov::Voicing::partial(table, 46, 70.0, k, k * f0 * std::sqrt(1 + 1e-4 * k * k))) sum += m->db;
      sum += ov::db(*ov::Touch::table(), 46, 20.0, k);
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_VoicingPartialsOfANote)->Arg(24)->Arg(160)->Unit(benchmark::kMicrosecond);

static void BM_ToneMatchOfANote(benchmark::State& state) {
  const auto& table = *orvane_core::piano::tonematch::ToneMatch::c5();
  for (auto _ : state) {
    const auto curve = orvane_core::piano::tonematch::ToneMatch::curve(table, 46, 70.0);
    double sum = orvane_core::piano::tonematch::level(table, 46, 70.0);
    for (int k = 1; k <= 160; ++k) sum += orvane_core::piano::tonematch::ToneMatch::at(table, curve, k * 1.01);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_ToneMatchOfANote)->Unit(benchmark::kMicrosecond);
