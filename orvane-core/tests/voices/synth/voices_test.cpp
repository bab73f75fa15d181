// The singing voice engine's construction, its tables, the LF pulse and the
// heard-loudness estimate.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "base/cpu.hpp"
#include "base/numbers.hpp"
#include "base/rng.hpp"
#include "frame/params.hpp"
#include "voices/engine/voices_engine.hpp"
#include "voices/plan/syllables.hpp"
#include "voices/synth/glottal.hpp"
#include "voices_probe.hpp"

namespace oc = orvane_core;
namespace vx = orvane_core::voices;
using vx::VoicesEngine;

namespace {

// Passes the settings unresolved, while values_of resolves them first. Both default to 48000 Hz
// and end in the same 0, which the room key check below relies on.
VoicesEngine make(const oc::Params& p, double rate = 48000.0) {
  return VoicesEngine(p, rate, oc::QualityLevel::Regular, 0);
}

vx::VoiceValues values_of(const oc::Params& p, double rate = 48000.0) {
  return vx::voice_values(p.resolved(), rate, 0);
}

}  // namespace

// With nothing set, values that must be untouched are compared exactly, and those that come out of
// arithmetic to within a few float steps.
TEST(VoicesConstruction, DefaultsGiveThePlainTenor) {
  const oc::Params p;
  const vx::VoiceValues v = values_of(p);
  EXPECT_EQ(v.voice_type, 2u);
  EXPECT_EQ(v.style, vx::Classical);
  EXPECT_EQ(v.singer_row, nullptr);
  EXPECT_FALSE(v.personal);
  for (const auto& group : v.formant_scales)
    for (float f : group) EXPECT_EQ(f, 1.0f);
  EXPECT_EQ(v.tract, 0.0f);
  EXPECT_EQ(v.bright, 0.0f);
  EXPECT_FLOAT_EQ(v.ring, 0.2f);
  EXPECT_FLOAT_EQ(v.effort, 0.45f);
  EXPECT_FLOAT_EQ(v.vib_depth, 30.0f);
  EXPECT_FLOAT_EQ(v.vib_delay, 0.35f);
  EXPECT_EQ(v.section_size, 1u);
  EXPECT_FALSE(v.lyrics_mode);
  // At an output gain of -37 dB the exponent is 0 and the gain is 0.08; every 20 dB above that
  // multiplies it by ten. The tolerance is one part in a million of the gain itself.
  EXPECT_NEAR(v.gain, 0.08 * std::pow(10.0, (p.resolved().output_gain_db() + 37.0) / 20.0), 1e-6 * v.gain);
  // Everything a block touches exists at full size.
  VoicesEngine engine = make(p);
  const vx::EngineProbe e(engine);
  EXPECT_GE(e.singers().capacity(), vx::kMaxSingers);
  // The section here has one singer, yet the lanes are sized for kMaxSingers: storage follows the
  // limits and not the settings.
  for (const auto& lane : e.lane_signal()) EXPECT_EQ(lane.size(), vx::kMaxSingers * vx::kLaneStride);
  EXPECT_EQ(e.controls().size(), vx::kMaxSingers * vx::kStepsPerBlock);
  EXPECT_EQ(e.planning().octave_marks.size(), vx::kChannels);
  EXPECT_EQ(e.mix_left().size(), oc::kBlock);
  EXPECT_EQ(e.mix_right().size(), oc::kBlock);
  EXPECT_EQ(e.channel(3).line_start, true);
  EXPECT_EQ(e.channel(3).steady_level, -1.0f);
  EXPECT_EQ(e.planning().syllables.last_vowel, -1.0f);
  EXPECT_FALSE(e.has_eq());
  EXPECT_FALSE(e.has_room());
  EXPECT_EQ(e.room_text(), "off");
}

TEST(VoicesConstruction, BuildsItsEqualiserAndRoom) {
  oc::Params p;
  ASSERT_TRUE(p.set("eq_1k", 3));
  ASSERT_TRUE(p.set("reverb_amount", 0.3));
  VoicesEngine engine = make(p);
  const vx::EngineProbe e(engine);
  EXPECT_TRUE(e.has_eq());
  EXPECT_TRUE(e.has_room());
  // The key is worked out from the resolved settings with the rate and the 0 that make uses, so a
  // change to make's defaults must be repeated here.
  EXPECT_EQ(e.room_text(), oc::rooms::key(p.resolved(), 48000.0, 0));
  EXPECT_NE(e.room_text(), "off");
}

// The selectors treat bad input differently. A style outside the table becomes Classical, not the
// nearest style, while a voice type is held to the ends of its table: 12 gives 8 and -3 gives 0.
TEST(VoiceTables, OutOfTableSelectionsFallBack) {
  EXPECT_EQ(vx::style_of(7), vx::Classical);
  EXPECT_EQ(vx::style_of(-1), vx::Classical);
  // Fractions round to the nearest entry, so 3.6 selects style 4.
  EXPECT_EQ(vx::style_of(3.6), vx::Metal);
  EXPECT_EQ(vx::voice_type_of(12), 8u);
  EXPECT_EQ(vx::voice_type_of(-3), 0u);
  EXPECT_EQ(vx::singer_of(0.4), nullptr);
  ASSERT_NE(vx::singer_of(20), nullptr);
  EXPECT_EQ(vx::singer_of(20)->name, "12 Heavy Boom");
  // A half rounds up to the first singer. Rounding halves to even would give 0, which means no
  // singer, as 0.4 does above.
  EXPECT_EQ(vx::singer_of(0.5)->name, "1 Warm Deep");
}

