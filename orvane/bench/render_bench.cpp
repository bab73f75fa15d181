// The console program's render as a user runs it, 48 kHz, final quality:
// `cantiva-cli render` started for each iteration, its time the report's
// render_seconds (building the engine, rendering, finishing), its
// realtime_factor the report's. Cold: an empty cache folder each time, so
// rooms and body responses are made anew; warm: a cache folder the first run
// filled.
//
// Songs: the demo (a tenor and a piano layer, examples/), and the test
// chorale sung by a sixteen-singer choir (four parts of four) with a piano
// layer, and each of that band's two layers alone. Targets (warm): demo 100x,
// chorale 40x. BM_ChoraleLayersSideBySide prints slowest_x, the band's time
// over the slower layer's own time: layers render side by side, target at
// most 1.15.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "chorale_band.hpp"
#include "scratch.hpp"

namespace fs = std::filesystem;

namespace {

fs::path scratch() {
  static const fs::path dir = orvane::bench::scratch_folder("render");
  return dir;
}

// The choir and the piano as one band, and each alone: preset files.
fs::path preset_file(int song) {
  if (song == 0) return fs::path(ORVANE_EXAMPLES) / "demo_preset.json";
  const std::string text = orvane::bench::chorale_band(song != 3, song != 2);
  if (text.empty()) return {};
  const fs::path file = scratch() / ("band" + std::to_string(song) + ".json");
  std::ofstream(file) << text;
  return file;
}

fs::path song_file(int song) {
  return song == 0 ? fs::path(ORVANE_EXAMPLES) / "demo.mid" : fs::path(ORVANE_TEST_DATA) / "midi/chorale.mid";
}

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// One render; its report's render_seconds and realtime_factor (0, 0 when it failed).
std::pair<double, double> render_once(int song, const fs::path& cache) {
  const fs::path report = scratch() / "report.json";
  fs::remove(report);
  const std::string cmd = "XDG_CACHE_HOME=" + quote(cache.string()) + " " + quote(CANTIVA_CLI) + " render " +
                          quote(song_file(song).string()) + " --preset-file " + quote(preset_file(song).string()) +
                          " -o " + quote((scratch() / "out.flac").string()) + " --report " + quote(report.string()) +
                          " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {0.0, 0.0};
  std::ifstream in(report);
  std::stringstream ss;
  ss << in.rdbuf();
  const auto j = nlohmann::json::parse(ss.str(), nullptr, false);
  if (j.is_discarded()) return {0.0, 0.0};
  return {j["render_seconds"].get<double>(), j["realtime_factor"].get<double>()};
}

void BM_RenderCommand(benchmark::State& state) {
  const int song = static_cast<int>(state.range(0));
  const bool warm = state.range(1) != 0;
  const fs::path warm_cache = scratch() / "cache_warm";
  if (warm) render_once(song, warm_cache);
  double factors = 0.0;
  int n = 0;
  for (auto _ : state) {
    const fs::path cache = warm ? warm_cache : scratch() / ("cache_cold_" + std::to_string(n));
    const auto [seconds, factor] = render_once(song, cache);
    if (seconds <= 0.0) {
      state.SkipWithError("the render failed");
      break;
    }
    if (!warm) fs::remove_all(cache);
    state.SetIterationTime(seconds);
    factors += factor;
    ++n;
  }
  if (n > 0) state.counters["realtime_factor"] = factors / n;
  state.SetLabel(std::string(song == 0   ? "demo"
                             : song == 1 ? "chorale choir+piano"
                             : song == 2 ? "chorale choir"
                                         : "chorale piano") +
                 (warm ? ", warm" : ", cold"));
}
BENCHMARK(BM_RenderCommand)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->ArgNames({"song", "warm"})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_ChoraleLayersSideBySide(benchmark::State& state) {
  const fs::path cache = scratch() / "cache_warm";
  for (int song : {1, 2, 3}) render_once(song, cache);
  double ratio = 0.0;
  int n = 0;
  for (auto _ : state) {
    const double band = render_once(1, cache).first;
    const double slowest = std::max(render_once(2, cache).first, render_once(3, cache).first);
    state.SetIterationTime(band);
    if (slowest > 0.0) ratio += band / slowest;
    ++n;
  }
  if (n > 0) state.counters["slowest_x"] = ratio / n;
}
BENCHMARK(BM_ChoraleLayersSideBySide)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
