// The measured dynamics tables without rendering: the table made from three
// keys' levels, each note's level from a phrase's power, and the keeping in
// memory and on disk (with a measurement that only counts its calls), and
// the velocity gains the piano engine makes of a table.
#include "mix/dynamics.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "base/files.hpp"
#include "frame/cache_files.hpp"
#include "mix/piano.hpp"
#include "own_cache.hpp"

namespace fs = std::filesystem;
namespace oc = orvane_core;
namespace dyn = orvane_core::mix::dynamics;
using oc::QualityLevel;

namespace {

using orvane_core::test::OwnCache;

constexpr double kRate = 48000.0;

// A table of a shape no measurement makes, told apart by its seed.
dyn::Levels fake_table(std::uint64_t seed) {
  dyn::Levels t{};
  for (std::size_t v = 0; v < 128; ++v) t[v] = -0.25 * static_cast<double>(127 - v) - 1e-6 * static_cast<double>(seed);
  t[127] = 0.0;
  return t;
}

struct Counting {
  std::atomic<int> calls{0};
  dyn::Measure fn() {
    return [this](const oc::Params&, double, QualityLevel, std::uint64_t seed) {
      ++calls;
      return fake_table(seed);
    };
  }
};

// Seeds no other case of this binary uses, so every case starts with keys
// the process-wide map has not seen.
std::uint64_t fresh_seed() {
  static std::uint64_t next = 0xD1A0000;
  return ++next;
}

fs::path kept_path(const oc::Params& p, std::uint64_t seed) {
  const auto path = oc::kept::kept_file(dyn::key_text(dyn::neutral(p), kRate, QualityLevel::Draft, seed));
  EXPECT_TRUE(path.has_value());
  return path.value_or(fs::path{});
}

}  // namespace

TEST(DynamicsTable, ThreeKeysBecomeOneTable) {
  // Three keys whose velocity-127 notes differ: only the levels relative to
  // them count. Key 1 dips so far at velocity 56 that the mean there falls
  // under velocity 40's, which the top-down minimum then lowers.
  const std::array<double, 9> a{-60, -48, -40, -30, -24, -18, -12, -6, 0};
  const std::array<double, 9> b{-57, -45, -37, -27, -45, -15, -9, -3, 3};
  const std::array<double, 9> c{-63, -51, -43, -33, -27, -21, -15, -9, -3};
  const dyn::Levels t = dyn::table_of({a, b, c});
  std::array<double, 9> rel{};
  for (std::size_t k = 0; k < 9; ++k) rel[k] = ((a[k] - a[8]) + (b[k] - b[8]) + (c[k] - c[8])) / 3.0;
  EXPECT_DOUBLE_EQ(rel[3], -30.0);
  EXPECT_DOUBLE_EQ(rel[4], -32.0);  // (-24 - 48 - 24) / 3
  for (std::size_t k = 8; k-- > 0;) rel[k] = std::min(rel[k], rel[k + 1]);
  EXPECT_DOUBLE_EQ(rel[3], -32.0);  // lowered to the dip
  EXPECT_EQ(t[40], -32.0);
  EXPECT_EQ(t[127], 0.0);
  EXPECT_EQ(t[0], t[1]);
  EXPECT_EQ(t[1], rel[0]);
  EXPECT_EQ(t[12], rel[1]);  // a measured velocity's own level, exactly
  EXPECT_EQ(t[56], rel[4]);
  EXPECT_DOUBLE_EQ(t[6], rel[0] + (rel[1] - rel[0]) * 5.0 / 11.0);
  EXPECT_DOUBLE_EQ(t[100], rel[6] + (rel[7] - rel[6]) * 12.0 / 20.0);
  for (std::size_t v = 1; v < 128; ++v) EXPECT_GE(t[v], t[v - 1]) << v;
  EXPECT_TRUE(dyn::well_formed(t));

  // A velocity louder than the one above it is lowered to it, and a level
  // that is not a number is passed over in the minimum.
  std::array<double, 9> dip{-60, -48, -40, -20, -24, -18, -12, -6, 0};
  EXPECT_EQ(dyn::table_of({dip, dip, dip})[40], -24.0);
  std::array<double, 9> nan = dip;
  nan[5] = std::numeric_limits<double>::quiet_NaN();
  const dyn::Levels passed = dyn::table_of({nan, nan, nan});
  EXPECT_EQ(passed[72], -12.0);  // takes the one above
  EXPECT_EQ(passed[56], -24.0);
}

