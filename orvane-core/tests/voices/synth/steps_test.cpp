// The control steps' own kernels: a soloist's walks of a render call's steps,
// a section's member pitches and the members' source weights give the same bits in their AVX2 forms as
// in the scalar ones, over random members, stretches and settings.
#include "voices/synth/steps.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "base/cpu.hpp"
#include "base/rng.hpp"
#include "frame/params.hpp"
#include "voices/plan/voice_values.hpp"

namespace oc = orvane_core;
namespace vc = orvane_core::voices;

namespace {

template <class T>
bool same_bytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

float between(oc::SplitMix64& rng, double lo, double hi) { return static_cast<float>(lo + (hi - lo) * rng.uniform()); }

// A member partway through a note: a pitch gliding, an overshoot dying away,
// its vibrato and drift somewhere in their walks.
vc::Member some_member(oc::SplitMix64& rng) {
  vc::Member m;
  m.delay_steps = rng.uniform() < 0.3 ? static_cast<std::uint64_t>(rng.uniform() * 5.0) : 0;
  m.rng = rng.next();
  m.walk_rng = rng.next();
  m.pitch_target = between(rng, 40, 90);
  m.pitch_start = m.pitch_target + between(rng, -3, 3);
  m.pitch = m.pitch_start + between(rng, -1, 1);
  m.pitch_k = between(rng, 0.01, 0.6);
  m.overshoot = rng.uniform() < 0.5 ? between(rng, -24, 24) : 0.0f;
  m.detune = between(rng, -10, 10);
  m.vib_rate = between(rng, 3, 8);
  m.vib_scale = between(rng, 0.3, 1.5);
  m.vib_phase = between(rng, 0, 6.28);
  m.drift_walk = between(rng, -1, 1);
  m.drift_lp = {between(rng, -1, 1), between(rng, -1, 1)};
  m.wander = between(rng, -1, 1);
  return m;
}

}  // namespace

TEST(StepKernels, SoloWalksAvx2GivesTheScalarBits) {
  if (!oc::has_avx2()) GTEST_SKIP() << "no AVX2";
  oc::SplitMix64 rng(41);
  const vc::VoiceValues values = vc::voice_values(oc::Params{}.resolved(), 48000.0, 0);
  for (int round = 0; round < 400; ++round) {
    const std::size_t first = static_cast<std::size_t>(rng.uniform() * 600.0);
    const std::size_t end = first + 1 + static_cast<std::size_t>(rng.uniform() * static_cast<double>(1024 - first - 1));
    const vc::StepConsts k = vc::step_consts(values, first, end);
    vc::Member member = some_member(rng);
    vc::SynthState state;
    state.wander = {between(rng, -1, 1), between(rng, -1, 1), between(rng, -1, 1)};
    vc::SoloWalkCall call;
    call.full = &k.full;
    call.partial = &k.partial;
    call.first = first;
    call.end = end;
    call.vt_time = between(rng, 0, 2);
    call.vib_start = between(rng, 0, 1);
    call.drift = between(rng, 0, 30);
    call.vib_wander = between(rng, 0, 2);
    call.vib_depth = between(rng, 0, 120);
    call.bend = between(rng, -2, 2);
    call.growl_pitch = rng.uniform() < 0.2 ? 12.0f : 0.0f;
    call.wander_on = rng.uniform() < 0.7;

    vc::Member ms = member, ma = member;
    vc::SynthState ss = state, sa = state;
    std::array<vc::SoloWalk, vc::kStepsPerBlock> ws{}, wa{};
    vc::SoloWalkCall cs = call, ca = call;
    cs.m = &ms, cs.st = &ss, cs.walks = ws.data();
    ca.m = &ma, ca.st = &sa, ca.walks = wa.data();
    vc::kStepScalar.solo_walks(cs);
    vc::kStepAvx2.solo_walks(ca);
    const std::string where = "round " + std::to_string(round);
    for (std::size_t j = 0; j < k.steps; ++j) {
      EXPECT_EQ(ws[j].sounding, wa[j].sounding) << where << ", step " << j;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(ws[j].cents_lead), std::bit_cast<std::uint32_t>(wa[j].cents_lead))
          << where;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(ws[j].octaves), std::bit_cast<std::uint32_t>(wa[j].octaves)) << where;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(ws[j].overshoot), std::bit_cast<std::uint32_t>(wa[j].overshoot)) << where;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(ws[j].vib_amp), std::bit_cast<std::uint32_t>(wa[j].vib_amp)) << where;
      for (int i = 0; i < 3; ++i)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(ws[j].wander[i]), std::bit_cast<std::uint32_t>(wa[j].wander[i]))
            << where;
    }
    EXPECT_TRUE(same_bytes(ms, ma)) << where << ": the member's state";
    EXPECT_TRUE(same_bytes(ss.wander, sa.wander)) << where << ": the formant wander";
    if (HasFailure()) return;
  }
}

