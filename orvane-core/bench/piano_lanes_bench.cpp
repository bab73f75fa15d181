// The piano's partial kernels against what this machine can do. Without FMA
// the lane loops are bound by vector multiplies: an 8-lane step costs 4 for
// the rotation, a general stereo oscillator 3 more for its gains and a
// landing one 2 more for its gain row. The multiply rate is measured here (a
// loop of twelve independent multiply chains) rather than taken from a
// nominal clock, right after each benchmark so it sees the same clock, and
// every kernel reports partial-samples per second, its share of that limit
// and, on the AVX2 path, its speed over the scalar twin (run just before
// it). Times are the thread's CPU time, so other work on a busy machine
// counts less. A bank of 1000 ringing strings runs the same way.
// Last, the note-start cost of a Final note's weights, shares and early level.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <time.h>

#include <bit>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "base/cpu.hpp"
#include "base/denormals.hpp"
#include "base/rng.hpp"
#include "frame/engine.hpp"
#include "piano/engine/bank.hpp"
#include "piano/engine/mic_weights.hpp"
#include "piano/engine/osc.hpp"
#include "piano/model/body_response.hpp"
#include "piano/model/model.hpp"
#include "piano/note/note.hpp"
#include "rooms/body.hpp"
#include "thread_clock.hpp"

namespace pe = orvane_core::piano::engine;
namespace om = orvane_core::piano::model;
using orvane_core::Partial;

using orvane_core::bench::thread_seconds;

