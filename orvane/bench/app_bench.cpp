// The live App's start and its settings writes, as the window meets them.
//
// BM_AppStart: App::create to a running silent player, warm caches (one
// start before the timed ones), for the start sound Smooth Tenor and for the
// default piano (the Session Player in its Studio room), both at Final
// quality. Printed: ms per start. Target at most 500 ms each: the window
// opens only after it, and the engine build is its one slow step.
//
// BM_KeepSetting: one kept choice written into a settings file of twelve
// keys in a folder of the build tree (this machine's disk, not /tmp), with
// the write's fsyncs. Printed: median_ms and p99_ms over the calls. Target
// p99 at most 16 ms, one frame at 60 Hz: it runs on the main thread inside
// actions and the tick.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "live/app.hpp"
#include "live/settings.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::live::App;
using orvane::live::LiveArgs;

fs::path scratch(const char* name) {
  const fs::path dir = fs::current_path() / (std::string(name) + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void BM_AppStart(benchmark::State& state) {
  const fs::path dir = scratch("app_start_bench");
  LiveArgs args;
  args.silent = true;
  args.osc_in = 0;
  args.settings = dir / "settings.json";
  args.home_folder = dir;
  args.sound.quality = orvane::sound::Quality::Final;
  if (state.range(0) == 1) args.sound.space = "Studio";  // the default piano
  const auto platform = orvane::live::Platform::machine();
  {
    auto warm = App::create(args, platform);
    if (!warm) {
      state.SkipWithError(warm.error().c_str());
      return;
    }
  }
  // Each start is timed alone; the App before it ends outside the timing.
  double total_ms = 0.0;
  std::optional<App> running;
  for (auto _ : state) {
    running.reset();
    const auto t0 = std::chrono::steady_clock::now();
    auto app = App::create(args, platform);
    const auto t1 = std::chrono::steady_clock::now();
    total_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    if (!app || !app->player.has_render_thread()) {
      state.SkipWithError("the App did not start");
      break;
    }
    running.emplace(std::move(*app));
  }
  running.reset();
  state.counters["ms"] = total_ms / static_cast<double>(state.iterations());
  state.SetLabel(state.range(0) == 1 ? "default piano" : "Smooth Tenor");
  fs::remove_all(dir);
}
BENCHMARK(BM_AppStart)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_KeepSetting(benchmark::State& state) {
  const fs::path dir = scratch("keep_setting_bench");
  const fs::path file = dir / "Tarvo Works" / "Cantiva" / "settings.json";
  for (const char* key : {"auto_level", "delay", "dynamics", "midi_folder", "midi_in", "midi_out", "output", "preset",
                          "sliders", "touch:", "touch:Keys"})
    orvane::live::keep_setting(file, key, "a value of some length, as kept choices are");
  std::vector<double> ms;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    orvane::live::keep_setting(file, "delay", i++ % 2 ? "0.020" : "0.025");
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  fs::remove_all(dir);
}
BENCHMARK(BM_KeepSetting)->Unit(benchmark::kMillisecond)->Iterations(400);

}  // namespace
