// The other effects on the render thread (equaliser, microphone mix) per
// block of 1024 stereo frames, and the body response rendered once per engine.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/denormals.hpp"
#include "base/rng.hpp"
#include "frame/params.hpp"
#include "rooms/body.hpp"
#include "rooms/eq.hpp"
#include "rooms/mics.hpp"

namespace {

namespace oc = orvane_core;
constexpr std::size_t kBlock = 1024;

std::vector<float> noise(std::size_t n, std::uint64_t seed) {
  oc::SplitMix64 rng(seed);
  std::vector<float> v(n);
  for (auto& x : v) x = static_cast<float>(rng.uniform() - 0.5);
  return v;
}

void eq_eight_bands(benchmark::State& state) {
  auto eq = oc::rooms::eq::Eq::with_gains({3, -2, 1, 4, -3, 2, 5, -4}, 48000.0);
  const auto in_l = noise(kBlock, 1), in_r = noise(kBlock, 2);
  std::vector<float> l(kBlock), r(kBlock);
  for (auto _ : state) {
    // The equaliser works in place, so each pass starts from the same noise; without the copies
    // the gains would pile up from one iteration to the next. The copies are part of the measured
    // time.
    l = in_l;
    r = in_r;
    eq->process(l, r);
    benchmark::DoNotOptimize(l.data());
  }
  // Counts stereo frames, not samples: 1024 per iteration, though two channels are processed.
  state.SetItemsProcessed(state.iterations() * kBlock);
}

void mics_all_positions(benchmark::State& state) {
  oc::Params p;
  for (const char* name : {"mic_inside", "mic_player", "mic_side", "mic_ambient"}) (void)p.set(name, 0.5);
  (void)p.set("presence", 3.0);
  (void)p.set("mic_width", 1.2);
  auto mics = oc::rooms::Mics::create(p, 48000.0, kBlock, 7);
  std::vector<std::vector<float>> f;
  // One noise block per feed, each from its own seed, 10 to 16.
  for (std::uint64_t s = 0; s < 7; ++s) f.push_back(noise(kBlock, s + 10));
  const oc::rooms::Feeds feeds{f[0], f[1], f[2], f[3], f[4], f[5], f[6]};
  std::vector<float> l(kBlock), r(kBlock);
  // Held for the whole loop, so that values decaying towards zero do not slow later iterations as
  // denormals.
  oc::FlushToZero ftz;  // as every render call holds
  for (auto _ : state) {
    mics->process(feeds, l, r);
    benchmark::DoNotOptimize(l.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

void body_ir_320_modes(benchmark::State& state) {
  for (auto _ : state) {
    auto ir = oc::rooms::body::body_ir(48000.0, 320, 0.5, 3.0, 0.3, 1);
    benchmark::DoNotOptimize(ir.data());
  }
}

BENCHMARK(eq_eight_bands);
BENCHMARK(mics_all_positions);
// UseRealTime goes by the wall clock, so time spent waiting for any other thread would count too.
BENCHMARK(body_ir_320_modes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