TEST(DynamicsTable, EachNoteTakesItsLoudestWindow) {
  // Power that holds each note's level for 0.5 s after its onset, then
  // nothing; the rendered length ends inside the last note's window.
  const std::array<double, 9> want{-70, -52, -41, -33, -26, -20, -14, -7, -1};
  const auto length = static_cast<std::size_t>(0.8 * 8 * kRate + 0.3 * kRate);
  std::vector<double> power(length, 0.0);
  for (std::size_t k = 0; k < 9; ++k) {
    const auto onset = static_cast<std::size_t>(0.8 * static_cast<double>(k) * kRate);
    for (std::size_t i = onset; i < std::min(length, onset + static_cast<std::size_t>(0.5 * kRate)); ++i)
      power[i] = std::pow(10.0, want[k] / 10.0);
  }
  const std::array<double, 9> got = dyn::phrase_levels(power, kRate);
  for (std::size_t k = 0; k < 8; ++k) EXPECT_NEAR(got[k], want[k], 1e-9) << k;
  EXPECT_EQ(got[8], -300.0);  // 0.3 s rendered: the 0.4 s window does not fit

  // Silence reads the floor of 1e-30, not minus infinity.
  const std::vector<double> silent(static_cast<std::size_t>(7.5 * kRate), 0.0);
  for (double x : dyn::phrase_levels(silent, kRate)) EXPECT_EQ(x, -300.0);
}

TEST(DynamicsKept, TheTwentyNeutralKnobsDoNotChangeTheKey) {
  oc::Params plain;
  ASSERT_TRUE(plain.set("hardness", 0.7));
  const std::string key = dyn::key_text(dyn::neutral(plain), kRate, QualityLevel::Final, 9);
  EXPECT_TRUE(key.ends_with("|48000|Final|9")) << key;
  oc::Params moved = plain;
  for (const char* name : {"dynamics",
                           "reverb_amount",
                           "reverb_decay",
                           "reverb_size",
                           "reverb_predelay",
                           "reverb_character",
                           "reverb_brightness",
                           "gain",
                           "piano_level",
                           "style_level",
                           "space_level",
                           "eq_63",
                           "eq_125",
                           "eq_250",
                           "eq_500",
                           "eq_1k",
                           "eq_2k",
                           "eq_4k",
                           "eq_8k",
                           "presence"}) {
    const auto row = oc::params::registry()[*oc::Params::index(name)];
    const double other = row.default_value != row.max ? row.max : row.min;
    ASSERT_TRUE(moved.set(name, other)) << name;
    EXPECT_EQ(dyn::key_text(dyn::neutral(moved), kRate, QualityLevel::Final, 9), key) << name;
  }
  EXPECT_EQ(dyn::neutral(moved), dyn::neutral(plain));
  // Any other knob, the rate, the quality or the seed is another sound.
  oc::Params harder = plain;
  ASSERT_TRUE(harder.set("hardness", 0.8));
  EXPECT_NE(dyn::key_text(dyn::neutral(harder), kRate, QualityLevel::Final, 9), key);
  EXPECT_NE(dyn::key_text(dyn::neutral(plain), 44100.0, QualityLevel::Final, 9), key);
  EXPECT_NE(dyn::key_text(dyn::neutral(plain), kRate, QualityLevel::Regular, 9), key);
  EXPECT_NE(dyn::key_text(dyn::neutral(plain), kRate, QualityLevel::Final, 10), key);

  // The same table for both, measured once.
  const OwnCache cache{"cantiva-dynamics"};
  Counting count;
  const std::uint64_t seed = fresh_seed();
  const auto a = dyn::levels_with(plain, kRate, QualityLevel::Draft, seed, count.fn());
  const auto b = dyn::levels_with(moved, kRate, QualityLevel::Draft, seed, count.fn());
  EXPECT_EQ(a, b);
  EXPECT_EQ(count.calls, 1);
}

