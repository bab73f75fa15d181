// The piano engine playing a dense piece offline at 48 kHz on one core:
// tests/data/midi/dense_piano.mid (written by the mido script beside it),
// 60 s of ten notes a second over keys 36 to 96 at velocities 40 to 110,
// the pedal down through each 2-s bar and up for 50 ms between, rendered by
// render_offline_watched with default knobs at each quality, and at Final
// once more with the pedal held throughout. The offline driver announces
// each note-on half a second ahead, so the notes are built on the engine's
// render-ahead threads ("served" counts those taken ready).
//
// "x_realtime" is seconds of music per second of the rendering thread's
// processor time; "x_realtime_all" the same per second of the processor
// time of every thread of the process (the render-ahead threads included); "voice_partials" and "bank_partials" are the
// partials sounding in the voices and in the string bank, averaged over the blocks; "partial_samples_s" is both
// together times the samples rendered each second of processor time. Last, the wall time of building an engine with the
// caches warm (the first build, which fills them, is left out).
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "frame/midi.hpp"
#include "frame/params.hpp"
#include "mix/offline.hpp"
#include "piano/engine/synth_engine.hpp"
#include "thread_clock.hpp"

namespace oc = orvane_core;

using orvane_core::bench::process_seconds;
using orvane_core::bench::thread_seconds;

namespace {

constexpr double kRate = 48000.0;

std::vector<oc::midi::Event> dense_piece(bool pedal_held) {
  std::vector<oc::midi::Event> out;
  const auto bytes = oc::read_file(std::string(ORVANE_TEST_DATA) + "/midi/dense_piano.mid");
  if (!bytes) return out;
  const auto perf = oc::midi::parse(*bytes);
  if (!perf) return out;
  if (pedal_held) out.push_back({0.0, 0, oc::EventKind::sustain(127)});
  for (const auto& e : perf->events)
    if (!pedal_held || !e.kind.is(oc::Kind::Sustain)) out.push_back(e);
  return out;
}

void dense(benchmark::State& state, oc::QualityLevel quality, bool pedal_held) {
  const auto events = dense_piece(pedal_held);
  if (events.empty()) {
    state.SkipWithError("no dense_piano.mid");
    return;
  }
  const oc::Params p;
  double music = 0.0, spent = 0.0, spent_all = 0.0, served = 0.0, voice_partials = 0.0, bank_partials = 0.0,
         voices = 0.0, blocks = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    auto e = std::make_unique<oc::piano::engine::SynthEngine>(p, kRate, quality, 1);
    state.ResumeTiming();
    oc::piano::engine::SynthEngine* engine = e.get();
    const auto count = [&](double) {
      for (const auto& v : engine->voices) voice_partials += static_cast<double>(v.partials.size());
      bank_partials += engine->bank ? static_cast<double>(engine->bank->size()) : 0.0;
      voices += static_cast<double>(engine->voices.size());
      blocks += 1.0;
      return true;
    };
    const double t0 = thread_seconds();
    const double all0 = process_seconds();
    const auto out = oc::mix::render_offline_watched(*e, events, kRate, 2.0, nullptr, count);
    spent += thread_seconds() - t0;
    spent_all += process_seconds() - all0;
    served += static_cast<double>(e->notes_ahead());
    music += static_cast<double>(out.left.size()) / kRate;
    benchmark::DoNotOptimize(out.left.data());
    state.PauseTiming();
    e.reset();
    state.ResumeTiming();
  }
  const double x = music / spent;
  state.counters["x_realtime"] = x;
  state.counters["x_realtime_all"] = music / spent_all;
  state.counters["served"] = served / static_cast<double>(state.iterations());
  state.counters["voices"] = voices / blocks;
  state.counters["voice_partials"] = voice_partials / blocks;
  state.counters["bank_partials"] = bank_partials / blocks;
  state.counters["partial_samples_s"] = (voice_partials + bank_partials) / blocks * kRate * x;
}

void BM_PianoDense(benchmark::State& state) { dense(state, static_cast<oc::QualityLevel>(state.range(0)), false); }
BENCHMARK(BM_PianoDense)->ArgNames({"quality"})->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PianoDensePedalHeld(benchmark::State& state) { dense(state, oc::QualityLevel::Final, true); }
BENCHMARK(BM_PianoDensePedalHeld)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PianoBuild(benchmark::State& state) {
  const auto quality = static_cast<oc::QualityLevel>(state.range(0));
  const oc::Params p;
  (void)oc::piano::engine::SynthEngine(p, kRate, quality, 1);  // fills the caches
  for (auto _ : state) {
    auto e = std::make_unique<oc::piano::engine::SynthEngine>(p, kRate, quality, 1);
    benchmark::DoNotOptimize(e.get());
    state.PauseTiming();
    e.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PianoBuild)->ArgNames({"quality"})->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