TEST(StepKernels, WeighStepsAvx2GivesTheScalarBits) {
  if (!oc::has_avx2()) GTEST_SKIP() << "no AVX2";
  oc::SplitMix64 rng(43);
  for (int round = 0; round < 400; ++round) {
    const bool solo = rng.uniform() < 0.5;
    const std::size_t members = solo ? 1 : 1 + static_cast<std::size_t>(rng.uniform() * 4.0);
    const std::size_t steps = 1 + static_cast<std::size_t>(rng.uniform() * vc::kStepsPerBlock);
    std::array<vc::ExciteJob, vc::kStepsPerBlock> jobs{};
    for (std::size_t j = 0; j < steps; ++j) {
      vc::ExciteJob& job = jobs[j];
      job.in.lead = vc::kMaxMembers;
      for (std::size_t mi = 0; mi < members; ++mi) {
        job.ms[mi].sounding = rng.uniform() < 0.85;
        // Pitches from below the weight's floor of 1 Hz to far above 130 Hz,
        // and now and then one whose quotient is no normal number.
        const double pick = rng.uniform();
        job.ms[mi].f0 = pick < 0.05   ? between(rng, 0, 1.5)
                        : pick < 0.06 ? std::numeric_limits<float>::infinity()
                                      : between(rng, 30, 2000);
        job.cs[mi].inc = job.ms[mi].f0 / 48000.0f;
        job.weight[mi] = between(rng, 0, 1.2);
        if (job.ms[mi].sounding && job.in.lead == vc::kMaxMembers) job.in.lead = mi;
      }
    }
    std::array<vc::ExciteJob, vc::kStepsPerBlock> scalar = jobs, avx2 = jobs;
    vc::kStepScalar.weigh_steps(scalar.data(), steps, members, solo);
    vc::kStepAvx2.weigh_steps(avx2.data(), steps, members, solo);
    for (std::size_t j = 0; j < steps; ++j)
      for (std::size_t mi = 0; mi < members; ++mi)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(scalar[j].weight[mi]), std::bit_cast<std::uint32_t>(avx2[j].weight[mi]))
            << "round " << round << ", step " << j << ", member " << mi << (solo ? ", solo" : ", section");
  }
}

