/*
 * Times the building of a piano model and the work done with one: sympathetic strings at a note
 * start, strand interaction at one instant, and the body's feed share at one frequency. The models
 * share a fixed seed, so repeated runs measure the same piano. Construction builds a fresh model
 * each pass, while the sympathetic and strand benchmarks share one made on first use, before their
 * timed loops.
 */
#include <benchmark/benchmark.h>

#include <cmath>

#include "piano/model/body_response.hpp"
#include "piano/model/model.hpp"
#include "piano/model/strands.hpp"
#include "piano/model/sympathetic.hpp"

namespace om = orvane_core::piano::model;
namespace sy = orvane_core::piano::sympathetic;

namespace {
orvane_core::Params seeded() {
  orvane_core::Params p;
  (void)p.set("seed", 4242);
  return p;
}
const om::Model& model() {
  static const om::Model m(seeded(), 48000, 1);
  return m;
}
}  // namespace

static void BM_ModelConstruction(benchmark::State& state) {
  const orvane_core::Params p = seeded();
  for (auto _ : state) {
    // The model is also destroyed within the pass, so the time covers both.
    om::Model m(p, 48000, 1);
    benchmark::DoNotOptimize(m.key_level.data());
  }
}
BENCHMARK(BM_ModelConstruction)->Unit(benchmark::kMillisecond);

// One note start's sympathetic work: excite and rings from a 40-partial note.
static void BM_SympatheticNoteStart(benchmark::State& state) {
  // Static because the benchmark library may call this function several times while choosing an
  // iteration count.
  static const sy::StringTable table(model());
  const unsigned key = 39;
  const double f0 = model().fundamental(key), b = model().inharmonicity_of(key);
  std::vector<sy::NotePartial> note;
  std::vector<sy::DriveInput> inputs;
  for (int n = 1; n <= 40; ++n) {
    // Stiffness stretches the upper partials: with b = 0.0004, partial 40 lies about 28% above 40
    // * f0.
    const double f = n * f0 * std::sqrt(1 + b * n * n);
    note.push_back({f, 1.0 / n});
    inputs.push_back({f, 1.0 / n, 0.5 + 0.1 * n, 0.3 * n});
  }
  const auto level = [](unsigned k) { return k % 3 == 0 ? 1.0 : 0.2; };
  for (auto _ : state) {
    auto groups = table.excite(key, note, 0.5, 0.5);
    auto rings = table.ring(sy::drives(inputs), key, 3000.0, level);
    benchmark::DoNotOptimize(groups.damped.data());
    benchmark::DoNotOptimize(rings.data());
  }
}
BENCHMARK(BM_SympatheticNoteStart);

static void BM_InteractionAt(benchmark::State& state) {
  orvane_core::piano::strands::Interaction it;
  it.links = model().strands.links(40, model().fundamental(40), 0.3);
  for (auto& s : it.settle) s = {0.3, 0.2};
  std::array<double, 20> e{};
  for (std::size_t j = 0; j < 20; ++j) e[j] = 1.0 / static_cast<double>(j + 1);
  double t = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(it.at(t, e));
    // Moves on by 1024 frames, about 21.3 ms, so successive calls evaluate different instants.
    t += 1024.0 / 48000;
  }
  state.counters["links"] = static_cast<double>(it.links.size());
}
BENCHMARK(BM_InteractionAt);

static void BM_FeedShare(benchmark::State& state) {
  std::vector<float> ir(9600);
  for (std::size_t i = 0; i < ir.size(); ++i)
    ir[i] = std::exp(-static_cast<float>(i) / 800.0f) *
            std::sin(static_cast<float>(i) * 0.37f + std::sin(static_cast<float>(i) * 0.011f));
  static const auto body = orvane_core::piano::regulate::BodyResponse::with_send(ir, ir, 48000, {});
  double f = 50;
  for (auto _ : state) {
    benchmark::DoNotOptimize(body.feed_share(f, {0.9F, 0.7F, 0.2F}, 1.1885022F));
    // Sweeps 50 Hz to 15 kHz in about 440 steps of 1.3%, then starts over, so the time is an
    // average over frequency.
    f = f > 15000 ? 50 : f * 1.013;
  }
}
BENCHMARK(BM_FeedShare);
