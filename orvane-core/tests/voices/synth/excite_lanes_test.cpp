// The excitation of up to eight singers (of one to four members) in lock step
// equals each singer excited alone, bit for bit: its samples, its members'
// pulse state and its filter states, over cycles that start inside a step,
// retunes, onset delays, singers leaving the lanes for a step and coming back, steps with and without noise (breath,
// smoke, rasp, aspiration, frication, air), an air cut ringing out and short stretches. The AVX2 lanes are checked
// against the scalar lane-by-lane form.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "base/cpu.hpp"
#include "voices/synth/excite.hpp"

namespace vs = orvane_core::voices;

namespace {

constexpr float kRate = 48000.0f;
constexpr std::size_t kFrames = 1024;

std::array<float, 5> lowpass(float fc) {
  const double w = 2.0 * std::numbers::pi * fc / kRate;
  const double a = std::sin(w) / std::numbers::sqrt2, cw = std::cos(w), a0 = 1.0 + a;
  return {static_cast<float>((1.0 - cw) / 2.0 / a0), static_cast<float>((1.0 - cw) / a0),
          static_cast<float>((1.0 - cw) / 2.0 / a0), static_cast<float>(-2.0 * cw / a0),
          static_cast<float>((1.0 - a) / a0)};
}

struct Case {
  std::string name;
  std::size_t lanes;  // singers in the group
  std::size_t first, end;
  int noise_every;  // a lane's step draws noise when (step + lane) % noise_every == 0; 0: never
  float growl = 0.0f, fry = 0.0f, jitter = 0.0f;
  std::size_t delay_lane = 99;  // this lane's members wait their first steps
  float grit = 0.0f;
  bool sections = false;       // lane l's singer has 1 + l % 4 members, the first of lane 2 late
  std::size_t grit_lane = 99;  // this lane's every third step has grit (it leaves the lanes)
};

// A group of one-member singers with their jobs for one stretch.
struct Rig {
  std::array<std::array<vs::Member, vs::kMaxMembers>, vs::kExciteLanes> mem{};
  std::array<std::size_t, vs::kExciteLanes> count{};
  std::array<vs::ExciteState, vs::kExciteLanes> st{};
  std::vector<vs::ExciteJob> jobs;
  std::vector<float> voiced, fric, airs;
  std::size_t lanes = 0, steps = 0;

