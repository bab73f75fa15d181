// Building one note: Final quality (up to 160 partials on 3 strings, both
// polarisations, about a thousand partials in the tenor) and Draft (24
// partials on 2 strings), cold (the hammer strike computed) and from the
// strike memo; and the table warming an engine does before its first note.
#include <benchmark/benchmark.h>

#include <memory>

#include "piano/model/model.hpp"
#include "piano/note/note.hpp"

namespace om = orvane_core::piano::model;

namespace {

orvane_core::Params seeded() {
  orvane_core::Params p;
  (void)p.set("seed", 4242);
  return p;
}

constexpr om::NoteOptions kDraft{24, 2, 0}, kFinal{160, 3, 1};

// Every (key, velocity) once: a fresh pair never meets the memo. A new model
// (built with the timer paused) starts the round again.
void cold(benchmark::State& state, const om::NoteOptions& options, int first, int last) {
  om::warm_tables();
  auto model = std::make_unique<om::Model>(seeded(), 48000, 1);
  int note = first, velocity = 1;
  std::size_t partials = 0;
  for (auto _ : state) {
    auto spec = model->note(static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity), false, options, 7);
    partials += spec.partials.size();
    benchmark::DoNotOptimize(spec.partials.data());
    if (++note > last) {
      note = first;
      if (++velocity > 127) {
        velocity = 1;
        state.PauseTiming();
        model = std::make_unique<om::Model>(seeded(), 48000, 1);
        state.ResumeTiming();
      }
    }
  }
  state.counters["partials"] = benchmark::Counter(static_cast<double>(partials), benchmark::Counter::kAvgIterations);
}

void warm(benchmark::State& state, const om::NoteOptions& options, int first, int last) {
  om::warm_tables();
  const om::Model model(seeded(), 48000, 1);
  for (int n = first; n <= last; ++n) (void)model.note(static_cast<std::uint8_t>(n), 90, false, options, 7);
  int note = first;
  std::size_t partials = 0;
  for (auto _ : state) {
    auto spec = model.note(static_cast<std::uint8_t>(note), 90, false, options, 7);
    partials += spec.partials.size();
    benchmark::DoNotOptimize(spec.partials.data());
    if (++note > last) note = first;
  }
  state.counters["partials"] = benchmark::Counter(static_cast<double>(partials), benchmark::Counter::kAvgIterations);
}

}  // namespace

// The tenor (notes 40 to 60) carries the most partials: three strings down
// to a low fundamental.
static void BM_NoteFinalCold(benchmark::State& s) { cold(s, kFinal, 40, 60); }
static void BM_NoteFinalMemo(benchmark::State& s) { warm(s, kFinal, 40, 60); }
static void BM_NoteFinalMemoWholeKeyboard(benchmark::State& s) { warm(s, kFinal, 21, 108); }
static void BM_NoteDraftCold(benchmark::State& s) { cold(s, kDraft, 21, 108); }
static void BM_NoteDraftMemo(benchmark::State& s) { warm(s, kDraft, 21, 108); }
BENCHMARK(BM_NoteFinalCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NoteFinalMemo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NoteFinalMemoWholeKeyboard)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NoteDraftCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NoteDraftMemo)->Unit(benchmark::kMicrosecond);

// The table warming of a fresh process can only be timed once; later calls
// show what it costs an engine built after the first.
static void BM_WarmTablesAgain(benchmark::State& state) {
  for (auto _ : state) om::warm_tables();
}
BENCHMARK(BM_WarmTablesAgain)->Unit(benchmark::kMicrosecond);
