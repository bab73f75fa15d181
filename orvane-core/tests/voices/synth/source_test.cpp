// The glottal pulse as the synthesis runs it: the LF conditions of the solved
// cycle, the rotating phasor against the closed-form pulse, and the bounds of
// the cycle-to-cycle variations.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "voices/synth/source.hpp"

namespace vs = orvane_core::voices;

namespace {

// The LF flow derivative of a solved cycle at time t (periods), in closed form.
double pulse_at(const vs::LfSolution& lf, double t) {
  if (t < lf.te) return lf.e0 * std::exp(lf.alpha * t) * std::sin(lf.omega * t);
  return -lf.ret_scale * (std::exp(-lf.epsilon * (t - lf.te)) - lf.ret_end);
}

struct Shape {
  float oq, rk, ta;
};

}  // namespace

// Across open quotients and skews: the open phase ends at -1, the return
// phase starts at -1 (epsilon Ta = 1 - e^(-epsilon (1 - te))), the flow
// returns to zero over the period, and the phasor follows the closed form.
TEST(GlottalSource, PulseMeetsTheLfConditions) {
  for (Shape s :
       {Shape{0.6f, 0.3f, 0.02f}, Shape{0.45f, 0.2f, 0.01f}, Shape{0.8f, 0.5f, 0.04f}, Shape{0.3f, 0.25f, 0.015f}}) {
    const float inc = 1.0f / 2000.0f;  // 2000 samples a period
    vs::Member m;
    vs::lf_init_cycle(m, s.oq, s.rk, s.ta, inc);
    const auto& lf = m.lf;
    EXPECT_NEAR(lf.e0 * std::exp(lf.alpha * lf.te) * std::sin(lf.omega * lf.te), -1.0, 1e-3) << s.oq;
    const double closed = 1.0 - lf.te;
    EXPECT_NEAR(lf.epsilon * m.ta, 1.0 - std::exp(-lf.epsilon * closed), 1e-4) << s.oq;
    EXPECT_NEAR(pulse_at(lf, lf.te), -1.0, 1e-3);

    vs::CycleSettings cs{s.oq, s.rk, s.ta, inc};
    double flow = 0.0, swing = 0.0, worst = 0.0;
    double value = m.z[1] * lf.ten;  // the first sample, at phase 0
    for (int i = 0; i < 2000; ++i) {
      const double t = i * static_cast<double>(inc);
      worst = std::max(worst, std::abs(value / lf.ten - pulse_at(lf, t)));
      flow += value;
      swing += std::abs(value);
      value = vs::pulse_step(m, cs);
    }
    EXPECT_LT(std::abs(flow), 2e-3 * swing) << "net flow, oq " << s.oq;
    EXPECT_LT(worst, 2e-3) << "phasor drift, oq " << s.oq;
  }
}

// Cycle after cycle with the return time following a vibrato (the shape
// re-solved from the last one each time, te and rk held): every solution
// meets the return condition and the zero net flow as a cold solve does.
TEST(GlottalSource, ReturnTimeFollowingThePitchKeepsTheConditions) {
  for (Shape s : {Shape{0.6f, 0.3f, 0.02f}, Shape{0.35f, 0.5f, 0.05f}, Shape{0.85f, 0.2f, 0.01f}}) {
    vs::Member m;
    for (int cycle = 0; cycle < 200; ++cycle) {
      const float ta = s.ta * (1.0f + 0.06f * std::sin(0.3f * static_cast<float>(cycle)));
      m.phase = 0.0f;
      vs::lf_init_cycle(m, s.oq, s.rk, ta, 1.0f / 2000.0f);
      const auto& lf = m.lf;
      const double closed = 1.0 - lf.te;
      ASSERT_NEAR(lf.epsilon * m.ta, 1.0 - std::exp(-lf.epsilon * closed), 1e-5 * lf.epsilon * m.ta) << cycle;
      ASSERT_NEAR(lf.ret_end, std::exp(-lf.epsilon * closed), 1e-6) << cycle;
      double flow = 0.0, swing = 0.0;
      for (int i = 0; i < 4000; ++i) {
        const double v = pulse_at(lf, (i + 0.5) / 4000.0);
        flow += v;
        swing += std::abs(v);
      }
      ASSERT_LT(std::abs(flow), 2e-3 * swing) << cycle;
    }
  }
}