// A section's members in lanes: random members (some not sounding), their
// pitches from far below to far above the vibrato's high-note range, the
// onset ramp at its ends and between, the fast 2^x up to its clamps.
TEST(StepKernels, SectionPitchesAvx2GivesTheScalarBits) {
  if (!oc::has_avx2()) GTEST_SKIP() << "no AVX2";
  oc::SplitMix64 rng(47);
  for (int round = 0; round < 2000; ++round) {
    const std::size_t count = 1 + static_cast<std::size_t>(rng.uniform() * 4.0);
    std::array<vc::Member, vc::kMaxMembers> members{};
    vc::SectionPitchCall call;
    for (std::size_t mi = 0; mi < count; ++mi) {
      members[mi] = some_member(rng);
      members[mi].drift_hold = between(rng, -40, 40);
      members[mi].wander_hold = between(rng, -1.5, 1.5);
      members[mi].on = between(rng, 0, 1);
      // The phase now and then past 2 pi and past pi by a step's advance.
      if (rng.uniform() < 0.2) members[mi].vib_phase = between(rng, 6.2, 6.283);
      call.sounding[mi] = rng.uniform() < 0.85;
    }
    call.count = count;
    call.d = rng.uniform() < 0.8 ? 16.0f / 48000.0f : between(rng, 1.0 / 48000.0, 15.0 / 48000.0);
    call.vib_wander = between(rng, 0, 2);
    call.vib_depth = between(rng, 0, 120);
    const double r = rng.uniform();
    call.ramp = r < 0.3 ? 0.0f : r < 0.6 ? 1.0f : between(rng, 0, 1);
    call.fall = rng.uniform() < 0.5 ? 0.0f : between(rng, -140, 0);
    call.glide_cents = between(rng, -60, 60);
    call.intensity_cents = between(rng, 0, 15);
    call.bend = between(rng, -2, 2);
    // Now and then a pitch so far out that 2^x meets its clamps.
    call.growl_pitch = rng.uniform() < 0.02 ? between(rng, -2000, 2000) : rng.uniform() < 0.2 ? 12.0f : 0.0f;
    call.tuning = between(rng, 415, 466);
    call.on_k = between(rng, 0, 1);

    std::array<vc::Member, vc::kMaxMembers> ms = members, ma = members;
    std::array<vc::MemberStep, vc::kMaxMembers> out_s{}, out_a{};
    vc::SectionPitchCall cs = call, ca = call;
    cs.members = ms.data(), cs.out = out_s.data();
    ca.members = ma.data(), ca.out = out_a.data();
    vc::kStepScalar.section_pitches(cs);
    vc::kStepAvx2.section_pitches(ca);
    const std::string where = "round " + std::to_string(round);
    for (std::size_t mi = 0; mi < vc::kMaxMembers; ++mi) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(out_s[mi].f0), std::bit_cast<std::uint32_t>(out_a[mi].f0))
          << where << ", member " << mi;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(out_s[mi].vib_amp), std::bit_cast<std::uint32_t>(out_a[mi].vib_amp))
          << where << ", member " << mi;
      EXPECT_TRUE(same_bytes(ms[mi], ma[mi])) << where << ": member " << mi << "'s state";
    }
    // A member that does not sound is left as it was.
    for (std::size_t mi = 0; mi < count; ++mi) {
      if (!call.sounding[mi]) {
        EXPECT_TRUE(same_bytes(ms[mi], members[mi])) << where << ", member " << mi;
      }
    }
    if (HasFailure()) return;
  }
}

// The remembered exponential gives std::exp's bits whether the argument at
// a step is new, repeated, changed, or another step's: arguments a section's
// objects repeat, a sign apart (-0 and 0), and neighbours one bit apart.
TEST(StepKernels, ExpMemoGivesTheLibraryBits) {
  vc::ExpMemo memo;
  const float tiny = std::nextafter(-0.5f, 0.0f);
  const struct {
    std::size_t step;
    float x;
  } calls[] = {{0, -0.5f}, {0, -0.5f}, {0, tiny}, {0, -0.5f},  {1, -0.5f},  {64, -3.25f}, {64, -3.25f},
               {3, 0.0f},  {3, -0.0f}, {3, 0.0f}, {2, -80.0f}, {2, -80.0f}, {2, 1.0f},    {1, -0.5f}};
  for (const auto& c : calls)
    EXPECT_EQ(std::bit_cast<std::uint32_t>(memo(c.step, c.x)), std::bit_cast<std::uint32_t>(std::exp(c.x)))
        << "step " << c.step << ", x " << c.x;
}
