// The compare command's costs. BM_CompareLoad: one piece of three 3-minute
// 48 kHz stereo FLACs (sox-made pink noise at three levels) loaded and
// matched on this thread, as the screen loads a piece; printed: decode_s,
// measure_s, gain_s and overview_s, each step's share of a load. Target: at
// most 2.5 s a load on one core. BM_ClipBlock: one 1024-frame block of the
// clip engine, plain and crossfading (a switch every block). Targets: at
// most 2 us and 4 us a block, against the block's 21 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "clips/clip_engine.hpp"
#include "compare/load.hpp"
#include "scratch.hpp"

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

}  // namespace