TEST(VoicesConstruction, StyleRules) {
  oc::Params pop;
  ASSERT_TRUE(pop.set("voice_style", 1));
  ASSERT_TRUE(pop.set("voice_attack", 0.06));
  EXPECT_FLOAT_EQ(values_of(pop).attack, 0.024f);  // 0.85 x 0.06 = 0.051 is capped

  oc::Params metal;
  ASSERT_TRUE(metal.set("voice_style", 4));
  EXPECT_FLOAT_EQ(values_of(metal).rasp, 0.85f);
  // A rasp of 0.1 still comes out as 0.65 under this style, so the setting moves the style's own
  // level and does not replace it.
  ASSERT_TRUE(metal.set("voice_rasp", 0.1));
  const vx::VoiceValues m = values_of(metal);
  EXPECT_FLOAT_EQ(m.rasp, 0.65f);
  EXPECT_FLOAT_EQ(m.effort, 0.75f);
  EXPECT_FLOAT_EQ(m.growl, 0.85f);
  EXPECT_FLOAT_EQ(m.growl_chaos, 0.4f);  // no growl asked: the style's chaos
  EXPECT_FLOAT_EQ(m.vib_depth, 30.0f * 0.15f);
  EXPECT_FLOAT_EQ(m.vib_delay, 0.8f);
  EXPECT_FLOAT_EQ(m.shape[3], 0.85f);
  EXPECT_FLOAT_EQ(m.cons_len, 0.72f);
  // 1.3225 is 1.15 squared.
  EXPECT_FLOAT_EQ(m.art.cons_gain, 1.3225f);

  oc::Params ballad;
  ASSERT_TRUE(ballad.set("voice_style", 2));
  const vx::VoiceValues b = values_of(ballad);
  EXPECT_FLOAT_EQ(b.effort, 0.35f);
  EXPECT_FLOAT_EQ(b.release, 0.69f);  // 1.15 x 0.6
  // The cap seen with style 1 does not apply here: 0.081 is well past that style's 0.024.
  EXPECT_FLOAT_EQ(b.attack, 0.081f);  // 1.35 x 0.06
  EXPECT_FLOAT_EQ(b.shape[1], 1.08f);
  EXPECT_FLOAT_EQ(b.art.burst, 0.612f);
}

TEST(VoicesConstruction, RatesAndGaps) {
  struct Case {
    std::string_view name;
    double value;
    // A pointer to member lets one loop check a different field on each row.
    float vx::VoiceValues::*field;
    float expected;
  };
  // Doubling voice_breaths from 0.5 to 1 halves the gap from 5 to 2.5. A setting of 0 gives a gap
  // of 0, not a very long one, so code that reads the gap has to take 0 as a case of its own.
  const Case cases[] = {
      {"voice_patter", 0, &vx::VoiceValues::patter_rate, 0.0f},
      {"voice_patter", 1, &vx::VoiceValues::patter_rate, 8.0f},
      {"voice_breaths", 0, &vx::VoiceValues::breaths_gap, 0.0f},
      {"voice_breaths", 0.5, &vx::VoiceValues::breaths_gap, 5.0f},
      {"voice_breaths", 1, &vx::VoiceValues::breaths_gap, 2.5f},
      {"voice_growl_pitch", 0.5, &vx::VoiceValues::growl_pitch, 12.0f},
      {"voice_breath", 1.4, &vx::VoiceValues::breath_excess, 1.0f},
      {"voice_breath", 1.0, &vx::VoiceValues::breath_excess, 0.5f},
  };
  for (const Case& c : cases) {
    // Fresh settings for each row, so that one row's value cannot carry over into the next.
    oc::Params p;
    ASSERT_TRUE(p.set(c.name, c.value));
    EXPECT_FLOAT_EQ(values_of(p).*(c.field), c.expected) << c.name << " " << c.value;
  }
  oc::Params dyn;
  ASSERT_TRUE(dyn.set("dynamics", 30));
  EXPECT_FLOAT_EQ(values_of(dyn).dynamics, 30.0f);
  EXPECT_FLOAT_EQ(values_of(oc::Params{}).dynamics, 25.0f);  // the dynamic range
  oc::Params section;
  ASSERT_TRUE(section.set("voice_singers", 16));
  EXPECT_EQ(values_of(section).section_size, 16u);
}

// Equal settings must give equal voices to the last bit, hence the exact comparisons of the scales
// and the vibrato rate.
TEST(VoicesConstruction, PersonalityIsReproducibleAndBounded) {
  oc::Params p;
  ASSERT_TRUE(p.set("seed", 1));
  ASSERT_TRUE(p.set("character", 0));
  const vx::VoiceValues a = values_of(p);
  const vx::VoiceValues again = values_of(p);
  ASSERT_TRUE(a.personal);
  EXPECT_EQ(a.formant_scales, again.formant_scales);
  EXPECT_EQ(a.vib_rate, again.vib_rate);
  // A character of 0 means the amount 0.7.
  ASSERT_TRUE(p.set("character", 70));
  EXPECT_EQ(values_of(p).formant_scales, a.formant_scales);
  ASSERT_TRUE(p.set("character", 25));
  EXPECT_NE(values_of(p).formant_scales, a.formant_scales);
  // At full amount every factor stays within its bounds.
  ASSERT_TRUE(p.set("character", 100));
  // One pair of bounds per formant, shared by all groups. The draw test below clamps its first and
  // fourth formants to the same numbers.
  constexpr float lo[4] = {0.9f, 0.89f, 0.91f, 0.92f};
  constexpr float hi[4] = {1.08f, 1.09f, 1.08f, 1.07f};
  for (double s = 1; s < 40; ++s) {
    ASSERT_TRUE(p.set("seed", s));
    const vx::VoiceValues e = values_of(p);
    for (const auto& group : e.formant_scales)
      for (int j = 0; j < 4; ++j) {
        EXPECT_GE(group[j], lo[j]);
        EXPECT_LE(group[j], hi[j]);
      }
    // The scales above are compared with the clamp constants themselves, but these bounds are
    // products of rounded floats, so they get a slack of 1e-4.
    EXPECT_GE(e.vib_rate, 5.6f * 0.86f - 1e-4f);
    EXPECT_LE(e.vib_rate, 5.6f * 1.15f + 1e-4f);
    EXPECT_GE(e.vib_depth, 30.0f * 0.55f - 1e-4f);
    EXPECT_LE(e.vib_depth, 30.0f * 1.35f + 1e-4f);
  }
}

