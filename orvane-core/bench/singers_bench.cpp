// Note starts and their filter and breath numbers: what a note-on costs the
// render thread.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "frame/params.hpp"
#include "voices/engine/voices_engine.hpp"
#include "voices/plan/singers.hpp"
#include "voices/plan/voice_tables.hpp"
#include "voices/synth/glottal.hpp"
#include "voices/synth/resonators.hpp"
#include "voices_probe.hpp"

namespace oc = orvane_core;
namespace vs = orvane_core::voices;

namespace {

std::unique_ptr<vs::VoicesEngine> engine(double singers, double breath) {
  oc::Params p;
  (void)p.set("voice_singers", singers);
  (void)p.set("voice_mono", 0);
  (void)p.set("voice_breath", breath);
  (void)p.set("voice_air", 1.0);
  return std::make_unique<vs::VoicesEngine>(p, 48000.0, oc::QualityLevel::Regular, 1);
}

// A chord note of a soloist or a 16-singer section, the list kept short so
// no stealing happens.
void BM_NoteStart(benchmark::State& state) {
  auto e = engine(static_cast<double>(state.range(0)), 0.5);
  std::uint64_t t = 0;
  std::uint8_t note = 48;
  for (auto _ : state) {
    const vs::EngineProbe in(*e);
    if (in.singers().size() > 100) {
      in.singers().clear();
      in.planning().held_keys.clear();
    }
    in.planning().now = (t += 4800);
    note = static_cast<std::uint8_t>(48 + (note - 47) % 24);
    in.note_on(0, note, 90);
    benchmark::DoNotOptimize(in.singers().back().level_target);
  }
}
BENCHMARK(BM_NoteStart)->Arg(1)->Arg(16);

// The breath numbers uncached (a new effort each time) and cached.
void BM_BreathGains(benchmark::State& state) {
  auto e = engine(1, 0.5);
  const vs::FormantSet vowel = vs::vowel_table(false)[0];
  float effort = 0.3f;
  for (auto _ : state) {
    if (state.range(0) == 0) effort = effort < 0.9f ? effort + 1e-6f : 0.3f;
    benchmark::DoNotOptimize(vs::breath_gains(vs::EngineProbe(*e).values(), vs::EngineProbe(*e).chorus().gain_cache, 2,
                                              vowel, 57, effort, 0.2f));
  }
}
BENCHMARK(BM_BreathGains)->Arg(0)->Arg(1);

// One heard-harmonics evaluation (a tenor's A3, every harmonic to 0.45 rate),
// as each uncached breath_gains makes three of.
void BM_HeardHarmonics(benchmark::State& state) {
  auto e = engine(1, 0.0);
  const vs::FormantSet vowel = vs::vowel_table(false)[0];
  vs::HeardHarmonics h;
  for (auto _ : state) {
    vs::heard_harmonics(vs::EngineProbe(*e).values(), h, 2, vowel, 220.0f, 0.45f, 0.0f, 2, true);
    benchmark::DoNotOptimize(h.harmonic_power[0]);
  }
}
BENCHMARK(BM_HeardHarmonics);

// The lane sine and cosine over one run of 32 harmonics' four angles.
void BM_SincosLanes(benchmark::State& state) {
  const auto run = state.range(0) != 0 ? vs::sincos_lanes_avx2 : vs::sincos_lanes_scalar;
  std::array<double, 128> x, c, s;
  for (std::size_t k = 0; k < 32; ++k) {
    const double w = 2.0 * 3.141592653589793 * static_cast<double>(k + 1);
    x[4 * k] = -0.585 * w;
    x[4 * k + 1] = -0.415 * w;
    x[4 * k + 2] = 0.0288 * static_cast<double>(k + 1);
    x[4 * k + 3] = 0.0576 * static_cast<double>(k + 1);
  }
  for (auto _ : state) {
    run(x.data(), c.data(), s.data(), x.size());
    benchmark::DoNotOptimize(c.data());
    benchmark::DoNotOptimize(s.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * x.size()));
}
BENCHMARK(BM_SincosLanes)->ArgNames({"avx2"})->Arg(0)->Arg(1);

// One formant's frequency moving, as during a vowel glide, against targets
// that have settled.
void BM_SetFilters(benchmark::State& state) {
  vs::TractFilters f;
  f.formant_freq = {700, 1220, 2600, 3300, 4200};
  f.formant_bw = {80, 90, 120, 150, 200};
  vs::set_filters(48000.0f, f, 0.98f);
  for (auto _ : state) {
    if (state.range(0) == 0) f.formant_freq[1] = f.formant_freq[1] < 1500.0f ? f.formant_freq[1] + 0.5f : 1220.0f;
    vs::set_filters(48000.0f, f, 0.98f);
    benchmark::DoNotOptimize(f.formants[1].b);
  }
}
BENCHMARK(BM_SetFilters)->Arg(0)->Arg(1);

}  // namespace