namespace {

constexpr double kRate = 48000.0;
// Vector multiplies a second: twelve chains of x *= 2, x *= 0.5 (exact, so
// the values never leave the normal range), each its own register.
__attribute__((target("avx2,fma"))) double measure_multiplies(long rounds) {
  constexpr int kChains = 12;
  __m256 x[kChains];
  for (int c = 0; c < kChains; ++c) x[c] = _mm256_set1_ps(1.0F + static_cast<float>(c));
  const __m256 two = _mm256_set1_ps(2.0F), half = _mm256_set1_ps(0.5F);
  double best = 0.0;
  for (int trial = 0; trial < 3; ++trial) {
    const double t0 = thread_seconds();
    for (long r = 0; r < rounds; ++r) {
      for (auto& v : x) v = _mm256_mul_ps(v, two);
      for (auto& v : x) v = _mm256_mul_ps(v, half);
      for (auto& v : x) asm volatile("" : "+x"(v));
    }
    best = std::max(best, 2.0 * kChains * static_cast<double>(rounds) / (thread_seconds() - t0));
  }
  float sink[8];
  for (auto& v : x) {
    _mm256_storeu_ps(sink, v);
    benchmark::DoNotOptimize(sink[0]);
  }
  return best;
}

// About 25 ms.
double multiply_rate() { return orvane_core::has_avx2() ? measure_multiplies(2'000'000) : 0.0; }

enum Kind : int { mono_single, mono_pair, stereo_pair, stereo_land, stereo_single, mono_group, stereo_group };
constexpr const char* kKindNames[] = {"mono single",   "mono pair",  "stereo pair", "stereo landing",
                                      "stereo single", "mono group", "stereo group"};
// Vector multiplies of one oscillator's 8-lane step.
constexpr double kMultiplies[] = {4, 4, 7, 9, 7, 4, 7};

// Rates of the scalar runs, for the AVX2 runs that follow them.
std::map<std::pair<int, long>, double>& scalar_rates() {
  static std::map<std::pair<int, long>, double> m;
  return m;
}

void report(benchmark::State& state, int kind, long key_n, bool avx2, double partial_samples, double secs) {
  const double rate = partial_samples / secs;
  state.counters["psamples/s"] = rate;
  const double mul = multiply_rate();
  if (mul > 0.0) state.counters["of_limit"] = rate / (mul * 8.0 / kMultiplies[kind]);
  state.counters["vmul/s"] = mul;
  if (!avx2) {
    scalar_rates()[{kind, key_n}] = rate;
  } else if (const auto it = scalar_rates().find({kind, key_n}); it != scalar_rates().end()) {
    state.counters["x_scalar"] = rate / it->second;
  }
  state.SetLabel(kKindNames[kind]);
}

const pe::LaneKernels* kernels_for(benchmark::State& state, bool avx2) {
  if (avx2 && !orvane_core::has_avx2()) {
    state.SkipWithError("no AVX2");
    return nullptr;
  }
  return avx2 ? &pe::avx2_kernels() : &pe::scalar_kernels();
}

// 64 lossless oscillators each rendering n frames into one block-long mix.
void BM_PianoLanes(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const auto n = static_cast<std::size_t>(state.range(1));
  const bool avx2 = state.range(2) != 0;
  const pe::LaneKernels* k = kernels_for(state, avx2);
  if (k == nullptr) return;
  orvane_core::FlushToZero ftz;
  constexpr std::size_t kOscs = 48;
  orvane_core::SplitMix64 r(3);
  std::vector<pe::Osc> oscs;
  for (std::size_t i = 0; i < kOscs; ++i) {
    const pe::Gains g{static_cast<float>(0.5 + r.uniform()), static_cast<float>(r.uniform()),
                      static_cast<float>(r.uniform() - 0.5)};
    oscs.push_back(pe::Osc::of(Partial{50.0 + 5000.0 * r.uniform(), 0.01, 0.0, 0.0, 6 * r.uniform()}, kRate, g));
  }
  std::vector<float> left(n), right(n), gain(n);
  for (std::size_t i = 0; i < n; ++i) gain[i] = 0.5F + 0.5F * static_cast<float>(i) / static_cast<float>(n);

  const double t0 = thread_seconds();
  for (auto _ : state) {
    std::fill(left.begin(), left.end(), 0.0F);
    std::fill(right.begin(), right.end(), 0.0F);
    if (kind == mono_group || kind == stereo_group) {
      // Four at a time through the group loop, as voices and the bank render.
      for (std::size_t i = 0; i < kOscs; i += pe::kGroup) {
        pe::Osc* group[pe::kGroup];
        pe::C64 steps[pe::kGroup];
        for (std::size_t j = 0; j < pe::kGroup; ++j) {
          group[j] = &oscs[i + j];
          steps[j] = oscs[i + j].free_step;
        }
        pe::run_osc_group(group, steps, kind == stereo_group, {left, right, left, right}, n, *k);
      }
    } else if (kind == mono_pair || kind == stereo_pair) {
      const bool stereo = kind == stereo_pair;
      for (std::size_t i = 0; i < kOscs; i += 2) {
        pe::Osc& a = oscs[i];
        pe::Osc& b = oscs[i + 1];
        const auto pa = a.cache.powers(a.free_step, n), pb = b.cache.powers(b.free_step, n);
        const auto z =
            pe::add_osc_pair({a.z, a.free_step, pa.pow8, pa.pown, a.gains(), {}},
                             {b.z, b.free_step, pb.pow8, pb.pown, b.gains(), {}}, stereo, left, right, n, *k);
        a.z = z.first;
        b.z = z.second;
      }
    } else {
      for (pe::Osc& o : oscs) {
        const auto p = o.cache.powers(o.free_step, n);
        if (kind == mono_single)
          o.z = pe::add_osc(o.z, o.free_step, p.pow8, p.pown, left, n, *k);
        else if (kind == stereo_single)
          o.z = pe::add_osc_stereo(o.z, o.free_step, p.pow8, p.pown, o.gains(), left, right, n, *k);
        else
          o.z = pe::add_osc_land(o.z, o.free_step, p.pow8, p.pown, true, o.gains(), gain, left, right, n, *k);
      }
    }
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
  const double secs = thread_seconds() - t0;
  report(state, kind, static_cast<long>(n), avx2, static_cast<double>(state.iterations() * kOscs * n), secs);
}

// 1000 strings ringing with the pedal down, stereo, one segment a round.
void BM_PianoBank(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const bool avx2 = state.range(1) != 0;
  const pe::LaneKernels* k = kernels_for(state, avx2);
  if (k == nullptr) return;
  orvane_core::FlushToZero ftz;
  static const om::Model model(orvane_core::Params{}, kRate, 5);
  std::array<float, orvane_core::kKeys> strength{};
  strength.fill(1.0F);
  pe::Bank bank(orvane_core::piano::sympathetic::StringTable(model), strength);
  orvane_core::SplitMix64 r(9);
  while (bank.size() < 1000) {
    const pe::Gains g{static_cast<float>(0.5 + r.uniform()), static_cast<float>(r.uniform()),
                      static_cast<float>(r.uniform() - 0.5)};
    bank.add({30.0 + 4000.0 * r.uniform(), 0.01, 0.0, 20.0, 6 * r.uniform()}, pe::Hold::pedal(), g, 0.0F, kRate);
  }
  orvane_core::Dampers dampers;
  (void)dampers.apply(orvane_core::EventKind::sustain(127));
  std::vector<float> left(n), right(n);
  const double t0 = thread_seconds();
  for (auto _ : state) {
    std::fill(left.begin(), left.end(), 0.0F);
    std::fill(right.begin(), right.end(), 0.0F);
    bank.render_lanes(left, right, true, dampers, {0.7F, 3e-4F}, *k);
    benchmark::DoNotOptimize(left.data());
  }
  const double secs = thread_seconds() - t0;
  report(state, stereo_pair, -static_cast<long>(n), avx2,
         static_cast<double>(state.iterations()) * static_cast<double>(bank.size() * n), secs);
  state.SetLabel("bank of 1000, stereo");
  state.counters["items"] = static_cast<double>(bank.size());
}

// The group loop alone, without the oscillators' f64 set-up around it: 48
// oscillators as many at a time as the loop takes (four stereo, six mono
// without rows) from fixed lanes, the sides whose bit is set in
// `rows` with a gain row. of_limit counts only the multiplies the sums need
// (a row costs its side 1 multiply mono, 2 stereo). At 8192 frames the
// cost of each call around the loop hardly shows.
void BM_LaneGroupLoop(benchmark::State& state) {
  const bool stereo = state.range(0) != 0;
  const auto rows = static_cast<unsigned>(state.range(1));
  const auto n = static_cast<std::size_t>(state.range(2));
  const bool avx2 = state.range(3) != 0;
  const pe::LaneKernels* k = kernels_for(state, avx2);
  if (k == nullptr) return;
  orvane_core::FlushToZero ftz;
  constexpr std::size_t kOscs = 48;
  orvane_core::SplitMix64 r(5);
  std::vector<pe::Lanes> start(kOscs), lanes(kOscs);
  std::vector<pe::PairSide> sides(kOscs);
  std::vector<float> gain(n), left(n), right(n);
  for (std::size_t i = 0; i < n; ++i) gain[i] = 0.5F + 0.5F * static_cast<float>(i) / static_cast<float>(n);
  for (std::size_t i = 0; i < kOscs; ++i) {
    const double f = 2.0 * M_PI * (50.0 + 5000.0 * r.uniform()) / kRate;
    for (std::size_t j = 0; j < pe::kLanes; ++j) {
      start[i].re[j] = static_cast<float>(0.01 * std::cos(f * static_cast<double>(j)));
      start[i].im[j] = static_cast<float>(0.01 * std::sin(f * static_cast<double>(j)));
    }
    sides[i].lanes = &lanes[i];
    sides[i].step = {static_cast<float>(std::cos(8.0 * f)), static_cast<float>(std::sin(8.0 * f))};
    sides[i].gains = {static_cast<float>(0.5 + r.uniform()), static_cast<float>(r.uniform()),
                      static_cast<float>(r.uniform() - 0.5)};
    sides[i].gain = (rows >> (i % pe::kGroup) & 1U) != 0 ? gain.data() : nullptr;
  }
  const std::size_t groups = n / pe::kLanes;
  // As the voices and the bank call it: six mono sides a call only without rows.
  const std::size_t per_call = stereo || rows != 0 ? pe::kGroup : pe::kGroupMono;
  static_assert(kOscs % pe::kGroup == 0 && kOscs % pe::kGroupMono == 0);
  const double t0 = thread_seconds();
  for (auto _ : state) {
    lanes = start;
    for (std::size_t i = 0; i < kOscs; i += per_call)
      k->group(&sides[i], per_call, stereo, left.data(), right.data(), groups);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
  const double secs = thread_seconds() - t0;
  const double samples = static_cast<double>(state.iterations()) * static_cast<double>(kOscs * n);
  const double with_rows = static_cast<double>(std::popcount(rows & 0xFU)) / static_cast<double>(pe::kGroup);
  const double muls = stereo ? 7.0 + 2.0 * with_rows : 4.0 + with_rows;
  state.counters["psamples/s"] = samples / secs;
  if (const double mul = multiply_rate(); mul > 0.0) state.counters["of_limit"] = samples / secs / (mul * 8.0 / muls);
  state.SetLabel(stereo ? "stereo group loop" : "mono group loop");
}

void BM_MultiplyRate(benchmark::State& state) {
  if (!orvane_core::has_avx2()) {
    state.SkipWithError("no AVX2");
    return;
  }
  double rate = 0.0;
  for (auto _ : state) rate = measure_multiplies(20'000'000);
  state.counters["vmul/s"] = rate;
  state.counters["mono_limit"] = rate * 8.0 / 4.0;
  state.counters["stereo_limit"] = rate * 8.0 / 7.0;
}

// A Final note's note-start work: weights with strand clusters (even mode,
// strings apart), feed shares through the body, and its early level.
struct FinalNote {
  FinalNote() {
    om::warm_tables();
    orvane_core::Params p;
    model = std::make_unique<om::Model>(p, kRate, 11);
    spec = model->note(60, 80, false, om::NoteOptions{160, 3, 1}, 1234);
    const auto side = [](unsigned s) {
      const auto ir = orvane_core::rooms::body::body_ir_side(kRate, 320, 0.5, 0.4, 1.0, 7, s, 1.0);
      return std::vector<float>(ir.begin(), ir.end());
    };
    body = std::make_unique<orvane_core::piano::regulate::BodyResponse>(
        orvane_core::piano::regulate::BodyResponse::with_send(side(0), side(1), kRate, {}));
    place.seed = 42;
    place.character_seed = 3;
    place.character_share = 0.4;
    place.spread = 1.0;
    place.low = 0.35;
    place.even = true;
  }
  std::unique_ptr<om::Model> model;
  om::NoteSpec spec;
  std::unique_ptr<orvane_core::piano::regulate::BodyResponse> body;
  pe::Placement place;
};

const FinalNote& final_note() {
  static const FinalNote n;
  return n;
}

void BM_NoteStartPlacement(benchmark::State& state) {
  const FinalNote& f = final_note();
  const int what = static_cast<int>(state.range(0));
  const auto weights = pe::mic_weights(f.place, 39, f.spec.partials, f.spec.strands, f.spec.sources, 1.0);
  const auto shares = pe::feed_shares(f.body.get(), f.spec.partials, weights, true, 1.1885022F);
  for (auto _ : state) {
    if (what == 0 || what == 3) {
      benchmark::DoNotOptimize(pe::mic_weights(f.place, 39, f.spec.partials, f.spec.strands, f.spec.sources, 1.0));
    }
    if (what == 1 || what == 3) {
      benchmark::DoNotOptimize(pe::feed_shares(f.body.get(), f.spec.partials, weights, true, 1.1885022F));
    }
    if (what == 2 || what == 3) {
      benchmark::DoNotOptimize(pe::early_level(*f.body, f.spec.partials, weights, shares));
    }
  }
  constexpr const char* kWhat[] = {"mic_weights", "feed_shares", "early_level", "all three"};
  state.SetLabel(kWhat[what]);
  state.counters["partials"] = static_cast<double>(f.spec.partials.size());
}

}  // namespace

BENCHMARK(BM_MultiplyRate)->Iterations(1);
BENCHMARK(BM_PianoLanes)
    ->ArgNames({"kind", "frames", "avx2"})
    ->ArgsProduct({{mono_single, mono_pair, mono_group, stereo_single, stereo_pair, stereo_group, stereo_land},
                   {1024, 128},
                   {0, 1}});
BENCHMARK(BM_LaneGroupLoop)
    ->ArgNames({"stereo", "rows", "frames", "avx2"})
    ->ArgsProduct({{0, 1}, {0, 0b0101, 0b1111}, {1024, 128, 8192}, {1}});
BENCHMARK(BM_PianoBank)->ArgNames({"frames", "avx2"})->ArgsProduct({{1024, 128}, {0, 1}});
BENCHMARK(BM_NoteStartPlacement)->ArgNames({"what"})->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