// Pins which draw feeds which value. A draw added or moved ahead of others would shift those after
// it and change the voice that an existing seed gives.
TEST(VoicesConstruction, PersonalityDrawsAreIndexed) {
  // Draw k is the k-th output of a SplitMix64 stream started at the seed
  // XOR the personality constant.
  oc::Params p;
  ASSERT_TRUE(p.set("seed", 77));
  ASSERT_TRUE(p.set("character", 50));
  // Entry 0 stays unused so that v[k] is the k-th output, counted from 1.
  std::array<float, 40> v{};
  oc::SplitMix64 stream(77ULL ^ 0xc87830fa3a152f50ULL);
  // Spreads a uniform draw over -1 to 1: 0.25 becomes -0.5 and 0.75 becomes 0.5.
  for (std::size_t k = 1; k < v.size(); ++k) v[k] = 2.0f * static_cast<float>(stream.uniform()) - 1.0f;
  const float a = 0.5f;
  // Draws 1 and 4 shift the first and the fourth formant as a whole, before each group adds its
  // own smaller draw. With v[1] at 1 and a at 0.5 this is 1 + 0.5 x 0.045 = 1.0225.
  const float t1 = 1.0f + a * (v[1] * 0.055f - 0.01f);
  const float t4 = 1.0f + a * (v[4] * 0.035f);
  const vx::VoiceValues e = values_of(p);
  EXPECT_FLOAT_EQ(e.formant_scales[0][0], std::clamp(t1 + a * v[5] * 0.04f, 0.9f, 1.08f));
  // The first and last entries checked fit the index 5 + 4 x group + formant: group 0, formant 0
  // takes draw 5, and group 4, formant 3 takes draw 5 + 16 + 3 = 24.
  EXPECT_FLOAT_EQ(e.formant_scales[4][3], std::clamp(t4 + a * v[24] * 0.03f, 0.92f, 1.07f));
  EXPECT_FLOAT_EQ(e.vib_rate, 5.6f * std::clamp(1.0f + 0.14f * a * v[26], 0.86f, 1.15f));
}

TEST(VoiceTables, RangeFoldAndChoirParts) {
  struct Case {
    std::size_t type;
    std::uint8_t note, folded;
  };
  // Notes move by whole octaves until they fall in the type's range, so the pitch class is kept.
  // For type 2, 100 goes through 88 to 76, and 77 drops to 65, which puts the top of its range at
  // 76. A note already inside, such as 60, stays.
  const Case folds[] = {
      {2, 60, 60}, {2, 30, 54}, {2, 100, 76}, {2, 77, 65}, {0, 0, 36}, {5, 127, 79}, {8, 120, 72}, {6, 20, 44},
  };
  // The cast makes a failure print the note as a number; a std::uint8_t would print as a
  // character.
  for (const Case& c : folds) EXPECT_EQ(vx::fold_note(c.type, c.note), c.folded) << int(c.note);
  EXPECT_EQ(vx::part_for(6, 49), 0u);
  EXPECT_EQ(vx::part_for(6, 57), 2u);  // tenor
  EXPECT_EQ(vx::part_for(6, 58), 3u);  // alto
  EXPECT_EQ(vx::part_for(6, 88), 5u);
  EXPECT_EQ(vx::part_for(7, 64), 3u);
  EXPECT_EQ(vx::part_for(8, 55), 2u);
  EXPECT_EQ(vx::part_for(3, 55), 3u);  // a solo type sings everything itself
}

TEST(VoiceTables, BlendAndVowelRatios) {
  const auto men = vx::vowel_table(false);
  const vx::FormantSet half = vx::blend(men[2], men[3], 0.5f);
  // A blend of 0 must return the first vowel exactly, while a blend of 1 need only come within a
  // small tolerance of the second.
  EXPECT_EQ(vx::blend(men[2], men[3], 0.0f), men[2]);
  for (int i = 0; i < 5; ++i) {
    // Frequencies blend geometrically, so halfway is the root of the product: 400 and 900 Hz would
    // give 600 and not 650.
    EXPECT_NEAR(half.freq[i], std::sqrt(men[2].freq[i] * men[3].freq[i]), 1e-3f * half.freq[i]);
    EXPECT_NEAR(vx::blend(men[2], men[3], 1.0f).freq[i], men[3].freq[i], 1e-3f);
  }
  EXPECT_FLOAT_EQ(half.amp, 0.95f);
  // A nasal zero on one side only is taken from that side.
  EXPECT_EQ(vx::blend(men[0], men[6], 0.25f).nasal_zero, 600.0f);
  EXPECT_EQ(vx::blend(men[6], men[0], 0.25f).nasal_zero, 600.0f);

  vx::VowelRatios ones;
  for (auto& g : ones) g.fill(1.0f);
  EXPECT_EQ(vx::apply_vowel_ratios(men[0], ones, false), men[0]);
  vx::VowelRatios squeeze = ones;
  for (auto& g : squeeze) g = {1.0f, 0.5f, 1.0f, 1.0f};
  const vx::FormantSet squeezed = vx::apply_vowel_ratios(men[0], squeeze, false);
  // Halving the second formant would bring it too near the first, so the spacing rule holds it at
  // 1.08 times the first: with a first formant of 600 Hz it would stop at 648 Hz.
  EXPECT_FLOAT_EQ(squeezed.freq[1], 1.08f * men[0].freq[0]);
}

// The LF pulse at time t (periods) from its solution.
static double pulse(const vx::LfSolution& lf, double closed, double t) {
  // The open phase is a sine under an exponential envelope. It ends just before te, and from te on
  // the return phase applies.
  if (t < lf.te) return lf.e0 * std::exp(lf.alpha * t) * std::sin(lf.omega * t);
  // The return phase is an exponential decay with the constant ret_end taken off, which brings it
  // to zero at the end of the closed part and not merely close to it.
  if (t < lf.te + closed) return -lf.ret_scale * (std::exp(-lf.epsilon * (t - lf.te)) - lf.ret_end);
  return 0.0;
}

