#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "piano/engine/voice_partials.hpp"

namespace pe = orvane_core::piano::engine;
namespace st = orvane_core::piano::strands;
using orvane_core::Partial;

namespace {

constexpr double kRate = 48000.0;
constexpr float kRoot2 = 1.4142135F;

// A stereo voice: every pan class, some partials with mono sends, `bound` of
// them on strands 0 to 5, then `unbound` on none. Unbound partials are all
// hard left and, when there are any, no bound one is, so the hard-left
// buffer holds the unbound ones alone.
std::vector<pe::Osc> voice(std::size_t bound, std::size_t unbound = 0) {
  std::vector<pe::Osc> v;
  const pe::Gains classes[] = {{1.0F, 0.9F, 0.4F}, {kRoot2, 0.0F, 0.0F}, {0.0F, kRoot2, 0.0F}, {1.2F, 0.6F, -0.3F}};
  for (std::size_t i = 0; i < bound + unbound; ++i) {
    const double f = 180.0 * static_cast<double>(i % 6 + 1) * (1.0 + 0.001 * static_cast<double>(i / 6));
    const Partial p{f, 0.3 / static_cast<double>(i + 1), 0.5 + 0.1 * static_cast<double>(i), 12.0,
                    0.7 * static_cast<double>(i)};
    const bool is_bound = i < bound;
    // Unbound partials all hard left, so their buffer holds them alone.
    const pe::Gains g = !is_bound ? classes[1] : classes[unbound > 0 && i % 4 == 1 ? 0 : i % 4];
    v.push_back(pe::Osc::of(p, kRate, g, i % 3 == 0 ? 0.25F : 0.0F,
                            is_bound ? static_cast<std::uint8_t>(i % 6) : pe::Osc::kNoStrand));
  }
  return v;
}

struct Buffers {
  explicit Buffers(std::size_t n) : ml(n), mr(n), hl(n), hr(n), fix(n) {}
  pe::VoiceBuffers view() { return {{ml, mr, hl, hr}, fix}; }
  friend bool operator==(const Buffers&, const Buffers&) = default;
  std::vector<float> ml, mr, hl, hr, fix;
};

std::array<double, pe::kStrands> energies(const std::vector<pe::Osc>& v, const pe::StrandState& s) {
  std::array<double, pe::kStrands> e{};
  for (const auto& o : v)
    if (o.strand < pe::kStrands) e[o.strand] += o.z.norm();
  for (std::size_t j = 0; j < pe::kStrands; ++j) e[j] /= s.strand_level[j] * s.strand_level[j];
  return e;
}

// Strands that settle: gains start at 1 + amount and glide back to 1.
st::Interaction settling() {
  st::Interaction in;
  for (std::size_t j = 0; j < pe::kStrands; ++j) in.settle[j] = {0.1 * static_cast<double>(j % 5) - 0.15, 0.05};
  return in;
}

}  // namespace

// Within one sub-block, strands at level 1 with no interaction and no drift
// move nothing: every multiplier is exactly 1.
TEST(StrandRender, ModeZeroWithoutInteractionRendersAsModeTwo) {
  struct Case {
    std::uint64_t clock;
    std::size_t n;
  };
  for (const Case c : {Case{0, 512}, Case{100, 300}, Case{0, 1}, Case{511, 1}, Case{1024, 77}}) {
    for (const double depth : {0.0, 0.4, 1.0}) {
      std::vector<pe::Osc> a = voice(14), b = a;
      pe::StrandState s;
      Buffers ba(c.n), bb(c.n);
      pe::render_strands(s, 0, a, true, depth, c.clock, kRate, ba.view(), c.n);
      pe::render_independent(b, true, depth, bb.view(), c.n);
      EXPECT_TRUE(ba == bb) << "clock " << c.clock << ", n " << c.n << ", depth " << depth;
      for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i].z, b[i].z) << i;
    }
  }
}

// The level bookkeeping across a segment boundary inside a sub-block, and
// the gain the interaction asks for reached at the 512-sample mark.
TEST(StrandRender, ASegmentEndingInsideASubBlockKeepsItsMultiplier) {
  std::vector<pe::Osc> v = voice(6);  // one partial on each of strands 0 to 5
  pe::StrandState s;
  s.interaction = settling();
  for (std::size_t j = 0; j < 6; ++j) s.strand_freq[j] = 180.0 * static_cast<double>(j + 1);
  const std::vector<pe::Osc> start = v;
  const auto e0 = energies(v, s);

  Buffers b1(100);
  pe::render_strands(s, 0, v, true, 0.0, 0, kRate, b1.view(), 100);
  const auto m = s.strand_step;
  const auto g = s.interaction->at(512.0 / kRate, e0).gains;
  for (std::size_t j = 0; j < pe::kStrands; ++j) {
    EXPECT_EQ(s.strand_target[j], g[j]);
    EXPECT_DOUBLE_EQ(s.strand_level[j], std::pow(std::sqrt(m[j].norm()), 100.0)) << j;
    if (j < 6) {
      EXPECT_NE(g[j], 1.0) << j;
    }
  }

  Buffers b2(412);
  pe::render_strands(s, 0, v, true, 0.0, 100, kRate, b2.view(), 412);
  for (std::size_t j = 0; j < pe::kStrands; ++j) {
    EXPECT_EQ(s.strand_step[j], m[j]) << j;
    EXPECT_EQ(s.strand_level[j], g[j]) << j;
  }
  // Each strand's partial has reached the gain G of its strand at the mark,
  // on top of its own decay.
  for (std::size_t j = 0; j < 6; ++j) {
    pe::Osc o = start[j];
    const double own = std::pow(std::sqrt(o.free_step.norm()), 512.0);
    EXPECT_NEAR(std::sqrt(v[j].z.norm()), std::sqrt(o.z.norm()) * own * g[j], 1e-12) << j;
  }

  // The next segment starts a new sub-block at the mark.
  Buffers b3(64);
  pe::render_strands(s, 0, v, true, 0.0, 512, kRate, b3.view(), 64);
  EXPECT_NE(s.strand_step[0], m[0]);
}

