// Auto-level's costs in a running App (silent player, Final quality).
//
// BM_LevelMeasure: one measurement as the App starts it (App::measure_level
// on the sound heard, its thread's result waited for), warm caches (one
// measurement before the timed ones), for the start sound Smooth Tenor,
// the choir preset Mixed Choir Aah and the default piano. Printed: s per
// measurement. Target at most 1 s each: well under the 3 s a rebuild is
// held for its correction, so the hold is never what releases a rebuild.
//
// BM_LevelKey: App::level_key with all four slots on, as the tick's note
// and measure steps build it every frame. Printed: us per key. Target at
// most 10 us, well under 0.1 % of a 60-Hz frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "live/app.hpp"
#include "live/preset_ids.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::live::App;

struct Running {
  fs::path dir;
  std::optional<App> app;
  ~Running() {
    app.reset();
    fs::remove_all(dir);
  }
};

bool start(Running& r, const char* name) {
  r.dir = fs::current_path() / (std::string(name) + "_" + std::to_string(::getpid()));
  fs::remove_all(r.dir);
  fs::create_directories(r.dir);
  orvane::live::LiveArgs args;
  args.silent = true;
  args.osc_in = 0;
  args.settings = r.dir / "settings.json";
  args.home_folder = r.dir;
  args.sound.quality = orvane::sound::Quality::Final;
  auto app = App::create(args, orvane::live::Platform::machine());
  if (!app) return false;
  r.app.emplace(std::move(*app));
  r.app->auto_level.enabled = false;  // measured by hand here
  return true;
}

double measure_once(App& app) {
  const auto t0 = std::chrono::steady_clock::now();
  app.measure_level(app.level_key(), app.level_layers(), std::nullopt);
  auto result = app.auto_level.measuring->result.recv();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  app.auto_level.measuring.reset();
  return result && *result ? s : -1.0;
}

void BM_LevelMeasure(benchmark::State& state, const char* preset) {
  Running r;
  if (!start(r, "level_measure_bench")) {
    state.SkipWithError("the App did not start");
    return;
  }
  App& app = *r.app;
  if (preset == nullptr) {
    app.params = orvane_core::Params{};  // the default piano
  } else if (std::string_view(preset) != "Smooth Tenor") {
    app.open_preset(*orvane::live::list_preset_id(std::string("set:") + preset));
  }
  if (measure_once(app) < 0.0) {
    state.SkipWithError("the measurement failed");
    return;
  }
  double total = 0.0;
  for (auto _ : state) total += measure_once(app);
  state.counters["s"] = total / static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(BM_LevelMeasure, smooth_tenor, "Smooth Tenor")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_LevelMeasure, mixed_choir_aah, "Mixed Choir Aah")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_LevelMeasure, default_piano, nullptr)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_LevelKey(benchmark::State& state) {
  Running r;
  if (!start(r, "level_key_bench")) {
    state.SkipWithError("the App did not start");
    return;
  }
  App& app = *r.app;
  app.on.fill(true);
  double total = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto key = app.level_key();
    total += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(key);
  }
  state.counters["us"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LevelKey)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