TEST(LfPulse, MeetsItsConditions) {
  struct Case {
    float te, rk, ta;
  };
  const Case cases[] = {{0.585f, 0.28f, 0.02f}, {0.4f, 0.35f, 0.05f}, {0.8f, 0.2f, 0.01f}, {0.3f, 0.5f, 0.1f}};
  for (const Case& c : cases) {
    // The closed part never gets shorter than 0.04 of a period: a te of 0.98 would leave 0.02 and
    // is given 0.04.
    const float closed = std::max(1.0f - c.te, 0.04f);
    const vx::LfSolution lf = vx::lf_solve_clamped(c.te, c.rk, closed, c.ta, std::nullopt);
    // The open phase ends at -1 and the return phase starts there.
    EXPECT_NEAR(pulse(lf, closed, c.te - 1e-7), -1.0, 1e-4) << c.te;
    EXPECT_NEAR(-lf.ret_scale * (1.0 - lf.ret_end), -1.0, 1e-4);
    // Epsilon appears on both sides of this condition. With a ta of 0.02 and a closed part of
    // 0.415 the exponential is almost nothing, so epsilon is close to 1 / 0.02 = 50.
    EXPECT_NEAR(lf.epsilon * c.ta, 1.0 - std::exp(-lf.epsilon * closed), 1e-5);
    // No net flow over the period.
    double area = 0.0;
    constexpr int steps = 200000;
    // Midpoint sum: each of the steps is sampled at its centre.
    for (int i = 0; i < steps; ++i) area += pulse(lf, closed, (i + 0.5) / steps) / steps;
    EXPECT_NEAR(area, 0.0, 2e-3) << c.te;
    // A warm start from the answer gives the answer.
    const vx::LfSolution warm = vx::lf_solve_clamped(c.te, c.rk, closed, c.ta, vx::LfWarm{lf.epsilon, lf.alpha});
    // Alpha may lie near zero, so the tolerance is relative only for magnitudes above 1 and
    // absolute below.
    EXPECT_NEAR(warm.alpha, lf.alpha, 1e-4f * std::max(std::fabs(lf.alpha), 1.0f));
    EXPECT_NEAR(warm.epsilon, lf.epsilon, 1e-4f * lf.epsilon);
    // The closed-form harmonic equals the integral of the pulse.
    for (std::size_t k : {1u, 2u, 7u, 40u}) {
      std::complex<double> sum = 0.0;
      // At the highest harmonic tried, 40, this leaves 10000 samples to a cycle, enough for the
      // sum to stand in for the integral.
      constexpr int n = 400000;
      for (int i = 0; i < n; ++i) {
        const double t = (i + 0.5) / n;
        sum += pulse(lf, closed, t) *
               std::exp(std::complex<double>(0, -2.0 * std::numbers::pi * static_cast<double>(k) * t)) / double(n);
      }
      const std::complex<double> closed_form = vx::lf_harmonic(lf, k);
      // The closed form carries a scale factor, the field ten, that the plain integral lacks,
      // hence the 10 here.
      EXPECT_NEAR(std::abs(closed_form - 10.0 * sum), 0.0, 2e-3 * std::max(std::abs(closed_form), 1.0)) << k;
    }
  }
}

// Every field of two solutions, bit for bit.
static bool same_bits(const vx::LfSolution& a, const vx::LfSolution& b) {
  const float fa[] = {a.te,        a.inv_te, a.omega,     a.alpha,      a.epsilon,  a.e0,      a.ret_end,
                      a.ret_scale, a.ten,    a.ret_slope, a.kept.angle, a.kept.sin, a.kept.cos};
  const float fb[] = {b.te,        b.inv_te, b.omega,     b.alpha,      b.epsilon,  b.e0,      b.ret_end,
                      b.ret_scale, b.ten,    b.ret_slope, b.kept.angle, b.kept.sin, b.kept.cos};
  for (std::size_t i = 0; i < std::size(fa); ++i)
    if (std::bit_cast<std::uint32_t>(fa[i]) != std::bit_cast<std::uint32_t>(fb[i])) return false;
  return true;
}

// A solve that takes the last solve's sine and cosine equals one that works
// them out again, bit for bit, and the AVX2 form (its exponentials inline)
// equals the scalar form: from a first cycle, then with nothing moved, the
// period moved (the return time), the shape moved (te, rk) and both.
TEST(LfPulse, ReusedAndInlineSolvesEqualFreshOnes) {
  struct Case {
    float te, rk, ta;
  };
  const Case firsts[] = {{0.585f, 0.28f, 0.02f}, {0.4f, 0.35f, 0.05f}, {0.8f, 0.2f, 0.01f}, {0.3f, 0.5f, 0.1f}};
  struct Move {
    float dte, drk, ta_factor;
    // True where te and rk do not move. The return time alone does not change the angle whose sine
    // and cosine are kept.
    bool shape_held;
  };
  const Move moves[] = {{0.0f, 0.0f, 1.0f, true},    {0.0f, 0.0f, 1.0013f, true}, {0.0f, 0.0f, 0.97f, true},
                        {0.004f, 0.0f, 1.0f, false}, {0.0f, -0.01f, 1.0f, false}, {-0.02f, 0.03f, 1.05f, false}};
  for (const Case& c : firsts) {
    const float closed = std::max(1.0f - c.te, 0.04f);
    const vx::LfSolution first = vx::lf_solve_clamped_scalar(c.te, c.rk, closed, c.ta, std::nullopt);
    if (oc::has_avx2()) {
      EXPECT_TRUE(same_bits(first, vx::lf_solve_clamped_avx2(c.te, c.rk, closed, c.ta, std::nullopt))) << c.te;
    }
    EXPECT_TRUE(same_bits(first, vx::lf_solve_clamped(c.te, c.rk, closed, c.ta, std::nullopt)));
    for (const Move& m : moves) {
      const float te = c.te + m.dte, rk = c.rk + m.drk, ta = c.ta * m.ta_factor;
      const float cl = std::max(1.0f - te, 0.04f);
      // The two warm starts differ only in the kept sine and cosine, so any difference between
      // their results comes from reusing those.
      const vx::LfWarm fresh{first.epsilon, first.alpha};
      const vx::LfWarm reuse{first.epsilon, first.alpha, first.kept};
      // The scalar solve without reuse is the reference; the scalar reuse and both AVX2 solves are
      // held to its bits.
      const vx::LfSolution want = vx::lf_solve_clamped_scalar(te, rk, cl, ta, fresh);
      EXPECT_TRUE(same_bits(want, vx::lf_solve_clamped_scalar(te, rk, cl, ta, reuse))) << te << " " << rk << " " << ta;
      if (oc::has_avx2()) {
        EXPECT_TRUE(same_bits(want, vx::lf_solve_clamped_avx2(te, rk, cl, ta, fresh))) << te << " " << rk;
        EXPECT_TRUE(same_bits(want, vx::lf_solve_clamped_avx2(te, rk, cl, ta, reuse))) << te << " " << rk;
      }
      // The table does take the reuse path where the shape held (a moved te
      // alone may round to the same angle, which reuses them too).
      if (m.shape_held) {
        // If the angle differed, the kept values would not be taken up, and the comparisons above
        // would pass without testing the reuse at all.
        EXPECT_EQ(want.kept.angle, first.kept.angle) << te << " " << rk;
      }
    }
  }
}