// The clamps of the cycle's inputs, and the reuse of a solution.
TEST(GlottalSource, InputsAreKeptToTheirRanges) {
  vs::Member a, b;
  vs::lf_init_cycle(a, 0.1f, 0.05f, 1e-9f, 0.01f);
  EXPECT_FLOAT_EQ(a.lf.te, 0.2f);
  EXPECT_FLOAT_EQ(a.rk, 0.16f);
  EXPECT_FLOAT_EQ(a.ta, 0.65f * 0.01f);  // at least 0.65 samples
  vs::lf_init_cycle(b, 0.95f, 1.0f, 1.0f, 0.001f);
  EXPECT_FLOAT_EQ(b.lf.te, 0.9f);
  EXPECT_FLOAT_EQ(b.rk, 0.65f);
  EXPECT_FLOAT_EQ(b.ta, 0.46f * std::max(1.0f - 0.9f, 0.04f));
  // A pitch so high that the return time's range is empty takes its top.
  vs::Member c;
  vs::lf_init_cycle(c, 0.9f, 0.3f, 0.01f, 0.2f);
  EXPECT_FLOAT_EQ(c.ta, 0.46f * (1.0f - 0.9f));
  // Unchanged inputs keep the solution; a start past te is in the return phase.
  const auto kept = b.lf;
  b.phase = 0.95f;
  vs::lf_init_cycle(b, 0.95f, 1.0f, 1.0f, 0.001f);
  EXPECT_EQ(std::memcmp(&kept, &b.lf, sizeof kept), 0);
  EXPECT_EQ(b.in_open, 0);
  EXPECT_FLOAT_EQ(b.ret, std::exp(-b.lf.epsilon * (0.95f - 0.9f)));
}

// Jitter and shimmer stay within 10 % and 30 %; with growl or fry the length
// stays within 0.75..1.3 and the growl's amplitude within 0.15..1.25; with no
// variation asked every factor is 1.
TEST(GlottalSource, CycleVariationsStayInBounds) {
  struct Case {
    vs::CycleSettings s;
    float len_lo, len_hi, amp_lo, amp_hi;
  };
  vs::CycleSettings none{}, jit{}, growl{}, fry{};
  jit.jitter = 0.5f;
  jit.shimmer = 2.0f;
  growl.growl = 1.0f;
  growl.growl_chaos = 1.0f;
  growl.jitter = 0.05f;
  fry.fry = 1.0f;
  for (const Case& c : {Case{none, 1.0f, 1.0f, 1.0f, 1.0f}, Case{jit, 0.9f, 1.1f, 0.7f, 1.3f},
                        Case{growl, 0.75f, 1.3f, 0.7f, 1.3f}, Case{fry, 0.75f, 1.3f, 0.3f, 1.0f}}) {
    vs::Member m;
    m.rng = 99;
    bool weak = false;
    for (int i = 0; i < 5000; ++i) {
      vs::draw_cycle(m, c.s);
      ASSERT_GE(m.len_factor, c.len_lo);
      ASSERT_LE(m.len_factor, c.len_hi);
      ASSERT_GE(m.amp_factor, c.amp_lo);
      ASSERT_LE(m.amp_factor, c.amp_hi);
      ASSERT_GE(m.growl_amp, 0.15f);
      ASSERT_LE(m.growl_amp, 1.25f);
      weak = weak || m.growl_amp < 0.5f;
    }
    EXPECT_EQ(weak, c.s.growl > 0.0f);
  }
}

// Cycle starts that reuse the last solve's sine and cosine give what cycle
// starts that work everything out again give, bit for bit: the first cycle,
// held shapes with the period moving, nothing moving, and moves of the open
// quotient and skew (small ones, warm-started, and large ones, solved cold).
TEST(GlottalSource, CycleStartsReusingTheLastSolveEqualFreshOnes) {
  struct Start {
    float oq, rk, ta, inc;
  };
  const Start starts[] = {
      {0.6f, 0.3f, 0.02f, 0.005f},     {0.6f, 0.3f, 0.0203f, 0.00505f},  {0.6f, 0.3f, 0.0203f, 0.00505f},
      {0.6f, 0.3f, 0.0198f, 0.00495f}, {0.61f, 0.3f, 0.0198f, 0.00495f}, {0.61f, 0.32f, 0.02f, 0.005f},
      {0.61f, 0.32f, 0.021f, 0.0051f}, {0.4f, 0.5f, 0.05f, 0.01f},       {0.4f, 0.5f, 0.049f, 0.0099f},
      {0.85f, 0.2f, 0.01f, 0.002f},    {0.85f, 0.2f, 0.0102f, 0.00202f}};
  vs::Member reusing, fresh;
  for (std::size_t i = 0; i < std::size(starts); ++i) {
    const Start& st = starts[i];
    reusing.phase = fresh.phase = 0.001f * static_cast<float>(i);
    fresh.lf.kept = vs::LfKept{};  // nothing kept: every sine worked out again
    // (What a cycle start keeps for the next is left out below: with nothing
    // moved, neither member solves, and the fresh one keeps nothing.)
    vs::lf_init_cycle(reusing, st.oq, st.rk, st.ta, st.inc);
    vs::lf_init_cycle(fresh, st.oq, st.rk, st.ta, st.inc);
    const vs::LfSolution& a = reusing.lf;
    const vs::LfSolution& b = fresh.lf;
    const float fa[] = {a.te,         a.inv_te,       a.omega,        a.alpha,     a.epsilon,
                        a.e0,         a.ret_end,      a.ret_scale,    a.ret_slope, reusing.z[0],
                        reusing.z[1], reusing.rot[0], reusing.rot[1], reusing.ret, reusing.ret_decay};
    const float fb[] = {b.te,       b.inv_te,     b.omega,      b.alpha,     b.epsilon,
                        b.e0,       b.ret_end,    b.ret_scale,  b.ret_slope, fresh.z[0],
                        fresh.z[1], fresh.rot[0], fresh.rot[1], fresh.ret,   fresh.ret_decay};
    for (std::size_t k = 0; k < std::size(fa); ++k)
      EXPECT_EQ(std::bit_cast<std::uint32_t>(fa[k]), std::bit_cast<std::uint32_t>(fb[k])) << i << " field " << k;
  }
}

