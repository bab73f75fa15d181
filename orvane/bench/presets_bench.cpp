// The preset list with 200 user presets in the presets folder, on a silent
// App at Draft quality (a folder of the build tree, this machine's disk).
//
// BM_PresetListRefresh: the tick's once-a-second refresh of whether a
// previous and a next preset exist: the ordered list and two steps, no file
// read. Printed: ms per refresh. Target at most 1 ms: it runs on the main
// thread inside a frame.
//
// BM_PresetItems: the chooser's rows, each user file read and parsed for its
// layer count. Printed: ms per listing. Target at most 30 ms: the chooser
// opens within two frames.
#include <benchmark/benchmark.h>

#include <chrono>

#include "live/app.hpp"
#include "preset_scene.hpp"

namespace {

using orvane::live::App;

struct Scene : orvane::bench::PresetScene {
  Scene() : PresetScene("presets_bench") {}
};

void BM_PresetListRefresh(benchmark::State& state) {
  Scene scene;
  if (!scene.app) {
    state.SkipWithError(scene.error.c_str());
    return;
  }
  App& app = *scene.app;
  double total_ms = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto order = app.preset_order();
    benchmark::DoNotOptimize(app.preset_step(order, false));
    benchmark::DoNotOptimize(app.preset_step(order, true));
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["ms"] = total_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PresetListRefresh)->Unit(benchmark::kMicrosecond);

void BM_PresetItems(benchmark::State& state) {
  Scene scene;
  if (!scene.app) {
    state.SkipWithError(scene.error.c_str());
    return;
  }
  double total_ms = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(scene.app->preset_items());
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["ms"] = total_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PresetItems)->Unit(benchmark::kMillisecond);

}  // namespace