// The closed-form harmonic written with complex exponentials, as the
// integrals give it: the series form must reproduce it bit for bit (the
// heard power feeds the gains, so a last-bit change could move samples).
static std::complex<double> harmonic_direct(const vx::LfSolution& lf, std::size_t k) {
  using cd = std::complex<double>;
  // The floats are widened before any arithmetic. The results are compared exactly, so the
  // precision and the order of operations in this function are part of what is checked.
  const double te = lf.te, alpha = lf.alpha, wg = lf.omega, eps = lf.epsilon;
  const double w = 2.0 * std::numbers::pi * static_cast<double>(k);
  // Time runs in periods, so harmonic k has the angular frequency 2 pi k. Sv joins the envelope's
  // growth with the transform's rotation into a single exponent.
  const cd sv(alpha, -w);
  const cd num = std::exp(sv * te) * (sv * std::sin(wg * te) - wg * std::cos(wg * te)) + wg;
  // This is sv squared plus wg squared, written out in real and imaginary parts.
  const cd den(alpha * alpha + wg * wg - w * w, -2.0 * alpha * w);
  // The division is done as a product with the conjugate over the squared magnitude, whose floor
  // of 1e-30 keeps the result finite where the denominator vanishes.
  const cd open = static_cast<double>(lf.e0) * num * std::conj(den) / std::max(std::norm(den), 1e-30);
  const cd ejte = std::exp(cd(0.0, -w * te));
  const cd p(eps, w);
  // The transform of the decay from te to the end of the period; the factor ejte moves it from
  // time 0 to te.
  const cd decaying = ejte * (1.0 - std::exp(-p * (1.0 - te))) * std::conj(p) / std::max(eps * eps + w * w, 1e-30);
  // The transform of the constant ret_end over the same stretch. Dividing by j w is written as
  // multiplying by -j w over w squared, so that the floor can be applied.
  const cd level =
      static_cast<double>(lf.ret_end) * (ejte - std::exp(cd(0.0, -w))) * cd(0.0, -w) / std::max(w * w, 1e-30);
  const cd ret = -static_cast<double>(lf.ret_scale) * (decaying - level);
  return static_cast<double>(lf.ten) * (open + ret);
}

TEST(LfPulse, SeriesHarmonicsMatchTheComplexExponentialForm) {
  // Open quotients, skews and return times across their clamped ranges, and
  // every harmonic the heard loudness takes (plus a few past the table).
  int checked = 0;
  for (float te : {0.2f, 0.24f, 0.37f, 0.5f, 0.585f, 0.71f, 0.83f, 0.9f})
    for (float rk : {0.16f, 0.3f, 0.47f, 0.65f})
      for (float ta_share : {0.0f, 0.3f, 1.0f}) {
        const float closed = std::max(1.0f - te, 0.04f);
        // Ta runs from 0.0005 to 0.46 of the closed part. With te at 0.5 and a share of 0.3 it is
        // 0.0005 + 0.3 x 0.2295 = 0.06935.
        const float ta = 0.0005f + ta_share * (0.46f * closed - 0.0005f);
        const vx::LfSolution lf = vx::lf_solve_clamped(te, rk, closed, ta, std::nullopt);
        const vx::LfSeries series = vx::lf_series(lf);
        for (std::size_t k = 1; k <= vx::kMaxHarmonic + 3; ++k) {
          const std::complex<double> want = harmonic_direct(lf, k);
          const std::complex<double> got = vx::lf_harmonic(series, k);
          ASSERT_EQ(got.real(), want.real()) << te << " " << rk << " " << ta << " " << k;
          ASSERT_EQ(got.imag(), want.imag()) << te << " " << rk << " " << ta << " " << k;
          EXPECT_EQ(vx::lf_harmonic(lf, k), want);
          ++checked;
        }
      }
  // 8 x 4 x 3 = 96 shapes with 399 + 3 harmonics each. The count fails if a loop is cut short or
  // kMaxHarmonic changes.
  EXPECT_EQ(checked, 96 * 402);
}

static std::int64_t ulps(double a, double b) {
  // Catches 0 against -0, which are equal although their bit patterns are far apart.
  if (a == b) return 0;
  const auto ia = std::bit_cast<std::int64_t>(a), ib = std::bit_cast<std::int64_t>(b);
  // Values of opposite sign count as infinitely far apart, however small they are, so a wrong sign
  // near a zero crossing cannot pass.
  if ((ia < 0) != (ib < 0)) return std::numeric_limits<std::int64_t>::max();
  // For doubles of one sign the bit patterns are ordered as the values are, so neighbours differ
  // by exactly 1.
  return ia > ib ? ia - ib : ib - ia;
}

