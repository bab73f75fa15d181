// What a voices note start costs in planning: the evening gain (three heard-
// loudness series), one syllable's segment plan, and the source shape.
#include <benchmark/benchmark.h>

#include "params.hpp"
#include "stream/voices.hpp"

namespace vx = orvane_core::stream::voices;

namespace {

vx::VoicesEngine& engine() {
  static vx::VoicesEngine e(orvane_core::Params{}, 48000.0, orvane_core::QualityLevel::Regular, 0);
  return e;
}

void BM_EvenGain(benchmark::State& state) {
  vx::VoicesEngine& e = engine();
  const auto table = vx::vowel_table(false);
  std::uint8_t note = 43;
  for (auto _ : state) {
    benchmark::DoNotOptimize(e.even_gain(2, table[note % 16], note, 0.45f, 0.0f));
    note = note == 76 ? 43 : note + 1;
  }
}
BENCHMARK(BM_EvenGain);

void BM_Segments(benchmark::State& state) {
  vx::VoicesEngine& e = engine();
  namespace c = orvane_core::stream::lyrics::cons;
  vx::Syllable s;
  s.consonant_slots[vx::kSlotFirst] = c::s;
  s.consonant_slots[vx::kSlotOnset] = c::t;
  s.consonant_slots[vx::kSlotGlide] = c::r;
  s.consonant_slots[vx::kSlotCoda] = c::ng;
  s.consonant_slots[vx::kSlotCodaLast] = c::k;
  s.vowel = 1.0f;
  for (auto _ : state) benchmark::DoNotOptimize(e.segments(2, s));
}
BENCHMARK(BM_Segments);

void BM_LfParams(benchmark::State& state) {
  vx::VoicesEngine& e = engine();
  float f0 = 100.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(e.lf_params(2, f0, 0.45f, 0.2f, true, true));
    f0 = f0 > 600.0f ? 100.0f : f0 * 1.01f;
  }
}
BENCHMARK(BM_LfParams);

}  // namespace
