// The level law: where a velocity falls between the measured columns, the
// factor's limits, the smoothing at the keyboard's ends, and that the
// measured law does not depend on how many threads measured it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "piano/engine/level_law.hpp"
#include "piano/engine/synth_engine.hpp"
#include "piano/engine/synth_helpers.hpp"

using namespace synth_test;
using oc::QualityLevel;

TEST(LevelLaw, WhereAVelocityFalls) {
  const pe::LawRow row{-40.0, -30.0, -22.0, -16.0, -12.0};
  struct Case {
    std::uint8_t velocity;
    std::size_t segment;
    double t, level;
  };
  for (const Case c : {
           Case{45, 1, 0.0, -30.0},                 // column 1 exactly
           Case{120, 3, 1.0, -12.0},                // column 4 exactly
           Case{127, 3, 1.28, -16.0 + 4.0 * 1.28},  // extrapolated above
           Case{1, 0, -0.5, -40.0 - 0.5 * 10.0},    // -0.76 clamped to -0.5
           Case{20, 0, 0.0, -40.0},
           Case{94, 2, 24.0 / 25.0, -22.0 + 6.0 * 24.0 / 25.0},
       }) {
    SCOPED_TRACE(std::to_string(c.velocity));
    const pe::LawPlace p = pe::law_place(c.velocity);
    EXPECT_EQ(p.segment, c.segment);
    EXPECT_NEAR(p.t, c.t, 1e-12);
    EXPECT_NEAR(pe::law_level(row, c.velocity), c.level, 1e-12);
  }
}

TEST(LevelLaw, FactorLimits) {
  EXPECT_EQ(pe::law_factor(-10.0, -22.0, 0.0), 1.0);         // regulation 0 leaves every note
  EXPECT_DOUBLE_EQ(pe::law_factor(-10.0, -22.0, 1.0), 2.5);  // 12 dB under rises by 2.5 at most
  EXPECT_DOUBLE_EQ(pe::law_factor(-22.0, -10.0, 1.0), 0.4);  // and falls by 0.4 at most
  EXPECT_NEAR(pe::law_factor(-10.0, -16.0, 1.0), std::pow(10.0, 0.3), 1e-12);
  EXPECT_NEAR(pe::law_factor(-10.0, -16.0, 0.5), std::pow(10.0, 0.15), 1e-12);
  EXPECT_DOUBLE_EQ(pe::law_factor(-10.0, -300.0, 1.0), 2.5);  // a silent note
}

TEST(LevelLaw, SmoothingCountsTheEndKeysSevenTimes) {
  pe::LawTable t(88);
  for (std::size_t k = 0; k < 88; ++k)
    for (std::size_t c = 0; c < 5; ++c) t[k][c] = static_cast<double>(k * k) + static_cast<double>(c);
  const pe::LawTable s = pe::smooth_law(t);
  for (std::size_t c = 0; c < 5; ++c) {
    double low = 7.0 * t[0][c], high = 7.0 * t[87][c], mid = 0.0;
    for (std::size_t d = 1; d <= 6; ++d) {
      low += t[d][c];
      high += t[87 - d][c];
    }
    for (std::size_t k = 34; k <= 46; ++k) mid += t[k][c];
    EXPECT_DOUBLE_EQ(s[0][c], low / 13.0);
    EXPECT_DOUBLE_EQ(s[87][c], high / 13.0);
    EXPECT_DOUBLE_EQ(s[40][c], mid / 13.0);
  }
}

TEST(LevelLaw, OneThreadMeasuresTheSameBits) {
  const auto e = engine(QualityLevel::Final, {{"even_keys", 1}, {"regulation", 1}});
  ASSERT_TRUE(e->level_law.has_value());
  const pe::LawTable one = e->measure_law(1);
  ASSERT_EQ(one.size(), 88U);
  for (std::size_t k = 0; k < 88; ++k)
    for (std::size_t c = 0; c < 5; ++c) {
      ASSERT_TRUE(std::isfinite(one[k][c]));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(one[k][c]), std::bit_cast<std::uint64_t>((*e->level_law)[k][c]));
    }
  // Louder velocities start louder, key by key.
  for (std::size_t k = 0; k < 88; ++k) EXPECT_LT(one[k][0], one[k][4]) << k;
}

// Under the soft pedal a note keeps its own partials, but its level is read
// on the same note unsoft, so the una corda colour does not move it towards
// the law by another factor.
TEST(LevelLaw, ASoftNotesFactorIsItsUnsoftTwins) {
  auto soft = engine(QualityLevel::Final, {{"even_keys", 1}, {"regulation", 1}});
  auto unsoft = engine(QualityLevel::Final, {{"even_keys", 1}, {"regulation", 1}});
  ASSERT_TRUE(soft->level_law.has_value());
  soft->apply(0, oc::EventKind::soft(127));
  for (const std::uint8_t velocity : {std::uint8_t{33}, std::uint8_t{100}}) {
    SCOPED_TRACE(int{velocity});
    soft->voices.clear();
    unsoft->voices.clear();
    const std::uint64_t note_seed = pe::note_seed_of(soft->seed, soft->notes_started);
    ASSERT_EQ(note_seed, pe::note_seed_of(unsoft->seed, unsoft->notes_started));
    soft->apply(0, oc::EventKind::note_on(57, velocity));
    unsoft->apply(0, oc::EventKind::note_on(57, velocity));
    const auto soft_spec = soft->model->note(57, velocity, true, soft->note_options, note_seed);
    const auto unsoft_spec = unsoft->model->note(57, velocity, false, unsoft->note_options, note_seed);
    ASSERT_NE(soft_spec.partials[0].amp, unsoft_spec.partials[0].amp);  // its own partials
    const auto factor = [](const pe::Voice& v, const auto& spec) {
      return std::hypot(v.partials[0].z.re, v.partials[0].z.im) / spec.partials[0].amp;
    };
    const double c = factor(unsoft->voices.at(0), unsoft_spec);
    EXPECT_NE(c, 1.0);
    EXPECT_NEAR(factor(soft->voices.at(0), soft_spec), c, 1e-12 * c);
    // And the factor is the law's for the unsoft note's early level.
    const double law = pe::law_level((*unsoft->level_law)[57 - 21], velocity);
    EXPECT_NEAR(c, pe::law_factor(law, unsoft->early_of(unsoft_spec, 57 - 21), 1.0), 1e-12 * c);
  }
}