TEST(LfPulse, FourLaneSineAndCosineStayWithinAnUlpOfTheLibrary) {
  // Spans from the smallest angles to past the harmonic series' largest
  // (2 pi 399 0.9), each sampled at random.
  struct Span {
    double lo, hi;
  };
  const Span spans[] = {{-1e-6, 1e-6},   {-0.8, 0.8},       {-7.0, 7.0},
                        {-300.0, 300.0}, {-2600.0, 2600.0}, {-vx::kSincosLimit, vx::kSincosLimit}};
  oc::SplitMix64 rng(7);
  std::vector<double> xs;
  for (const Span& s : spans)
    for (int i = 0; i < 40000; ++i) xs.push_back(s.lo + (s.hi - s.lo) * rng.uniform());
  // Multiples of pi/2, where the reduction cancels most, and lanes left to
  // the library.
  for (int n = -2000; n <= 2000; n += 7) xs.push_back(n * (std::numbers::pi / 2.0));
  // Both sides of kSincosLimit are here, the limit itself and the next double above it, along with
  // signed zeros, large angles and values that are not finite.
  for (double x : {0.0, -0.0, vx::kSincosLimit, std::nextafter(vx::kSincosLimit, 1e9), -1e5, 3e7,
                   std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
    xs.push_back(x);
  while (xs.size() % 4 != 0) xs.push_back(1.0);
  const std::size_t n = xs.size();
  std::vector<double> c(n), s(n), cv(n), sv(n);
  vx::sincos_lanes_scalar(xs.data(), c.data(), s.data(), n);
  if (oc::has_avx2()) {
    vx::sincos_lanes_avx2(xs.data(), cv.data(), sv.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
      // Bits and not values are compared, so signed zeros count and a NaN has to match too.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(cv[i]), std::bit_cast<std::uint64_t>(c[i])) << xs[i];
      ASSERT_EQ(std::bit_cast<std::uint64_t>(sv[i]), std::bit_cast<std::uint64_t>(s[i])) << xs[i];
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const double x = xs[i];
    if (std::isnan(x) || std::isinf(x)) {
      // Neither function has a value at infinity or NaN, and an ulp distance to NaN would mean
      // nothing, so these lanes are checked here and skipped below.
      EXPECT_TRUE(std::isnan(c[i]) && std::isnan(s[i])) << x;
      continue;
    }
    ASSERT_LE(ulps(c[i], std::cos(x)), 1) << x;
    ASSERT_LE(ulps(s[i], std::sin(x)), 1) << x;
    // Beyond the limit a lane is left to the library, so one ulp is not close enough and the
    // result must be equal.
    if (!(std::fabs(x) <= vx::kSincosLimit)) {
      EXPECT_EQ(c[i], std::cos(x)) << x;
      EXPECT_EQ(s[i], std::sin(x)) << x;
    }
  }
}

TEST(LfPulse, HarmonicPowersOfARunMatchTheClosedFormThroughTheFilters) {
  // Runs at the start, middle and end of the series, full and partial.
  struct Case {
    float te, rk, ta;
    double f0;
    std::size_t first, lanes;
    bool nasal;
  };
  const Case cases[] = {{0.585f, 0.28f, 0.02f, 110.0, 1, 32, false},
                        {0.3f, 0.5f, 0.1f, 440.0, 33, 16, true},
                        {0.8f, 0.2f, 0.01f, 55.0, 385, 16, true},
                        {0.45f, 0.4f, 0.004f, 261.6, 1, 4, false}};
  // The fields are a1, a2 and the gain g. Each g is 1 - a1 - a2, which makes the response 1 at
  // zero frequency: 1 - 1.8 + 0.95 = 0.15 for the first.
  const vx::PowerFilter filters[] = {
      {1.8, -0.95, 0.15}, {1.2, -0.9, 0.7}, {-0.4, -0.8, 2.2}, {-1.5, -0.85, 3.35}, {0.3, -0.7, 1.4}};
  for (const Case& c : cases) {
    vx::HarmonicRun run;
    const float closed = std::max(1.0f - c.te, 0.04f);
    run.lf = vx::lf_series(vx::lf_solve_clamped(c.te, c.rk, closed, c.ta, std::nullopt));
    for (std::size_t i = 0; i < 5; ++i) run.formants[i] = filters[i];
    run.pole = {1.93, -0.987, 0.0};
    // The gain follows from the coefficients in the same way, so it is set once they are in place.
    run.pole.g = 1.0 - run.pole.a1 - run.pole.a2;
    run.zero = {1.9, -0.98, 0.0};
    run.zero.g = 1.0 - run.zero.a1 - run.zero.a2;
    run.nasal = c.nasal;
    run.f0 = c.f0;
    run.first = c.first;
    run.lanes = c.lanes;
    const double w0 = 2.0 * std::numbers::pi * c.f0 / 48000.0;
    for (std::size_t j = 0; j < c.lanes; ++j) {
      const double w = 2.0 * std::numbers::pi * static_cast<double>(c.first + j);
      const double wk = w0 * static_cast<double>(c.first + j);
      // The order of the rows is fixed: the angle at te, the angle over the closed part, then the
      // filters' angle and its double. The first two are negative because the transform turns
      // backwards.
      const double angles[4] = {-w * run.lf.te, -w * run.lf.closed, wk, 2.0 * wk};
      for (int row = 0; row < 4; ++row) {
        run.cos[row][j] = std::cos(angles[row]);
        run.sin[row][j] = std::sin(angles[row]);
      }
    }
    double power[vx::kHarmonicRun], weight[vx::kHarmonicRun];
    vx::harmonic_powers_scalar(run, power, weight);
    if (oc::has_avx2()) {
      double pv[vx::kHarmonicRun], wv[vx::kHarmonicRun];
      vx::harmonic_powers_avx2(run, pv, wv);
      // Only the first c.lanes entries are compared; the arrays start uninitialised, and a partial
      // run need not fill the rest.
      for (std::size_t j = 0; j < c.lanes; ++j) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(pv[j]), std::bit_cast<std::uint64_t>(power[j])) << j;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(wv[j]), std::bit_cast<std::uint64_t>(weight[j])) << j;
      }
    }
    // The squared magnitude of a two-pole filter at the angle w, worked out with complex numbers
    // as a reference independent of the kernel's tables.
    auto response = [](const vx::PowerFilter& f, double w) {
      const std::complex<double> den = 1.0 - f.a1 * std::polar(1.0, -w) - f.a2 * std::polar(1.0, -2.0 * w);
      return f.g * f.g / std::norm(den);
    };
    for (std::size_t j = 0; j < c.lanes; ++j) {
      const std::size_t k = c.first + j;
      const double wk = w0 * static_cast<double>(k);
      double want = std::norm(vx::lf_harmonic(run.lf, k));
      // The nasal zero cancels a resonance, so its response divides where the pole's multiplies.
      if (c.nasal) want *= response(run.pole, wk) / response(run.zero, wk);
      for (const vx::PowerFilter& f : filters) want *= response(f, wk);
      EXPECT_NEAR(power[j], want, 1e-9 * want) << k;
      const double freq = static_cast<double>(k) * c.f0;
      const double f2 = freq * freq;
      // The first factor is one half at 60 Hz, since 60 to the fourth is 1.296e7. The second
      // climbs from 1 towards 2.512 and is halfway at 1500 Hz, whose square is 2.25e6.
      EXPECT_NEAR(weight[j], f2 * f2 / (f2 * f2 + 1.296e7) * (1.0 + 1.512 * f2 / (f2 + 2.25e6)), 1e-15) << k;
    }
  }
}