// The pulse run in locals, sample by sample and as a step's run, gives the
// member loop's samples bit for bit and leaves the member as the loop leaves
// it, through cycle starts, pitch changes, growl, fry and jitter, stopped and
// resumed between steps as the control steps do.
TEST(GlottalSource, PulseRunEqualsPulseStepBitForBit) {
  vs::CycleSettings plain{0.6f, 0.3f, 0.02f, 220.0f / 48000.0f};
  vs::CycleSettings rough = plain;
  rough.jitter = 0.02f;
  rough.shimmer = 0.1f;
  rough.growl = 0.8f;
  rough.growl_chaos = 0.7f;
  rough.fry = 0.4f;
  vs::CycleSettings high{0.45f, 0.5f, 0.01f, 1400.0f / 48000.0f};
  for (const vs::CycleSettings& base : {plain, rough, high}) {
    vs::Member a, b, c;
    a.rng = b.rng = c.rng = 12345;
    vs::lf_init_cycle(a, base.oq, base.rk, base.ta, base.inc);
    vs::lf_init_cycle(b, base.oq, base.rk, base.ta, base.inc);
    vs::lf_init_cycle(c, base.oq, base.rk, base.ta, base.inc);
    for (int step = 0; step < 3000; ++step) {
      vs::CycleSettings s = base;
      s.inc = base.inc * (1.0f + 0.05f * std::sin(0.01f * static_cast<float>(step)));
      s.oq = base.oq + 0.02f * std::sin(0.003f * static_cast<float>(step));
      if (std::fabs(s.inc * a.len_factor - a.last_inc) > 1e-6f) vs::lf_retune(a, s.inc * a.len_factor);
      if (std::fabs(s.inc * b.len_factor - b.last_inc) > 1e-6f) vs::lf_retune(b, s.inc * b.len_factor);
      if (std::fabs(s.inc * c.len_factor - c.last_inc) > 1e-6f) vs::lf_retune(c, s.inc * c.len_factor);
      const float weight = 0.3f + 0.001f * static_cast<float>(step % 7);
      // A step of 16 samples, or now and then a shorter one.
      const std::size_t n = step % 5 == 3 ? 1 + static_cast<std::size_t>(step % 16) : 16;
      std::array<float, 16> ran{};
      std::size_t ran_count = 0;
      {
        vs::PulseRun whole(c, weight);
        whole.run(n, s, [&](std::size_t i, float v) {
          ran[i] = v;
          ++ran_count;
        });
        whole.store();
      }
      ASSERT_EQ(ran_count, n);
      vs::PulseRun run(b, weight);
      for (std::size_t i = 0; i < n; ++i) {
        const float v = vs::pulse_step(a, s);  // first: a cycle start changes the factors
        const float want = weight * a.len_factor * a.amp_factor * a.growl_amp * v;
        const float got = run.step(s);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(want), std::bit_cast<std::uint32_t>(got)) << step << " " << i;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a.phase), std::bit_cast<std::uint32_t>(run.phase()));
        ASSERT_EQ(std::bit_cast<std::uint32_t>(want), std::bit_cast<std::uint32_t>(ran[i])) << step << " " << i;
      }
      run.store();
      for (const vs::Member* m : {&b, &c}) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a.phase), std::bit_cast<std::uint32_t>(m->phase));
        ASSERT_EQ(std::memcmp(&a.z, &m->z, sizeof a.z), 0);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a.ret), std::bit_cast<std::uint32_t>(m->ret));
        ASSERT_EQ(a.in_open, m->in_open);
        ASSERT_EQ(a.rng, m->rng);
      }
    }
  }
}
