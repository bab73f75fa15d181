// The older whole-song piano renderer (render --legacy):
//   - one Final note's voice (middle C at velocity 100, undamped for 4 s) in
//     the scalar loop and in the AVX2 lanes; "per_partial_sample" is the
//     time over the samples all its partials sound (target: at most 1 ns on
//     one core);
//   - the note stage alone (every note job of tests/data/midi/dense_piano.mid,
//     60 s of ten notes a second at Final and 48 kHz, in chunks of 64 on a
//     pool of 1 or 8 workers; target: 6 times faster on 8), and the whole
//     render of the piece likewise; "x_realtime" is seconds of music per
//     second of wall time;
//   - fft_convolve of 5 minutes at 48 kHz with a 3-s kernel (target: under 0.5 s).
#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/convert.hpp"
#include "base/files.hpp"
#include "base/rng.hpp"
#include "frame/midi.hpp"
#include "piano/legacy/render_voice.hpp"
#include "piano/legacy/whole_song.hpp"
#include "rooms/fft_convolve.hpp"

namespace oc = orvane_core;
namespace pr = orvane_core::piano::render;

namespace {

constexpr double kRate = 48000.0;

void BM_LegacyVoice(benchmark::State& state, const pr::VoiceKernels& kernels) {
  const oc::piano::model::Model model(oc::Params{}, kRate, 1);
  const auto spec = model.note(60, 100, false, orvane_core::piano::model::options_for(oc::QualityLevel::Final), 5);
  const std::vector<pr::DamperSegment> segments = {{0.0, 4.0, false}};
  double partial_samples = 0.0;
  for (const auto& p : spec.partials)
    partial_samples += static_cast<double>(
        std::min<std::uint64_t>(oc::ceiling_count(pr::partial_end(p, segments) * kRate), 4 * 48000 + 1));
  for (auto _ : state) {
    auto out = pr::render_voice(spec, segments, kRate, 5, kernels);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["partials"] = static_cast<double>(spec.partials.size());
  state.counters["per_partial_sample"] =
      benchmark::Counter(partial_samples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_LegacyVoice, scalar, pr::kVoiceScalar)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LegacyVoice, avx2, pr::kVoiceAvx2)->Unit(benchmark::kMillisecond);

oc::midi::Performance dense_piece() {
  const auto bytes = oc::read_file(std::string(ORVANE_TEST_DATA) + "/midi/dense_piano.mid");
  if (!bytes) return {};
  auto perf = oc::midi::parse(*bytes);
  return perf ? std::move(*perf) : oc::midi::Performance{};
}

const pr::RenderSettings kSettings{2.0, 1, 48000, oc::QualityLevel::Final};

void BM_LegacyNoteStage(benchmark::State& state) {
  const auto perf = dense_piece();
  if (perf.events.empty()) return state.SkipWithError("no dense_piano.mid");
  const pr::Song song(perf.events, oc::Params{}, kSettings);
  const std::size_t notes = song.timelines().notes.size();
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    arena.execute([&] {
      for (std::size_t first = 0; first < notes; first += 64) {
        const std::size_t count = std::min<std::size_t>(64, notes - first);
        std::vector<pr::NoteResult> results(count);
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, count, 1),
            [&](const tbb::blocked_range<std::size_t>& range) {
              for (std::size_t j = range.begin(); j < range.end(); ++j) results[j] = song.note(first + j);
            },
            tbb::simple_partitioner());
        benchmark::DoNotOptimize(results.data());
      }
    });
  }
  state.counters["notes"] = static_cast<double>(notes);
  state.counters["x_realtime"] = benchmark::Counter(song.end(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LegacyNoteStage)->Arg(1)->Arg(8)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_LegacyWholeSong(benchmark::State& state) {
  const auto perf = dense_piece();
  if (perf.events.empty()) return state.SkipWithError("no dense_piano.mid");
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  double seconds = 0.0;
  for (auto _ : state) {
    arena.execute([&] {
      const auto r = pr::render(perf, oc::Params{}, kSettings);
      seconds = r.seconds;
      benchmark::DoNotOptimize(r.left.data());
    });
  }
  state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LegacyWholeSong)->Arg(1)->Arg(8)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_FftConvolve(benchmark::State& state) {
  oc::SplitMix64 rng(3);
  std::vector<double> signal(300 * 48000), kernel(3 * 48000);
  for (double& x : signal) x = rng.uniform() - 0.5;
  for (std::size_t i = 0; i < kernel.size(); ++i)
    kernel[i] = (rng.uniform() - 0.5) * std::exp(-static_cast<double>(i) / 20000.0);
  for (auto _ : state) {
    auto out = oc::rooms::dsp::fft_convolve(signal, kernel);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FftConvolve)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
