// Level measuring's cost: medley_bands_on for a solo voice (Smooth Tenor, the
// five solo pieces) and a choir (Mixed Choir Aah, the four choir pieces) at
// final quality, as the auto-level callers measure. Printed: call_s, the
// call's wall time (the benchmark's own time, real time); slowest_s, the wall
// time of its slowest piece measured alone on this thread; and over_slowest,
// their ratio. The pieces run at once on their own threads, so with a free
// core for each the call costs about its slowest piece: target over_slowest
// at most 1.2 with five free cores.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "sound/built_ins.hpp"
#include "sound/engine_spec.hpp"
#include "sound/level.hpp"
#include "sound/preset_json.hpp"

namespace level = orvane::sound::level;
using orvane::sound::EngineSpec;
using orvane::sound::LayerPreset;
using orvane::sound::Quality;

namespace {

const EngineSpec kSpec{1, 18, Quality::Final};

std::vector<LayerPreset> sound(const char* name) {
  const auto* b = orvane::sound::built_in_named(name);
  if (b == nullptr) return {};
  auto layers = orvane::sound::preset_layers(b->file, b->name, "default");
  return layers ? layers->layers : std::vector<LayerPreset>{};
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_MedleyBandsOn(benchmark::State& state, const char* name) {
  const auto layers = sound(name);
  if (layers.empty()) {
    state.SkipWithError("no such built-in preset");
    return;
  }
  const auto& voice = layers.front().params;
  const auto medley = level::medley_for(voice);
  double slowest = 0.0;
  for (const auto& piece : medley.pieces) {
    const auto prepared = level::prepared(piece.bytes, medley.target);
    const auto start = std::chrono::steady_clock::now();
    auto rows = level::piece_bands_on(prepared, layers, kSpec);
    slowest = std::max(slowest, seconds_since(start));
    benchmark::DoNotOptimize(rows);
  }
  double total = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto rows = level::medley_bands_on(layers, kSpec, voice);
    total += seconds_since(start);
    if (!rows) state.SkipWithError(rows.error().c_str());
    benchmark::DoNotOptimize(rows);
  }
  const double call = total / static_cast<double>(state.iterations());
  state.counters["call_s"] = call;
  state.counters["slowest_s"] = slowest;
  state.counters["over_slowest"] = call / slowest;
}

}  // namespace

BENCHMARK_CAPTURE(BM_MedleyBandsOn, smooth_tenor, "Smooth Tenor")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_MedleyBandsOn, mixed_choir_aah, "Mixed Choir Aah")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
