// The excitation of eight singers over one 1024-frame block (64 control
// steps): in AVX2 lanes against one by one, for sustained vowels (no noise)
// and for steps that draw noise (breath, aspiration, frication), singers of
// one member (a choir of soloists) and of three (sections); and of one
// soloist alone, its pulse only (the sustained vowel) or with noise.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "base/cpu.hpp"
#include "voices/synth/excite.hpp"

namespace vs = orvane_core::voices;

namespace {

constexpr float kRate = 48000.0f;
constexpr std::size_t kSteps = vs::kStepsPerBlock - 1;

struct Group {
  std::vector<std::array<vs::Member, vs::kMaxMembers>> mem;
  std::vector<vs::ExciteState> st;
  std::vector<vs::ExciteJob> jobs;
  std::vector<float> voiced, fric, airs;
  std::vector<vs::ExciteSinger> singers;

  Group(bool noise, std::size_t members)
      : mem(8), st(8), jobs(8 * kSteps), voiced(8 * 1024), fric(8 * 1024), airs(8 * 1024) {
    const double w = 2.0 * std::numbers::pi * 9000.0 / kRate;
    const double a = std::sin(w) / std::numbers::sqrt2, cw = std::cos(w), a0 = 1.0 + a;
    const std::array<float, 5> aa{static_cast<float>((1.0 - cw) / 2.0 / a0), static_cast<float>((1.0 - cw) / a0),
                                  static_cast<float>((1.0 - cw) / 2.0 / a0), static_cast<float>(-2.0 * cw / a0),
                                  static_cast<float>((1.0 - a) / a0)};
    for (std::size_t l = 0; l < 8; ++l) {
      for (std::size_t k = 0; k < members; ++k) mem[l][k].rng = 0x1234 + 4 * l + k;
      for (std::size_t j = 0; j < kSteps; ++j) {
        vs::ExciteJob& job = jobs[l * kSteps + j];
        // Four parts of two voices, with vibrato moving each pitch.
        const float f0 =
            (110.0f + 60.0f * static_cast<float>(l)) * (1.0f + 0.01f * std::sin(0.3f * static_cast<float>(j)));
        vs::Excite& in = job.in;
        in.s0 = j * vs::kStep;
        in.n = vs::kStep;
        in.lead = 0;
        in.n_members = members;
        in.voicing = 1.0f;
        in.lg = 1.1f;
        in.amp = 0.5f;
        in.level_product = 0.4f;
        in.aa = aa;
        in.cut_prev = {0.9f, -1.2f, 0.5f, -1.3f, 0.6f};
        in.cut_now = in.cut_prev;
        in.noise = noise;
        in.breath_k = noise ? 0.01f : 0.0f;
        in.asp_k = noise ? 0.2f : 0.0f;
        in.fric_factor = noise ? 0.02f : 0.0f;
        in.fricating = noise;
        in.asp_corner = 0.2f;
        in.fric_corner = 0.05f;
        for (std::size_t k = 0; k < members; ++k) {
          const float fk = f0 * (1.0f + 0.002f * static_cast<float>(k));
          const float ik = fk / kRate;
          job.ms[k] = vs::MemberStep{true, fk, 1.0f};
          job.cs[k] =
              vs::CycleSettings{0.55f, 0.3f, fk / (2.0f * std::numbers::pi_v<float> * 1500.0f), ik, 0.002f, 0.01f};
          job.weight[k] = ik * std::pow(130.0f / fk, 0.9f);
        }
      }
      singers.push_back(vs::ExciteSinger{mem[l].data(), &st[l], jobs.data() + l * kSteps, voiced.data() + l * 1024,
                                         fric.data() + l * 1024, airs.data() + l * 1024});
    }
  }
};

void BM_ExciteEight(benchmark::State& state) {
  const bool lanes = state.range(0) != 0, noise = state.range(1) != 0;
  const auto members = static_cast<std::size_t>(state.range(2));
  if (lanes && !orvane_core::has_avx2()) {
    state.SkipWithError("no AVX2");
    return;
  }
  Group g(noise, members);
  for (auto _ : state) {
    vs::excite_group(g.singers, kSteps, lanes);
    benchmark::DoNotOptimize(g.voiced.data());
  }
  state.counters["singer_blocks_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 8.0, benchmark::Counter::kIsRate);
}
// One soloist's block: the first singer of the group alone.
void BM_ExciteSolo(benchmark::State& state) {
  const bool noise = state.range(0) != 0;
  Group g(noise, 1);
  for (auto _ : state) {
    vs::excite_alone(g.singers[0], kSteps);
    benchmark::DoNotOptimize(g.voiced.data());
  }
  state.counters["frames_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(kSteps * vs::kStep), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExciteSolo)->ArgNames({"noise"})->Arg(0)->Arg(1);

BENCHMARK(BM_ExciteEight)->ArgNames({"avx2", "noise", "members"})->ArgsProduct({{0, 1}, {0, 1}, {1, 3}});

}  // namespace
