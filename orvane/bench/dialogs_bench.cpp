// The dialogs and the diagnostics on a silent App at Draft quality whose
// user folder holds 200 presets, half of them layered (a folder of the
// build tree, this machine's disk).
//
// BM_DiagTickIdle: the tick's diagnostics step on a frame without a new
// statistics record. Printed: ns per call. Target at most 1 us: it runs
// every frame and should cost one lock.
//
// BM_HelpRows: the help rows the window draws every frame while Help is
// open (App::help_rows), and the Help chooser's own rows. Printed: us per
// listing of each. Target at most 50 us.
//
// BM_OpenChooser/n: opening each chooser (Presets, MIDI in, Output, Open
// MIDI file, Help, Reverb type, Velocity curve, Space list, Files, Compare
// with). Printed: ms per opening. Target at most 30 ms (two frames), the
// preset chooser with its 200 files read being the largest.
#include <benchmark/benchmark.h>

#include <chrono>

#include "live/app.hpp"
#include "live/details.hpp"
#include "preset_scene.hpp"

namespace {

using orvane::live::Action;
using orvane::live::App;

struct Scene : orvane::bench::PresetScene {
  Scene() : PresetScene("dialogs_bench") {}
};

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_DiagTickIdle(benchmark::State& state) {
  Scene scene;
  if (!scene.app) {
    state.SkipWithError(scene.error.c_str());
    return;
  }
  App& app = *scene.app;
  // The render thread's record comes once a second: among millions of
  // calls, the one that finds it weighs nothing.
  for (auto _ : state) app.diag_tick();
}
BENCHMARK(BM_DiagTickIdle)->Unit(benchmark::kNanosecond);

void BM_HelpRows(benchmark::State& state) {
  Scene scene;
  if (!scene.app) {
    state.SkipWithError(scene.error.c_str());
    return;
  }
  App& app = *scene.app;
  double rows_ms = 0.0, chooser_ms = 0.0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(app.help_rows());
    rows_ms += ms_since(t0);
    t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(orvane::live::help_chooser_rows());
    chooser_ms += ms_since(t0);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["help_rows_us"] = rows_ms * 1000.0 / n;
  state.counters["chooser_rows_us"] = chooser_ms * 1000.0 / n;
}
BENCHMARK(BM_HelpRows)->Unit(benchmark::kMicrosecond);

const Action kChoosers[] = {Action::Presets, Action::MidiIn,     Action::Output,        Action::OpenMidi,
                            Action::Help,    Action::ReverbType, Action::VelocityCurve, Action(Action::List, 2),
                            Action::Files,   Action::CompareWith};

void BM_OpenChooser(benchmark::State& state) {
  Scene scene;
  if (!scene.app) {
    state.SkipWithError(scene.error.c_str());
    return;
  }
  App& app = *scene.app;
  const Action action = kChoosers[state.range(0)];
  double total_ms = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    app.run_action(action);
    total_ms += ms_since(t0);
    benchmark::DoNotOptimize(app.dialog);
  }
  state.counters["ms"] = total_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OpenChooser)->DenseRange(0, 9)->Unit(benchmark::kMillisecond);

}  // namespace