TEST(DynamicsKept, EqualInputsShareOneTableAndTheSecondReadsNoDisk) {
  const OwnCache cache{"cantiva-dynamics"};
  Counting count;
  const oc::Params p;
  const std::uint64_t seed = fresh_seed();
  const auto first = dyn::levels_with(p, kRate, QualityLevel::Draft, seed, count.fn());
  EXPECT_EQ(count.calls, 1);
  const fs::path file = kept_path(p, seed);
  ASSERT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(oc::read_file(file).value(), dyn::encode(dyn::key_text(p, kRate, QualityLevel::Draft, seed), *first));
  // The file gone, the map still answers: the second call neither reads nor
  // measures nor writes.
  fs::remove(file);
  const auto second = dyn::levels_with(p, kRate, QualityLevel::Draft, seed, count.fn());
  EXPECT_EQ(second, first);
  EXPECT_EQ(count.calls, 1);
  EXPECT_FALSE(fs::exists(file));
  // No temporary file is left beside the kept one.
  for (const auto& e : fs::directory_iterator(file.parent_path())) ADD_FAILURE() << e.path();
}

TEST(DynamicsKept, AWellFormedFileIsReadAndAMalformedOneMeasuredAndRewritten) {
  const OwnCache cache{"cantiva-dynamics"};
  const oc::Params p;
  // The table a file holds: told apart from what the counting measurement
  // makes.
  dyn::Levels kept_table = fake_table(0);
  for (std::size_t v = 0; v < 127; ++v) kept_table[v] -= 3.0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::function<std::string(const std::string& key)> bytes;
    bool read;
  };
  const auto with = [&](std::size_t v, double x) {
    return [&kept_table, v, x](const std::string& key) {
      dyn::Levels t = kept_table;
      t[v] = x;
      return dyn::encode(key, t);
    };
  };
  const std::vector<Case> cases{
      {"well formed", [&](const std::string& key) { return dyn::encode(key, kept_table); }, true},
      {"extra bytes", [&](const std::string& key) { return dyn::encode(key, kept_table) + '\0'; }, false},
      {"another key line", [&](const std::string& key) { return dyn::encode(key + "x", kept_table).substr(1); }, false},
      {"1023 data bytes",
       [&](const std::string& key) { return dyn::encode(key, kept_table).substr(0, key.size() + 1024); }, false},
      {"no line feed",
       [&](const std::string& key) {
         std::string b = dyn::encode(key, kept_table);
         b[key.size()] = ' ';
         return b;
       },
       false},
      {"a level that is not a number", with(40, nan), false},
      {"an infinite level", with(0, -inf), false},
      {"a falling level", with(64, 0.0), false},
      {"entry 127 not 0", with(127, 1.0), false},
      {"empty", [](const std::string&) { return std::string(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t seed = fresh_seed();
    const std::string key = dyn::key_text(p, kRate, QualityLevel::Draft, seed);
    const fs::path file = kept_path(p, seed);
    ASSERT_TRUE(oc::make_dirs(file.parent_path()));
    ASSERT_TRUE(oc::write_atomically(file, c.bytes(key)));
    Counting count;
    const auto got = dyn::levels_with(p, kRate, QualityLevel::Draft, seed, count.fn());
    EXPECT_EQ(count.calls, c.read ? 0 : 1);
    EXPECT_EQ(*got, c.read ? kept_table : fake_table(seed));
    EXPECT_TRUE(dyn::well_formed(*got));
    EXPECT_EQ(oc::read_file(file).value(), dyn::encode(key, *got));  // rewritten when malformed
  }

  // A link in the file's place is never followed: it is measured and
  // replaced by the file itself.
  const std::uint64_t seed = fresh_seed();
  const fs::path file = kept_path(p, seed);
  const fs::path elsewhere = file.parent_path() / "elsewhere";
  ASSERT_TRUE(
      oc::write_atomically(elsewhere, dyn::encode(dyn::key_text(p, kRate, QualityLevel::Draft, seed), kept_table)));
  fs::create_symlink(elsewhere, file);
  Counting count;
  (void)dyn::levels_with(p, kRate, QualityLevel::Draft, seed, count.fn());
  EXPECT_EQ(count.calls, 1);
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(oc::read_file(elsewhere).value(),
            dyn::encode(dyn::key_text(p, kRate, QualityLevel::Draft, seed), kept_table));
}

TEST(DynamicsKept, The65thKeyEmptiesTheMap) {
  const OwnCache cache{"cantiva-dynamics"};
  Counting count;
  const oc::Params p;
  // Fill the map to 64 sounds with keys of this case's own.
  std::uint64_t first = fresh_seed();
  (void)dyn::levels_with(p, kRate, QualityLevel::Draft, first, count.fn());
  while (dyn::kept_count() < dyn::kMostKept)
    (void)dyn::levels_with(p, kRate, QualityLevel::Draft, fresh_seed(), count.fn());
  EXPECT_EQ(dyn::kept_count(), 64U);
  (void)dyn::levels_with(p, kRate, QualityLevel::Draft, fresh_seed(), count.fn());
  EXPECT_EQ(dyn::kept_count(), 1U);
  // The first one is gone from memory; its file still serves it.
  const int before = count.calls;
  (void)dyn::levels_with(p, kRate, QualityLevel::Draft, first, count.fn());
  EXPECT_EQ(count.calls, before);
  EXPECT_EQ(dyn::kept_count(), 2U);
}

TEST(VelocityGains, DynamicsSetsTheSpanOfTheVelocities) {
  // Velocity 1 lies 12 dB under velocity 127 in this sound.
  dyn::Levels levels{};
  for (std::size_t v = 0; v < 128; ++v)
    levels[v] = -12.0 * static_cast<double>(127 - std::max<std::size_t>(v, 1)) / 126.0;
  struct Case {
    double dynamics;
    double acts_as;
  };
  for (const Case c : {Case{3, 6}, Case{6, 6}, Case{24, 24}, Case{60, 60}}) {
    SCOPED_TRACE(c.dynamics);
    oc::Params p;
    ASSERT_TRUE(p.set("dynamics", c.dynamics));
    const oc::piano::engine::SynthEngine e(p, kRate, QualityLevel::Draft, 1, &levels);
    ASSERT_TRUE(e.velocity_gain.has_value());
    const auto& g = *e.velocity_gain;
    EXPECT_EQ(g, oc::piano::engine::velocity_gains(levels, c.acts_as));
    EXPECT_EQ(g[127], 1.0F);
    // The new level of velocity 1: its own level moved to -d.
    EXPECT_NEAR(levels[1] + 20.0 * std::log10(static_cast<double>(g[1])), -c.acts_as, 1e-5);
    EXPECT_NEAR(levels[64] + 20.0 * std::log10(static_cast<double>(g[64])), levels[64] * c.acts_as / 12.0, 1e-5);
  }
  // A sound whose softest note is under 1 dB quieter is spread from 1 dB.
  dyn::Levels flat{};
  for (std::size_t v = 0; v < 127; ++v) flat[v] = -0.5;
  EXPECT_NEAR(20.0 * std::log10(static_cast<double>(oc::piano::engine::velocity_gains(flat, 10)[1])), -0.5 * 9.0, 1e-5);

  // At 0 the engine has no table and asks for none, levels or not.
  const oc::piano::engine::SynthEngine none(oc::Params{}, kRate, QualityLevel::Draft, 1, &levels);
  EXPECT_FALSE(none.velocity_gain.has_value());
  const std::size_t kept = dyn::kept_count();
  EXPECT_FALSE(oc::mix::make_piano(oc::Params{}, kRate, QualityLevel::Draft, 1)->velocity_gain.has_value());
  EXPECT_EQ(dyn::kept_count(), kept);
}
