// The mixer's own cost: five layers of an engine that does almost nothing,
// rendered in 128-frame pieces, against that engine rendered alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "mix/layers.hpp"

using namespace orvane_core;
using namespace orvane_core::rooms;
using namespace orvane_core::mix;

namespace {

class Dc final : public Engine {
 public:
  void event(std::size_t, EventKind) override {}
  void process(std::span<float> l, std::span<float> r) override { process_piece(l.first(kBlock), r.first(kBlock)); }
  void process_piece(std::span<float> l, std::span<float> r) override {
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = 0.01f;
  }
  bool idle() const override { return false; }
  std::size_t active_voices() const override { return 0; }  // silent to the pool: all on this thread
};

void BM_EngineAlone(benchmark::State& state) {
  Dc e;
  std::vector<float> l(128), r(128);
  for (auto _ : state) {
    e.process_piece(l, r);
    benchmark::DoNotOptimize(l.data());
  }
  state.counters["ns/frame"] =
      benchmark::Counter(128.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EngineAlone);

void BM_MixFiveLayers(benchmark::State& state) {
  LayerMix mix(48000);
  mix.pieces();
  for (std::size_t s = 0; s < 5; ++s) mix.set(s, std::make_unique<Dc>(), Routing{-3.0f, 0, 0xFFFF, 0});
  std::vector<float> l(128), r(128);
  for (auto _ : state) {
    mix.process_piece(l, r);
    benchmark::DoNotOptimize(l.data());
  }
  state.counters["ns/frame"] =
      benchmark::Counter(128.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MixFiveLayers);

}  // namespace
