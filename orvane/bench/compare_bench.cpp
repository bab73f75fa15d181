// The compare command's costs. BM_CompareLoad: one piece of three 3-minute
// 48 kHz stereo FLACs (sox-made pink noise at three levels) loaded and
// matched on this thread, as the screen loads a piece; printed: decode_s,
// measure_s, gain_s and overview_s, each step's share of a load. Target: at
// most 2.5 s a load on one core. BM_ClipBlock: one 1024-frame block of the
// clip engine, plain and crossfading (a switch every block). Targets: at
// most 2 us and 4 us a block, against the block's 21 ms. BM_CompareFrame:
// one frame of the compare screen (two pieces of four versions, the play
// head moving a cell every frame) drawn into an off-screen terminal of 300 x
// 80 cells (xterm-256color on /dev/null), only its changed cells written.
// Target: at most 1 ms a frame, with the screen drawing 20 a second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "clips/clip_engine.hpp"
#include "compare/app.hpp"
#include "compare/load.hpp"
#include "compare/screen.hpp"
#include "scratch.hpp"

#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <ncursesw/curses.h>

namespace {

using orvane::compare::LoadTimes;
using orvane::compare::Set;

Set three_renders() {
  const auto dir = orvane::bench::scratch_folder("compare");
  Set set{"piece", {}, {}};
  const char* levels[] = {"0.05", "0.1", "0.2"};
  for (int i = 0; i < 3; ++i) {
    const auto path = dir / ("piece_0" + std::to_string(i + 1) + "_take.flac");
    if (!std::filesystem::exists(path)) {
      const std::string cmd =
          "sox -D -n -r 48000 -c 2 -b 24 '" + path.string() + "' synth 180 pinknoise vol " + levels[i] + " 2>/dev/null";
      if (std::system(cmd.c_str()) != 0) return {};
    }
    set.versions.push_back({"0" + std::to_string(i + 1) + " take", path});
  }
  return set;
}

void BM_CompareLoad(benchmark::State& state) {
  const Set set = three_renders();
  if (set.versions.empty()) {
    state.SkipWithError("sox could not make the renders");
    return;
  }
  LoadTimes times;
  for (auto _ : state) {
    auto loaded = orvane::compare::load(set, 48000.0, true, &times);
    if (!loaded) {
      state.SkipWithError(loaded.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(loaded->gains_db);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["decode_s"] = times.decode / n;
  state.counters["measure_s"] = times.measure / n;
  state.counters["gain_s"] = times.gain / n;
  state.counters["overview_s"] = times.overview / n;
}
BENCHMARK(BM_CompareLoad)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

void BM_ClipBlock(benchmark::State& state) {
  const bool fading = state.range(0) != 0;
  std::vector<orvane::clips::Clip> clips;
  for (int v = 0; v < 3; ++v) {
    orvane::clips::Clip c;
    for (std::size_t i = 0; i < 48000 * 20; ++i) {
      c.left.push_back(static_cast<float>(i % 977) * 1e-3f * static_cast<float>(v + 1));
      c.right.push_back(-c.left.back());
    }
    clips.push_back(std::move(c));
  }
  auto cells = std::make_shared<orvane::clips::ClipCells>();
  orvane::clips::ClipEngine engine(std::move(clips), cells, 24000);
  std::vector<float> left(orvane_core::kBlock), right(orvane_core::kBlock);
  std::uint64_t version = 0;
  for (auto _ : state) {
    if (fading) cells->version.store(++version % 3, std::memory_order_relaxed);
    engine.process(left, right);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
}
BENCHMARK(BM_ClipBlock)->ArgName("fading")->Arg(0)->Arg(1);

void BM_CompareFrame(benchmark::State& state) {
  ::setenv("TERM", "xterm-256color", 1);
  ::setenv("COLUMNS", "300", 1);
  ::setenv("LINES", "80", 1);
  std::FILE* sink = std::fopen("/dev/null", "w");
  std::FILE* source = std::fopen("/dev/null", "r");
  SCREEN* screen = newterm(nullptr, sink, source);
  if (screen == nullptr) {
    state.SkipWithError("no off-screen terminal");
    return;
  }
  if (has_colors()) {
    start_color();
    use_default_colors();
  }
  orvane::compare::App app;
  for (const char* name : {"aria", "mass_take"}) {
    Set set{name, {}, {}};
    for (int v = 1; v <= 4; ++v)
      set.versions.push_back(
          {"0" + std::to_string(v) + " hall", std::string(name) + "_0" + std::to_string(v) + ".flac"});
    app.sets.push_back(std::move(set));
  }
  for (int v = 0; v < 4; ++v) {
    orvane::compare::Overview o{};
    for (std::size_t i = 0; i < o.size(); ++i) o[i] = 0.01f + 0.5f * static_cast<float>((i * 7919 + v) % 101) / 101.0f;
    app.overviews.push_back(o);
    app.gains_db.push_back(-3.5 + v);
  }
  app.control.length = 48000 * 180;
  app.control.gap = 24000;
  app.control.cells->origin.store(48000 * 30);
  app.status = "marked: aria  at 0:30.0  (heard: 01 hall)";
  std::uint64_t head = 0;
  for (auto _ : state) {
    head += app.control.length / 240;  // a cell of the strip a frame
    app.control.cells->position.store(head % app.control.length);
    if (!orvane::compare::draw_frame(app)) state.SkipWithError("the frame was not drawn");
  }
  endwin();
  delscreen(screen);
  std::fclose(sink);
  std::fclose(source);
}
BENCHMARK(BM_CompareFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