  Rig(const Case& c, std::uint64_t seed) : lanes(c.lanes) {
    steps = (c.end - c.first + vs::kStep - 1) / vs::kStep;
    jobs.resize(lanes * steps);
    voiced.assign(lanes * kFrames, 0.0f);
    fric.assign(lanes * kFrames, 0.0f);
    airs.assign(lanes * kFrames, 0.0f);
    const auto aa = lowpass(9000.0f);
    for (std::size_t l = 0; l < lanes; ++l) {
      count[l] = c.sections ? 1 + l % 4 : 1;
      for (std::size_t k = 0; k < count[l]; ++k) mem[l][k].rng = seed * 0x9E3779B97F4A7C15ULL + 4 * l + k;
      // A cut ringing from an earlier step in every other lane.
      if (l % 2 == 1) st[l].ac0 = 0.01f * static_cast<float>(l), st[l].ac1 = -0.004f;
      for (std::size_t j = 0; j < steps; ++j) {
        vs::ExciteJob& job = jobs[l * steps + j];
        const std::size_t s0 = c.first + j * vs::kStep;
        const std::size_t n = std::min(vs::kStep, c.end - s0);
        // Pitches from 90 Hz to 900 Hz, moving every step (retunes), one
        // lane with a jump.
        float f0 = (90.0f + 110.0f * static_cast<float>(l)) * (1.0f + 0.004f * std::sin(0.7f * static_cast<float>(j)));
        if (l == 2 && j >= steps / 2) f0 *= 1.5f;
        const bool noise = c.noise_every > 0 && (j + l) % static_cast<std::size_t>(c.noise_every) == 0;
        vs::Excite& in = job.in;
        in.s0 = s0;
        in.n = n;
        in.lead = vs::kMaxMembers;
        in.n_members = count[l];
        for (std::size_t k = 0; k < count[l]; ++k) {
          // Each member a little apart in pitch.
          const float fk = f0 * (1.0f + 0.003f * static_cast<float>(k));
          const float inc = fk / kRate;
          const bool sounding = !(l == c.delay_lane && j < 3) && !(c.sections && l == 2 && k == 0 && j < 5);
          if (sounding && in.lead == vs::kMaxMembers) in.lead = k;
          job.ms[k] = vs::MemberStep{sounding, fk, 1.0f};
          job.cs[k] = vs::CycleSettings{0.5f + 0.05f * static_cast<float>((l + k) % 4),
                                        0.3f,
                                        fk / (2.0f * std::numbers::pi_v<float> * 1500.0f),
                                        inc,
                                        c.jitter,
                                        0.5f * c.jitter,
                                        c.growl,
                                        0.7f,
                                        c.fry};
          job.weight[k] = inc * std::pow(130.0f / fk, 0.9f) * (1.0f - 0.1f * static_cast<float>(k));
        }
        in.voicing = j % 3 == 0 ? 1.0f : 0.9f + 0.01f * static_cast<float>(j % 7);
        in.lg = l % 3 == 0 ? 1.0f : 1.2f;
        in.grit = l == c.grit_lane && j % 3 == 0 ? 0.3f : c.grit;
        in.amp = 0.7f;
        in.level_product = 0.5f;
        in.fric_factor = noise ? 0.02f : 0.0f;
        in.breath_k = noise ? 0.01f : 0.0f;
        in.asp_k = noise ? 0.3f : 0.0f;
        in.asp_corner = 0.2f;
        in.fric_corner = 0.05f;
        in.breath_excess = 0.3f;
        in.aa = aa;
        in.cut_prev = {0.9f, -1.2f, 0.5f, -1.3f, 0.6f};
        in.cut_now = in.cut_prev;
        if (j % 4 == 1) in.cut_now[1] = -1.1f;  // a cut gliding across the step
        if (j % 4 == 2) in.cut_prev[1] = -1.1f;
        in.fricating = noise && l % 2 == 0;
        in.noise = noise;
        // The noise's parts in varied lanes: smoke, rasp, the air branch, no
        // aspiration low-pass, no frication high-pass, frication not pulsed.
        if (noise) {
          in.smoke_k = l % 3 == 1 ? 0.004f : 0.0f;
          in.rasp_level = l % 4 == 2 ? 0.3f : 0.0f;
          in.air_on = l % 2 == 0;
          in.air_k = 0.3f;
          in.steady_k = 0.001f;
          in.bright_gain = 0.8f;
          if (l == 3) in.asp_corner = 0.0f;
          if (l == 4) in.fric_corner = 0.0f;
          if (j % 5 == 3) in.voicing = 0.02f;
        }
      }
    }
  }