TEST(LfPulse, KeepsItsBoundsAndTheEmptyReturnRange) {
  // A corner of the ranges: te and rk at the largest values used above, and ta at 0.46 of the
  // closed part.
  const vx::LfSolution lf = vx::lf_solve_clamped(0.9f, 0.65f, 0.1f, 0.046f, std::nullopt);
  EXPECT_LE(lf.e0, 50.0f);
  EXPECT_GE(lf.alpha, -15.0f);
  EXPECT_LE(lf.alpha, 15.0f);
  EXPECT_GE(lf.epsilon, 0.01f);
  EXPECT_LE(lf.epsilon, 200.0f);
  EXPECT_EQ(oc::clamp_prefer_upper(0.5f, 0.1f, 0.3f), 0.3f);
  EXPECT_EQ(oc::clamp_prefer_upper(0.0f, 0.1f, 0.3f), 0.1f);
  // The std::clamp function is undefined when the bounds cross, so callers whose range can be
  // empty depend on this rule.
  EXPECT_EQ(oc::clamp_prefer_upper(0.0f, 0.5f, 0.3f), 0.3f);  // lo > hi: the upper bound
}

TEST(GlottalParams, TenorAtTwoHundredHertz) {
  const vx::VoiceValues e = values_of(oc::Params{});
  const vx::LfShape s = vx::lf_params(e, 2, 200.0f, 0.45f, 0.0f, false, false);
  EXPECT_NEAR(s.oq, 0.585f, 1e-6f);
  EXPECT_NEAR(s.rk, 0.28f, 1e-6f);
  EXPECT_NEAR(s.fa, 1550.0f, 1e-3f);
  // Styles keep the open quotient within their bounds.
  for (int style = 0; style < 5; ++style) {
    oc::Params p;
    ASSERT_TRUE(p.set("voice_style", style));
    const vx::VoiceValues v = values_of(p);
    for (float effort : {0.0f, 0.5f, 1.0f}) {
      const vx::LfShape sh = vx::lf_params(v, 2, 150.0f, effort, 0.0f, true, true);
      // Style 4 may close the glottis for longer: its open quotient can go down to 0.2 where the
      // others stop at 0.24.
      EXPECT_GE(sh.oq, style == 4 ? 0.2f : 0.24f);
      EXPECT_LE(sh.oq, 0.9f);
      EXPECT_GE(sh.fa, 120.0f);
    }
  }
  // Below 286 Hz of sample rate the corner's range is empty: the upper bound.
  const vx::VoiceValues slow = values_of(oc::Params{}, 200.0);
  // The upper bound is 0.42 of the sample rate, here 84 Hz, which is under the lower bound of 120
  // Hz. The two cross at 120 / 0.42, about 286 Hz.
  EXPECT_FLOAT_EQ(vx::lf_params(slow, 2, 20.0f, 0.45f, 0.0f, false, false).fa, 84.0f);
}

TEST(HeardLoudness, HarmonicCounts) {
  const vx::VoiceValues e48 = values_of(oc::Params{}, 48000.0);
  const vx::VoiceValues e44 = values_of(oc::Params{}, 44100.0);
  const vx::FormantSet a = vx::vowel_table(false)[0];
  vx::HeardHarmonics h;
  vx::heard_harmonics(e48, h, 2, a, 110.0f, 0.45f, 0.0f, 0, false);
  // Harmonic 81 lies at 8910 Hz and 82 at 9020 Hz, so mode 0 stops between them.
  EXPECT_EQ(h.count, 81u);
  vx::heard_harmonics(e48, h, 2, a, 110.0f, 0.45f, 0.0f, 2, false);
  // Mode 2 fits a limit of 0.45 of the sample rate: harmonic 196 lies at 21560 Hz, under 21600,
  // and the next at 21670. At 44100 Hz the limit is 19845 Hz, which gives 198 harmonics of 100 Hz.
  EXPECT_EQ(h.count, 196u);
  for (std::uint8_t mode : std::initializer_list<std::uint8_t>{1, 2}) {
    vx::heard_harmonics(e44, h, 2, a, 100.0f, 0.45f, 0.0f, mode, false);
    EXPECT_EQ(h.count, 198u);
  }
  vx::heard_harmonics(e48, h, 2, a, 20.0f, 0.45f, 0.0f, 2, false);
  // That limit would allow 1080 harmonics of 20 Hz, so here the table's size decides.
  EXPECT_EQ(h.count, 399u);
  vx::heard_harmonics(e48, h, 2, a, 30000.0f, 0.45f, 0.0f, 2, false);
  // The fundamental itself is over the limit. The count must drop to 0 and not keep the last
  // call's value, as h is used again.
  EXPECT_EQ(h.count, 0u);
}

TEST(HeardLoudness, CriticalBandsFollowTheirFormula) {
  // Pitches in steps that land harmonics all over the band edges.
  const vx::VoiceValues e = values_of(oc::Params{}, 48000.0);
  const vx::FormantSet a = vx::vowel_table(false)[0];
  vx::HeardHarmonics h;
  std::size_t checked = 0;
  // Each step raises the pitch by 0.07 percent, about 6600 pitches in all.
  for (float f0 = 20.0f; f0 < 2000.0f; f0 *= 1.0007f) {
    vx::heard_harmonics(e, h, 2, a, f0, 0.45f, 0.0f, 0, false);
    for (std::size_t i = 0; i < h.count; ++i) {
      const double freq = static_cast<double>(i + 1) * f0;
      // At 1000 Hz this is about 8.45 + 0.06 = 8.51, which is band 8. The sum stays below 16.5 x
      // pi / 2, about 25.9, so the bands run from 0 to 25.
      const double b = 13.0 * std::atan(0.00076 * freq) + 3.5 * std::atan((freq / 7500.0) * (freq / 7500.0));
      ASSERT_EQ(h.band[i], static_cast<std::uint8_t>(std::min(std::floor(b), 25.0))) << f0 << " " << i;
      ++checked;
    }
  }
  EXPECT_GT(checked, 500000u);
}

