// The level law: where a velocity falls between the measured columns, the
// factor's limits, the smoothing at the keyboard's ends, that the measured
// law does not depend on how many threads measured it, and that the law
// kept between runs is the measured one bit for bit (a damaged kept file is
// measured again).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "own_cache.hpp"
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

TEST(LevelLaw, KeptBytesHoldEveryBit) {
  pe::LawTable t(88);
  for (std::size_t k = 0; k < 88; ++k)
    for (std::size_t c = 0; c < 5; ++c) t[k][c] = -std::ldexp(1.0 + static_cast<double>(k * 5 + c) / 7.0, -40);
  t[3][2] = -0.0;
  const std::string bytes = pe::law_bytes(t);
  ASSERT_EQ(bytes.size(), 88U * 5U * 8U);
  const auto back = pe::law_from_bytes(bytes);
  ASSERT_TRUE(back.has_value());
  for (std::size_t k = 0; k < 88; ++k)
    for (std::size_t c = 0; c < 5; ++c)
      EXPECT_EQ(std::bit_cast<std::uint64_t>((*back)[k][c]), std::bit_cast<std::uint64_t>(t[k][c]));
  // Short, long, or a figure that is not finite: no law.
  EXPECT_FALSE(pe::law_from_bytes(bytes.substr(1)));
  EXPECT_FALSE(pe::law_from_bytes(bytes + '\0'));
  pe::LawTable bad = t;
  bad[87][4] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(pe::law_from_bytes(pe::law_bytes(bad)));
  bad[87][4] = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(pe::law_from_bytes(pe::law_bytes(bad)));
}

namespace {

using orvane_core::test::OwnCache;

// The kept laws in the test's cache folder.
std::vector<std::filesystem::path> laws(const OwnCache& cache) {
  std::vector<std::filesystem::path> found;
  for (const auto& file : cache.files())
    if (file.parent_path().filename().string().starts_with("orvane-level-law")) found.push_back(file);
  return found;
}

void expect_bits(const pe::LawTable& a, const pe::LawTable& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k)
    for (std::size_t c = 0; c < 5; ++c)
      ASSERT_EQ(std::bit_cast<std::uint64_t>(a[k][c]), std::bit_cast<std::uint64_t>(b[k][c])) << k << " " << c;
}

}  // namespace

TEST(LevelLaw, TheKeptLawIsTheMeasuredOne) {
  const OwnCache cache{"cantiva-kept-law"};
  const Sets sets{{"even_keys", 1}, {"regulation", 1}};
  const auto made = engine(QualityLevel::Final, sets);
  ASSERT_TRUE(made->level_law.has_value());
  const pe::LawTable measured = made->measure_law(1);
  expect_bits(*made->level_law, measured);
  ASSERT_EQ(laws(cache).size(), 1U);

  // Read back by the next engine of the same sound: the same bits.
  const auto again = engine(QualityLevel::Final, sets);
  ASSERT_TRUE(again->level_law.has_value());
  expect_bits(*again->level_law, measured);

  // Another seed is another law, kept beside the first.
  const auto other = engine(QualityLevel::Final, sets, 8);
  ASSERT_TRUE(other->level_law.has_value());
  expect_bits(*other->level_law, other->measure_law(1));
  EXPECT_EQ(laws(cache).size(), 2U);

  // A kept file damaged anywhere is measured again, and the law is the same.
  for (const auto& file : laws(cache)) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(-20, std::ios::end);
    f.put('\x5a');
  }
  const auto mended = engine(QualityLevel::Final, sets);
  ASSERT_TRUE(mended->level_law.has_value());
  expect_bits(*mended->level_law, measured);
}
