// The voices engine singing the abc2midi chorale offline at 48 kHz on one
// core: a soloist on the top line, a mixed choir of sixteen singers, four a
// part, on all four parts, and the render command's choir of sixteen a part. "x_realtime" is seconds of song per second
// of the rendering thread's processor time (user and system: page faults count), so that other work on a shared host
// does not enter the figure. (The formant bank's AVX2-over-scalar speed-up is in formants_bench.)
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/denormals.hpp"
#include "base/files.hpp"
#include "frame/midi.hpp"
#include "frame/params.hpp"
#include "mix/offline.hpp"
#include "voices/engine/voices_engine.hpp"
#include "voices/plan/singers.hpp"
#include "voices_probe.hpp"

#include "chorale.hpp"
#include "thread_clock.hpp"

namespace oc = orvane_core;

using orvane_core::test_data::chorale;

using orvane_core::bench::thread_seconds;

namespace {

constexpr double kRate = 48000.0;

// choir 0: the soloist, 1: four a part, 2: the render command's choir
// (chorale_voices: sixteen a part, on the chorale's words, in its room).
void BM_VoicesChorale(benchmark::State& state) {
  const bool choir = state.range(0) != 0;
  oc::Params p;
  if (state.range(0) == 2) {
    p = orvane_core::test_data::chorale_voices(true, true);
  } else {
    p.set("voice_type", choir ? 6 : 5);
    if (choir) p.set("voice_singers", 4);  // four a part: sixteen singers
    p.set("voice_language", 1);
    p.set("voice_consonants", 0.6);
  }
  const auto events = chorale(!choir);
  if (events.empty()) {
    state.SkipWithError("no chorale");
    return;
  }
  double song = 0.0, spent = 0.0;
  for (auto _ : state) {
    // Building and dropping the engine (its buffers) is left out of the time.
    state.PauseTiming();
    auto e = std::make_unique<oc::voices::VoicesEngine>(p, kRate, oc::QualityLevel::Regular, 1);
    state.ResumeTiming();
    const double t0 = thread_seconds();
    const auto out = oc::mix::render_offline_timed(*e, events, kRate, 1.0, nullptr);
    spent += thread_seconds() - t0;
    song += static_cast<double>(out.left.size()) / kRate;
    benchmark::DoNotOptimize(out.left.data());
    state.PauseTiming();
    e.reset();
    state.ResumeTiming();
  }
  state.counters["x_realtime"] = song / spent;
}
BENCHMARK(BM_VoicesChorale)->ArgNames({"choir"})->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The chorale as the live player sings it: no lookahead, the frames in calls
// of `piece` frames (128, the player's; 1024, whole blocks through `process`)
// by the soloist (choir 0) or the sixteen singers four a part (choir 1);
// "x_realtime" as above, so the two piece lengths compare directly.
void BM_VoicesPieces(benchmark::State& state) {
  const bool choir = state.range(0) != 0;
  const auto piece = static_cast<std::size_t>(state.range(1));
  oc::Params p;
  p.set("voice_type", choir ? 6 : 5);
  if (choir) p.set("voice_singers", 4);
  p.set("voice_language", 1);
  p.set("voice_consonants", 0.6);
  const auto events = chorale(!choir);
  if (events.empty()) {
    state.SkipWithError("no chorale");
    return;
  }
  const auto frames = static_cast<std::uint64_t>((events.back().time + 1.0) * kRate);
  std::vector<float> l(1024), r(1024);
  double song = 0.0, spent = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    auto e = std::make_unique<oc::voices::VoicesEngine>(p, kRate, oc::QualityLevel::Regular, 1);
    state.ResumeTiming();
    const oc::FlushToZero ftz;
    const double t0 = thread_seconds();
    std::size_t next = 0;
    for (std::uint64_t at = 0; at < frames; at += piece) {
      while (next < events.size() && static_cast<std::uint64_t>(events[next].time * kRate) < at + piece) {
        const auto f = static_cast<std::uint64_t>(events[next].time * kRate);
        e->event_on(static_cast<std::size_t>(f > at ? f - at : 0), events[next].channel, events[next].kind);
        ++next;
      }
      if (piece == oc::kBlock)
        e->process(l, r);
      else
        e->process_piece(std::span(l).first(piece), std::span(r).first(piece));
      benchmark::DoNotOptimize(l.data());
    }
    spent += thread_seconds() - t0;
    song += static_cast<double>(frames) / kRate;
    state.PauseTiming();
    e.reset();
    state.ResumeTiming();
  }
  state.counters["x_realtime"] = song / spent;
}
BENCHMARK(BM_VoicesPieces)
    ->ArgNames({"choir", "piece"})
    ->Args({0, 128})
    ->Args({0, 1024})
    ->Args({1, 128})
    ->Args({1, 1024})
    ->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// One 1024-frame render of held notes (the control steps, the excitation
// and the formant bank): a soloist, or four parts of four singers each as
// in the chorale's choir. The control steps are the part the chorale's
// figure does not show apart.
void BM_VoicesHeldBlock(benchmark::State& state) {
  const bool choir = state.range(0) != 0;
  oc::Params p;
  (void)p.set("voice_type", choir ? 6 : 5);
  if (choir) (void)p.set("voice_singers", 4);
  (void)p.set("voice_language", 1);
  (void)p.set("voice_consonants", 0.6);
  auto e = std::make_unique<oc::voices::VoicesEngine>(p, kRate, oc::QualityLevel::Regular, 1);
  const std::uint8_t notes[4] = {72, 67, 60, 48};
  const oc::voices::EngineProbe in(*e);
  for (std::uint8_t c = 0; c < (choir ? 4 : 1); ++c) in.note_on(c, notes[c], 90);
  const oc::FlushToZero ftz;
  for (std::size_t i = 0; i < 48; ++i) in.render(0, oc::voices::kLaneFrames);  // past the onsets
  for (auto _ : state) {
    in.render(0, oc::voices::kLaneFrames);
    benchmark::DoNotOptimize(in.mix_left().data());
  }
  state.counters["singers"] = static_cast<double>(in.singers().size());
}
BENCHMARK(BM_VoicesHeldBlock)->ArgNames({"choir"})->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