  std::vector<vs::ExciteSinger> group() {
    std::vector<vs::ExciteSinger> g(lanes);
    for (std::size_t l = 0; l < lanes; ++l)
      g[l] = vs::ExciteSinger{mem[l].data(),
                              &st[l],
                              jobs.data() + l * steps,
                              voiced.data() + l * kFrames,
                              fric.data() + l * kFrames,
                              airs.data() + l * kFrames};
    return g;
  }
};

bool same(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

bool same_pulse(const vs::Member& a, const vs::Member& b) {
  return same(a.phase, b.phase) && same(a.z[0], b.z[0]) && same(a.z[1], b.z[1]) && same(a.ret, b.ret) &&
         a.in_open == b.in_open && same(a.rot[0], b.rot[0]) && same(a.rot[1], b.rot[1]) &&
         same(a.ret_decay, b.ret_decay) && same(a.last_inc, b.last_inc) && same(a.len_factor, b.len_factor) &&
         same(a.amp_factor, b.amp_factor) && same(a.growl_amp, b.growl_amp) && a.growl_count == b.growl_count &&
         a.growl_pattern == b.growl_pattern && a.rng == b.rng && same(a.lf.te, b.lf.te) && a.ready == b.ready;
}

bool same_states(const vs::ExciteState& a, const vs::ExciteState& b) {
  return same(a.aa_x1, b.aa_x1) && same(a.aa_x2, b.aa_x2) && same(a.aa_y1, b.aa_y1) && same(a.aa_y2, b.aa_y2) &&
         same(a.n_lp, b.n_lp) && same(a.bp0, b.bp0) && same(a.bp1, b.bp1) && same(a.asp_lp, b.asp_lp) &&
         same(a.fric_hp, b.fric_hp) && same(a.sm0, b.sm0) && same(a.sm1, b.sm1) && same(a.ac0, b.ac0) &&
         same(a.ac1, b.ac1);
}

void expect_equal(const Rig& a, const Rig& b, const std::string& what) {
  for (std::size_t l = 0; l < a.lanes; ++l) {
    for (std::size_t t = 0; t < kFrames; ++t) {
      const std::size_t i = l * kFrames + t;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(a.voiced[i]), std::bit_cast<std::uint32_t>(b.voiced[i]))
          << what << ": voiced, lane " << l << ", frame " << t << ": " << a.voiced[i] << " vs " << b.voiced[i];
      ASSERT_EQ(std::bit_cast<std::uint32_t>(a.fric[i]), std::bit_cast<std::uint32_t>(b.fric[i]))
          << what << ": frication, lane " << l << ", frame " << t;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(a.airs[i]), std::bit_cast<std::uint32_t>(b.airs[i]))
          << what << ": air, lane " << l << ", frame " << t;
    }
    for (std::size_t k = 0; k < vs::kMaxMembers; ++k)
      EXPECT_TRUE(same_pulse(a.mem[l][k], b.mem[l][k])) << what << ": member " << k << " state, lane " << l;
    EXPECT_TRUE(same_states(a.st[l], b.st[l])) << what << ": filter states, lane " << l;
  }
}

const std::vector<Case>& cases() {
  static const std::vector<Case> list = {
      {"eight lanes, a whole block", 8, 0, 1024, 0},
      {"eight lanes, noise every third step", 8, 0, 1024, 3},
      {"eight lanes, noise every step", 8, 0, 1024, 1},
      {"five lanes, a stretch ending short", 5, 37, 700, 4},
      {"two lanes, one short step", 2, 1000, 1011, 0},
      {"three lanes, jitter and shimmer", 3, 0, 1024, 0, 0.0f, 0.0f, 0.02f},
      {"eight lanes, growl", 8, 5, 1024, 5, 0.6f, 0.0f, 0.01f},
      {"eight lanes, fry", 8, 0, 999, 0, 0.0f, 0.5f},
      {"eight lanes, a late member", 8, 0, 1024, 0, 0.0f, 0.0f, 0.0f, 3},
      {"six lanes, grit", 6, 0, 512, 0, 0.0f, 0.0f, 0.0f, 99, 0.4f},
      {"eight lanes, one leaving and joining", 8, 0, 1024, 4, 0.0f, 0.0f, 0.01f, 99, 0.0f, false, 5},
      {"eight sections of 1 to 4 members", 8, 0, 1024, 0, 0.0f, 0.0f, 0.01f, 6, 0.0f, true},
      {"eight sections with noise", 8, 0, 1024, 3, 0.0f, 0.0f, 0.01f, 99, 0.0f, true, 1},
      {"three sections, growl and fry, short", 3, 11, 1000, 2, 0.4f, 0.3f, 0.01f, 99, 0.0f, true},
  };
  return list;
}

// The group as the render runs it, over several stretches so that the
// pulses run on from call to call.
void run(Rig& r, bool lanes, std::size_t calls) {
  for (std::size_t k = 0; k < calls; ++k) {
    const auto g = r.group();
    if (lanes) {
      vs::excite_group(g, r.steps, true);
    } else {
      for (const auto& s : g) vs::excite_alone(s, r.steps);
    }
  }
}

}  // namespace

TEST(ExciteLanes, GroupEqualsEachSingerAlone) {
  if (!orvane_core::has_avx2()) GTEST_SKIP() << "no AVX2: the group runs one by one";
  std::uint64_t seed = 1;
  for (const Case& c : cases()) {
    Rig lanes(c, seed), alone(c, seed);
    ++seed;
    run(lanes, true, 3);
    run(alone, false, 3);
    expect_equal(lanes, alone, c.name);
  }
}