TEST(HeardLoudness, PhasorsAreTheHarmonicsAngles) {
  // The phasors come from the four-lane sine and cosine: they round to the
  // library's values (or, rarely, one float ulp off), and are zero when not
  // asked for.
  const vx::VoiceValues e = values_of(oc::Params{}, 48000.0);
  const vx::FormantSet a = vx::vowel_table(false)[0];
  vx::HeardHarmonics h;
  int off = 0, all = 0;
  for (float f0 : {55.0f, 110.0f, 233.1f, 440.0f, 1046.5f}) {
    vx::heard_harmonics(e, h, 2, a, f0, 0.45f, 0.0f, 2, true);
    ASSERT_GT(h.count, 0u);
    const double w0 = 2.0 * std::numbers::pi * f0 / 48000.0;
    for (std::size_t i = 0; i < h.count; ++i) {
      const double wk = w0 * static_cast<double>(i + 1);
      const float want[4] = {static_cast<float>(std::cos(wk)), static_cast<float>(std::cos(2.0 * wk)),
                             static_cast<float>(std::sin(wk)), static_cast<float>(std::sin(2.0 * wk))};
      for (int j = 0; j < 4; ++j) {
        // The allowance is the gap from the wanted magnitude to the next float above it, so it
        // shrinks with the value.
        EXPECT_LE(std::fabs(h.phasors[i][j] - want[j]), std::nextafter(std::fabs(want[j]), 2.0f) - std::fabs(want[j]))
            << f0 << " " << i << " " << j;
        off += h.phasors[i][j] != want[j];
        ++all;
      }
    }
    // The struct still holds the phasors of the call above, so zeros here show that they were
    // cleared and not left over.
    vx::heard_harmonics(e, h, 2, a, f0, 0.45f, 0.0f, 1, false);
    for (std::size_t i = 0; i < h.count; ++i)
      for (float p : h.phasors[i]) EXPECT_EQ(p, 0.0f);
  }
  // At most one value in a thousand may miss the library's rounding.
  EXPECT_LE(off * 1000, all);
}

TEST(HeardLoudness, EvenGain) {
  oc::Params flat;
  ASSERT_TRUE(flat.set("voice_even", 0));
  const vx::VoiceValues off = values_of(flat);
  EXPECT_EQ(vx::even_gain(off, 2, vx::vowel_table(false)[2], 60, 0.45f, 0.0f), 1.0f);

  oc::Params full;
  ASSERT_TRUE(full.set("voice_even", 1));
  for (std::size_t type : {0u, 2u, 5u, 7u}) {
    const vx::VoiceValues e = values_of(full);
    const auto table = vx::vowel_table(vx::voice_type_row(type).women);
    for (const vx::FormantSet& v : table)
      for (std::uint8_t note : std::initializer_list<std::uint8_t>{36, 50, 62, 74, 88}) {
        const float g = vx::even_gain(e, type, v, note, 0.45f, 0.0f);
        // The correction is held between 1/8 and 8, whichever vowel and note are asked for,
        // including notes outside the type's range.
        EXPECT_GE(g, 0.125f);
        EXPECT_LE(g, 8.0f);
        EXPECT_TRUE(std::isfinite(g));
      }
    // The "a" vowel at the middle of the range needs no correction.
    const auto& vt = vx::voice_type_row(type);
    const auto middle = static_cast<std::uint8_t>((vt.low_note + vt.high_note) / 2);
    // With an odd sum the division drops a half and the note lies below the true middle: 48 and 79
    // would give 63 and not 63.5. Only an exact middle can be expected to give 1.
    if ((vt.low_note + vt.high_note) % 2 == 0) {
      EXPECT_NEAR(vx::even_gain(e, type, table[0], middle, 0.45f, 0.0f), 1.0f, 1e-4f);
    }
  }
}

TEST(VowelShaping, HighSopranoRaisesTheFirstFormant) {
  const vx::FormantSet ee = vx::vowel_table(true)[2];
  const vx::FormantSet at = vx::sung_at(48000.0, 0.0f, ee, 880.0f);
  // The first formant is lifted above the sung pitch: 1.38 x 880 = 1214.4.
  EXPECT_FLOAT_EQ(at.freq[0], 1214.4f);
  // The second formant has to move up as well, to at least 1.18 x 1214.4, about 1433 Hz, or the
  // raised first would crowd it.
  EXPECT_GE(at.freq[1], 1.18f * at.freq[0]);
  for (int i = 1; i < 5; ++i) EXPECT_GE(at.freq[i], 1.08f * at.freq[i - 1] * (1 - 1e-6f));
  // Low pitches leave a vowel alone apart from the nasal amount.
  const vx::FormantSet low = vx::sung_at(48000.0, 0.25f, vx::vowel_table(false)[0], 110.0f);
  EXPECT_EQ(low.freq, vx::vowel_table(false)[0].freq);
  EXPECT_FLOAT_EQ(low.nasal, 0.25f);
  // A hum stays a hum.
  EXPECT_FLOAT_EQ(vx::sung_at(48000.0, 0.25f, vx::vowel_table(false)[6], 110.0f).nasal, 1.0f);
}

TEST(VowelShaping, VoiceTypeScaleAndRing) {
  oc::Params plain;
  ASSERT_TRUE(plain.set("voice_ring", 0));
  const vx::VoiceValues e = values_of(plain);
  const vx::FormantSet a = vx::vowel_table(false)[0];
  const vx::FormantSet sung = vx::sung_base(e, 2, a, 1.0f, 0.0f);
  for (int i = 0; i < 5; ++i) {
    // Voice type 2 scales all five frequencies by 0.98 and leaves the bandwidths as they are.
    EXPECT_FLOAT_EQ(sung.freq[i], a.freq[i] * 0.98f);
    EXPECT_EQ(sung.bw[i], a.bw[i]);
  }
  // Ring draws F3..F5 toward 2500, 2800 and 3150 Hz (scaled) and narrows them.
  const vx::FormantSet u = vx::vowel_table(false)[4];
  const vx::FormantSet ringing = vx::sung_base(e, 2, u, 1.0f, 1.0f);
  const vx::FormantSet dry = vx::sung_base(e, 2, u, 1.0f, 0.0f);
  // The targets move by the root of the type's scale, less than the formants do: 2500 Hz becomes
  // about 2475 and not 2450.
  const float root = std::sqrt(0.98f);
  const float targets[3] = {2500.0f * root, 2800.0f * root, 3150.0f * root};
  for (int i = 2; i < 5; ++i) {
    EXPECT_LT(std::fabs(ringing.freq[i] - targets[i - 2]), std::fabs(dry.freq[i] - targets[i - 2]));
    EXPECT_LT(ringing.bw[i], dry.bw[i]);
  }
  // Pop sings without ring.
  oc::Params pop;
  ASSERT_TRUE(pop.set("voice_style", 1));
  // The ring argument is 1 in one call and 0 in the other, and the frequencies must still be
  // identical, so the style overrides the argument.
  EXPECT_EQ(vx::sung_base(values_of(pop), 2, u, 1.0f, 1.0f).freq, vx::sung_base(values_of(pop), 2, u, 1.0f, 0.0f).freq);
}
