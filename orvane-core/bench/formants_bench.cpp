// The formant bank over one 1024-frame block: a group of eight singers in
// AVX2 lanes against the scalar lane-by-lane form, and one single singer (the
// form the processor gets, and the scalar one); without and with the air
// branch.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "base/cpu.hpp"
#include "base/rng.hpp"
#include "voices/synth/formants.hpp"

namespace vs = orvane_core::voices;

namespace {

constexpr float kRate = 48000.0f;

std::array<float, 3> reso(float f, float bw) {
  const float r = std::exp(-std::numbers::pi_v<float> * bw / kRate);
  const float b = 2.0f * r * std::cos(2.0f * std::numbers::pi_v<float> * f / kRate);
  return {1.0f - b + r * r, b, -r * r};
}

struct Block {
  std::size_t singers;
  std::vector<float> voiced, frication, air, left, right;
  std::vector<vs::ControlFrame> controls;
  std::vector<vs::MouthState> mouths;
  std::vector<vs::MouthState*> group;

  explicit Block(std::size_t n)
      : singers(n),
        voiced(n * vs::kLaneStride),
        frication(n * vs::kLaneStride),
        air(n * vs::kLaneStride),
        left(1024),
        right(1024),
        controls(n * vs::kStepsPerBlock),
        mouths(n) {
    orvane_core::SplitMix64 rng(3);
    for (auto* l : {&voiced, &frication, &air})
      for (auto& x : *l) x = static_cast<float>(rng.uniform() - 0.5);
    for (std::size_t s = 0; s < n; ++s) {
      mouths[s].set_air(1.0f, kRate);
      group.push_back(&mouths[s]);
      for (std::size_t j = 0; j < vs::kStepsPerBlock; ++j) {
        auto& f = controls[s * vs::kStepsPerBlock + j];
        // A vowel gliding slowly: the first two formants move every step.
        const float glide = 1.0f + 0.001f * static_cast<float>(j);
        const std::array<float, 5> fq{700.0f * glide, 1200.0f * glide, 2500.0f, 3300.0f, 3900.0f};
        for (std::size_t k = 0; k < 5; ++k) f.formants[k] = reso(fq[k], 100.0f + 30.0f * static_cast<float>(k));
        f.nasal_pole = reso(270.0f, 100.0f);
        f.nasal_zero = {1.0f / f.nasal_pole[0], -f.nasal_pole[1] / f.nasal_pole[0], -f.nasal_pole[2] / f.nasal_pole[0]};
        f.amp = 0.5f;
        f.pan = {0.7f, 0.7f};
        f.air_eq = {1.05f, -1.8f, 0.8f, -1.8f, 0.85f};
        f.nasal_on = 1;
        // Frication only where a consonant is: the bank runs for its first
        // eight steps, the rest of the block is a vowel without noise.
        f.parallel_on = j < 8;
        f.silent = j >= 8;
      }
    }
  }
  vs::BankCall call(bool air_on) {
    vs::BankCall c;
    c.voiced = voiced;
    c.frication = frication;
    c.air = air;
    c.controls = controls;
    c.first = 0;
    c.end = 1024;
    c.shelf_pole = vs::shelf_pole(kRate);
    c.air_weight = air_on ? 0.2f : 0.0f;
    c.parallel_mix = c.air_weight / 0.85f;
    c.left = left;
    c.right = right;
    return c;
  }
};

enum Form { kSingle, kScalar, kAvx2, kSingleScalar };

void BM_FormantBank(benchmark::State& state) {
  const auto form = static_cast<Form>(state.range(0));
  if (form == kAvx2 && !orvane_core::has_avx2()) {
    state.SkipWithError("no AVX2");
    return;
  }
  Block b(form == kSingle || form == kSingleScalar ? 1 : 8);
  const auto call = b.call(state.range(1) != 0);
  for (auto _ : state) {
    if (form == kSingle)
      vs::mouth_one(b.mouths[0], call);
    else if (form == kSingleScalar)
      vs::mouth_one_scalar(b.mouths[0], call);
    else if (form == kScalar)
      vs::mouths_scalar(b.group, call);
    else
      vs::mouths_avx2(b.group, call);
    benchmark::DoNotOptimize(b.left.data());
    // Keep the states from decaying into denormals over many iterations.
    for (auto& m : b.mouths) m = vs::MouthState(), m.set_air(1.0f, kRate);
  }
  state.counters["singer_frames_per_s"] =
      benchmark::Counter(static_cast<double>(b.singers * 1024), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FormantBank)
    ->ArgNames({"form", "air"})
    ->ArgsProduct({{kSingle, kScalar, kAvx2, kSingleScalar}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