TEST(StrandRender, SubBlocksFollowTheVoiceClock) {
  std::vector<pe::Osc> v = voice(10);
  pe::StrandState s;
  s.interaction = settling();
  s.strand_freq.fill(300.0);
  std::uint64_t clock = 0;
  auto step0 = s.strand_step[1];
  int changes = 0;
  // Segments of 256: a new multiplier exactly at every multiple of 512.
  for (int seg = 0; seg < 8; ++seg) {
    Buffers b(256);
    pe::render_strands(s, 0, v, false, 0.0, clock, kRate, b.view(), 256);
    const bool changed = s.strand_step[1] != step0;
    EXPECT_EQ(changed, clock % 512 == 0) << clock;
    changes += changed ? 1 : 0;
    step0 = s.strand_step[1];
    clock += 256;
  }
  EXPECT_EQ(changes, 4);
}

TEST(StrandRender, ASilentDriftingVoiceTakesTheEnergyFloor) {
  std::vector<pe::Osc> v = voice(8);
  for (auto& o : v) o.z = {};
  pe::StrandState s;
  s.rng = 99;
  s.walk_smooth = 0.9;
  s.flutter_smooth = 0.5;
  Buffers b(200);
  pe::render_strands(s, 1, v, true, 0.0, 0, kRate, b.view(), 200);
  EXPECT_EQ(s.energy0, 1e-30);
  // Four normals of four draws for each of the twenty strands.
  EXPECT_EQ(s.rng, 99 + 320 * 0x9e3779b97f4a7c15ULL);
}

TEST(StrandRender, DriftMovesStrandsButNeverTheUnboundPartials) {
  std::vector<pe::Osc> v = voice(12, 5);
  pe::StrandState s;
  s.interaction = settling();
  s.strand_freq.fill(500.0);
  s.rng = 7;
  s.walk_smooth = 0.8;
  s.flutter_smooth = 0.3;
  s.walk_depth = 2.0;
  s.flutter_depth = 1.5;
  s.flutter_gain = 0.3;
  s.flutter_cents = 8.0;
  for (auto& d : s.drift_scale) d = {0.05, 1.0};

  std::vector<pe::Osc> unbound(v.begin() + 12, v.end());
  std::vector<pe::Osc> plain = v;
  std::uint64_t clock = 0;
  for (const std::size_t n : {700, 1024, 33}) {
    Buffers b(n), alone(n), mode2(n);
    pe::render_strands(s, 1, v, true, 0.3, clock, kRate, b.view(), n);
    pe::render_independent(unbound, true, 0.3, alone.view(), n);
    pe::render_independent(plain, true, 0.3, mode2.view(), n);
    EXPECT_EQ(b.hl, alone.hl) << n;
    for (std::size_t i = 0; i < unbound.size(); ++i) EXPECT_EQ(v[12 + i].z, unbound[i].z);
    EXPECT_NE(b.ml, mode2.ml);
    clock += n;
  }
  EXPECT_GT(s.energy0, 0.0);
  EXPECT_NE(s.walks[3][0], 0.0);
}

// A stereo voice of every pan class, some partials with mono sends, rendered
// as independent partials: each buffer holds its partials' samples and
// fix_mix their sends, each in partial order, as one partial at a time
// adds them (run_osc and add_less alone, scalar loops), on both paths.
TEST(IndependentRender, EveryBufferAndTheSendsKeepPartialOrder) {
  for (const std::size_t n : {std::size_t{1024}, std::size_t{333}, std::size_t{5}}) {
    // Fewer and more of each class than the gathering holds at once, and a
    // mono voice, whose classes all go to the mono loops.
    for (const std::size_t partials : {std::size_t{23}, std::size_t{61}})
      for (const bool stereo : {true, false})
        for (const pe::LaneKernels* k : {&pe::scalar_kernels(), &pe::lane_kernels()}) {
          std::vector<pe::Osc> v = voice(partials), alone = v;
          Buffers got(n), want(n);
          pe::render_independent(v, stereo, 0.3, got.view(), n, *k);
          for (pe::Osc& o : alone) {
            const pe::C64 w = o.step_at(0.3);
            if (o.less != 0.0F) pe::add_less(o, w, stereo, want.fix, n, pe::scalar_kernels());
            pe::run_osc(o, w, stereo, want.view().mix, n, pe::scalar_kernels());
          }
          EXPECT_TRUE(got == want) << "n " << n << ", partials " << partials << (stereo ? ", stereo" : ", mono");
          for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].z, alone[i].z) << i;
        }
  }
}