// The kernel itself, step by step: the AVX2 form against the scalar form,
// with some lanes left out.
TEST(ExciteLanes, Avx2EqualsScalarLaneByLane) {
  if (!orvane_core::has_avx2()) GTEST_SKIP() << "no AVX2";
  for (const std::uint32_t live : {0xffu, 0x5au, 0x81u}) {
    const Case c{"eight lanes", 8, 0, 1024, live == 0x5au ? 2 : 0, 0.0f, 0.0f, 0.01f};
    Rig a(c, 9), b(c, 9);
    const auto ga = a.group(), gb = b.group();
    for (std::size_t j = 0; j < a.steps; ++j) {
      for (std::size_t l = 0; l < a.lanes; ++l) {
        vs::prepare_members(ga[l].members, ga[l].jobs[j]);
        vs::prepare_members(gb[l].members, gb[l].jobs[j]);
      }
      vs::excite_lanes(ga, j, live, true);
      vs::excite_lanes(gb, j, live, false);
    }
    expect_equal(a, b, "lanes " + std::to_string(live));
  }
}

// One singer's step, whatever its loop (one member or several, noise or
// none, grit, an air cut ringing or gliding, a voicing below 1): in AVX2's
// encoding as in plain code.
TEST(ExciteLanes, OneSingerAvx2FormEqualsPlain) {
  if (!orvane_core::has_avx2()) GTEST_SKIP() << "no AVX2";
  std::uint64_t seed = 20;
  for (const Case& c : cases()) {
    Rig a(c, seed), b(c, seed);
    ++seed;
    const auto ga = a.group(), gb = b.group();
    for (std::size_t j = 0; j < a.steps; ++j) {
      for (std::size_t l = 0; l < a.lanes; ++l) {
        for (auto [g, avx2] : {std::pair{&ga, true}, std::pair{&gb, false}}) {
          const vs::ExciteSinger& s = (*g)[l];
          const vs::ExciteJob& job = s.jobs[j];
          vs::prepare_members(s.members, job);
          const vs::ExciteMembers em{s.members, job.ms.data(), job.cs.data(), job.weight.data()};
          vs::excite_step(job.in, *s.state, em, s.voiced, s.fric, s.airs, avx2);
        }
      }
    }
    expect_equal(a, b, c.name + ", one by one");
  }
}

// A singer alone runs a stretch of its lead's pulse alone on from step to
// step: the same as readying and exciting it step by step, in either form.
TEST(ExciteLanes, OneSingerRunEqualsStepByStep) {
  std::uint64_t seed = 40;
  for (const Case& c : cases()) {
    for (const bool avx2 : {false, true}) {
      if (avx2 && !orvane_core::has_avx2()) continue;
      Rig a(c, seed), b(c, seed);
      for (std::size_t call = 0; call < 2; ++call) {
        const auto ga = a.group(), gb = b.group();
        for (std::size_t l = 0; l < a.lanes; ++l) {
          vs::excite_alone(ga[l], a.steps, avx2);
          const vs::ExciteSinger& s = gb[l];
          for (std::size_t j = 0; j < b.steps; ++j) {
            const vs::ExciteJob& job = s.jobs[j];
            vs::prepare_members(s.members, job);
            const vs::ExciteMembers em{s.members, job.ms.data(), job.cs.data(), job.weight.data()};
            vs::excite_step(job.in, *s.state, em, s.voiced, s.fric, s.airs, false);
          }
        }
      }
      expect_equal(a, b, c.name + (avx2 ? ", run on in AVX2" : ", run on"));
    }
    ++seed;
  }
}

// Without lanes the group is each singer alone (the form a processor
// without AVX2 runs).
TEST(ExciteLanes, GroupWithoutLanesIsEachAlone) {
  const Case& c = cases()[1];
  Rig a(c, 3), b(c, 3);
  vs::excite_group(a.group(), a.steps, false);
  run(b, false, 1);
  expect_equal(a, b, c.name);
}
