// The live App's knob layer as the window's frame meets it.
//
// BM_ScreenKnobs: what the screen asks of the knob layer every frame: the
// label of every registry name, App::visible at the all-panels level, and
// knob_text for the 79 piano knobs it lists. Printed: us per frame. Target
// at most 50 us (0.3 % of a 60 Hz frame).
//
// BM_SetKnobTo: one slider drag step, App::set_knob_to on `size`, moving
// between two values so that every call sets the knob and the rebuild
// time. Target at most 5 us: a drag calls it every frame.
//
// BM_StepDynamics/cold and /cached: App::step_dynamics with no own range
// known, so that it measures the sound's levels on the main thread: cold
// with the process-wide map and the cache folder emptied first (the
// phrases rendered), cached with the table in the map. The default piano
// at Draft, 48 kHz. Printed: ms per step (the slot builds it starts are
// waited for outside the timing).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "live/app.hpp"
#include "live/knob_text.hpp"
#include "live/label.hpp"
#include "mix/dynamics.hpp"
#include "scratch.hpp"
#include "silent_app.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::live::App;
using orvane_core::Params;

void settle(App& app) {
  while (!app.builds.empty()) {
    app.tick();
    ::usleep(2000);
  }
}

void BM_ScreenKnobs(benchmark::State& state) {
  const fs::path dir = orvane::bench::empty_scratch_folder("screen_knobs_bench");
  {
    auto app = orvane::bench::start_app(dir, state);
    if (!app) return;
    app->params = Params{};
    app->sliders = 3;
    const auto registry = orvane_core::params::registry();
    std::size_t bytes = 0;
    for (auto _ : state) {
      for (const auto& row : registry) bytes += orvane::live::label(row.name).size();
      for (std::string_view knob : app->visible()) {
        const auto at = *Params::index(knob);
        bytes += orvane::live::knob_text(app->params.values[at], registry[at]).size();
      }
      benchmark::DoNotOptimize(bytes);
    }
    state.counters["knobs"] = static_cast<double>(app->visible().size());
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_ScreenKnobs)->Unit(benchmark::kMicrosecond);

void BM_SetKnobTo(benchmark::State& state) {
  const fs::path dir = orvane::bench::empty_scratch_folder("set_knob_bench");
  {
    auto app = orvane::bench::start_app(dir, state);
    if (!app) return;
    app->params = Params{};
    bool up = false;
    for (auto _ : state) {
      app->set_knob_to("size", up ? 1.2 : 0.8, false);
      up = !up;
    }
    app->rebuild_at.reset();
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_SetKnobTo)->Unit(benchmark::kMicrosecond);

void BM_StepDynamics(benchmark::State& state) {
  const bool cold = state.range(0) == 0;
  const fs::path dir = orvane::bench::empty_scratch_folder("step_dynamics_bench");
  const fs::path cache = dir / "cache";
  ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  {
    auto app = orvane::bench::start_app(dir, state);
    if (!app) return;
    app->params = Params{};
    app->dynamics = 0.0;
    settle(*app);
    // One measurement first, so that only the level table differs.
    app->step_dynamics(true);
    settle(*app);
    for (auto _ : state) {
      state.PauseTiming();
      app->kept_range.reset();
      app->dynamics = 0.0;
      if (cold) {
        orvane_core::mix::dynamics::forget_kept();
        fs::remove_all(cache);
      }
      state.ResumeTiming();
      app->step_dynamics(true);
      state.PauseTiming();
      settle(*app);
      state.ResumeTiming();
    }
  }
  ::unsetenv("XDG_CACHE_HOME");
  fs::remove_all(dir);
}
BENCHMARK(BM_StepDynamics)
    ->ArgName("cached")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
