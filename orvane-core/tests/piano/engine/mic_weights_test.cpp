/*
 * Exercises the stereo gains that `mic_weights` gives to partials, the shares that `feed_shares`
 * and `early_level` derive from them, and the bank items that `ring_strings` makes from
 * sympathetic rings. Fixed seeds in `placement` make the draws repeatable, so most checks compare
 * gains for exact equality: equal gains mean that two partials took the same place. The ring tests
 * start from a fresh bank over one shared string table and read back gains, phasors, holds and
 * landing depths. The last test uses the plain form of `ring_strings` as the reference for the
 * form that takes prepared entries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/rng.hpp"
#include "frame/engine.hpp"
#include "piano/engine/mic_weights.hpp"
#include "piano/model/model.hpp"

namespace pe = orvane_core::piano::engine;
namespace sy = orvane_core::piano::sympathetic;
namespace rg = orvane_core::piano::regulate;
using orvane_core::Partial;

namespace {

constexpr double kRate = 48000.0;
// The square of this gain is 2, the power of two channels at gain 1, so a partial panned wholly to
// one side is as strong as a neutral one.
constexpr float kRoot2 = 1.4142135F;

// Seeds, share and low limit are fixed, so two calls that differ in `spread` or `even` alone draw
// from the same streams and any change in the gains comes from those two arguments.
pe::Placement placement(double spread = 1.0, bool even = false) {
  pe::Placement p;
  p.seed = 77;
  p.character_seed = 5;
  p.character_share = 0.3;
  p.spread = spread;
  p.low = 0.35;
  p.even = even;
  return p;
}

std::vector<Partial> at(std::initializer_list<std::pair<double, double>> freq_amp) {
  std::vector<Partial> v;
  // Decay, damping and phase are alike for all partials, which leaves frequency and amplitude as
  // the things a test varies.
  for (auto [f, a] : freq_amp) v.push_back({f, a, 1.0, 10.0, 0.0});
  return v;
}

// Compares exactly on purpose: a shared place must be the same draw, not a nearby one.
bool same(pe::Gains a, pe::Gains b) { return a.left == b.left && a.right_im == b.right_im && a.right_re == b.right_re; }
// The order is left, right_im, right_re, so the second pattern is a right channel with no
// quadrature part.
bool hard(pe::Gains g) { return same(g, {kRoot2, 0, 0}) || same(g, {0, kRoot2, 0}); }
bool neutral(pe::Gains g) { return same(g, {1, 1, 0}); }

// Longer than the two-partial lists it is passed with; the entries past the partials must not
// matter.
const std::vector<std::uint8_t> kNoStrands(64, 255);

const sy::StringTable& table() {
  // Both statics are built on the first call and shared by all tests. The model comes before the
  // table because the table is built from it, and statics are destroyed in reverse order, so the
  // model outlives the table.
  static const orvane_core::piano::model::Model model(orvane_core::Params{}, kRate, 5);
  static const sy::StringTable t(model);
  return t;
}

pe::Bank new_bank() {
  // One factor of 1 for each key, so no key's strings stand out from the others. The bank is
  // returned fresh, and items from one test cannot merge with those of another.
  std::array<float, orvane_core::kKeys> s{};
  s.fill(1.0F);
  return pe::Bank(table(), s);
}

}  // namespace

TEST(MicWeights, SpreadZeroIsMono) {
  const auto partials = at({{100, 1}, {1000, 0.5}, {5000, 0.001}});
  const std::vector<std::uint8_t> strands{0, 1, 255}, sources{1, 2, 4};
  for (const bool even : {false, true}) {
    // At spread 0 the strands, the sources and an `apart` of 1 must all lose their effect, so both
    // modes are tried with and without strands.
    for (const bool with_strands : {false, true}) {
      const auto w = pe::mic_weights(
          placement(0.0, even), 40, partials,
          with_strands ? std::optional(std::span<const std::uint8_t>(strands)) : std::nullopt, sources, 1.0);
      ASSERT_EQ(w.size(), 3u);
      for (const auto& g : w) EXPECT_TRUE(neutral(g));
    }
    pe::Bank bank = new_bank();
    // The second component has amplitude 0, and the ring's damped rate is 0 too; the items that
    // remain must still come out neutral.
    const sy::Ring ring{{0.01, 2.0, 0.1}, {0.0, 0.0, 0.0}, 987.0, 0.0, 70};
    pe::ring_strings(bank, std::span(&ring, 1), orvane_core::Dampers{}, placement(0.0, even), kRate);
    for (const auto& item : bank.items()) EXPECT_TRUE(neutral(item.osc.gains()));
  }
  // No partials give an empty result, also with a non-zero spread.
  EXPECT_TRUE(pe::mic_weights(placement(), 3, {}, std::nullopt, {}, 0.0).empty());
}

// Every weight, in every mode, keeps the power of two channels of gain 1.
TEST(MicWeights, AreAlwaysPowerNormalised) {
  orvane_core::SplitMix64 r(31);
  std::size_t hard_seen = 0, total = 0;
  // The settings follow the note number modulo 3, 4 and 5. Since 3 x 4 x 5 = 60, the sixty notes
  // meet every combination of the three remainders once, and so every mix of spread, even mode,
  // strands and `apart`.
  for (int note = 0; note < 60; ++note) {
    std::vector<Partial> partials;
    std::vector<std::uint8_t> strands, sources;
    for (int i = 0; i < 80; ++i) {
      // Frequencies start at 27.5 Hz and reach up to about 12.3 kHz (27.5 x 2^8.8); amplitudes run
      // from 1 down to a thousandth, low enough for some partials to be hard-panned.
      partials.push_back({27.5 * std::pow(2.0, r.uniform() * 8.8), std::pow(10.0, -3 * r.uniform()), 1, 1, 0});
      strands.push_back(r.uniform() < 0.3 ? 255 : static_cast<std::uint8_t>(r.uniform() * 20));
      sources.push_back(static_cast<std::uint8_t>(r.uniform() * 7));
    }
    const double spread = note % 3 == 0 ? 0.4 : (note % 3 == 1 ? 1.0 : 1.8);
    const bool even = note % 2 == 0, with_strands = note % 4 < 2;
    const auto w = pe::mic_weights(placement(spread, even), static_cast<std::uint64_t>(note), partials,
                                   with_strands ? std::optional(std::span<const std::uint8_t>(strands)) : std::nullopt,
                                   sources, note % 5 == 0 ? 0.0 : 1.3);
    ASSERT_EQ(w.size(), partials.size());
    for (const auto& g : w) {
      // The right channel has an in-phase and a quadrature part, so its power is the sum of both
      // squares. For neutral gains this is 1 + 1 + 0 = 2.
      const double p = double(g.left) * g.left + double(g.right_im) * g.right_im + double(g.right_re) * g.right_re;
      ASSERT_NEAR(p, 2.0, 1e-6);
      // The left gain carries no sign; a phase difference between the channels is left to the two
      // right-hand values.
      ASSERT_GE(g.left, 0.0F);
      hard_seen += hard(g) ? 1 : 0;
      ++total;
    }
  }
  // Both kinds must turn up, or the power check above would have covered just one of the two ways
  // a weight is made.
  EXPECT_GT(hard_seen, 0u);
  EXPECT_LT(hard_seen, total);
}

TEST(MicWeights, ClustersSpanEightTenthsOfAPercent) {
  // The strands differ, so equal gains below can't come from a shared strand number. Both sources
  // are 1, which does not vary apart from its cluster.
  const std::vector<std::uint8_t> strands{0, 1}, sources{1, 1};
  for (const bool even : {false, true}) {
    // A cluster that starts at 1000 Hz reaches to 1000 x 1.008 = 1008 Hz: 1007 Hz falls inside and
    // shares the place, while 1009 Hz starts a cluster of its own.
    const auto close = pe::mic_weights(placement(1.0, even), 30, at({{1000, 1}, {1007, 1}}), strands, sources, 1.0);
    EXPECT_TRUE(same(close[0], close[1]));
    const auto apart = pe::mic_weights(placement(1.0, even), 30, at({{1000, 1}, {1009, 1}}), strands, sources, 1.0);
    EXPECT_FALSE(same(apart[0], apart[1]));
    // The order of the partials does not matter; the cluster starts at the lowest.
    const auto turned = pe::mic_weights(placement(1.0, even), 30, at({{1007, 1}, {1000, 1}}), strands, sources, 1.0);
    // Index 0 is the 1007 Hz partial here and the 1000 Hz one in `close`. If the cluster began at
    // the first partial listed, its start and so its place would change.
    EXPECT_TRUE(same(turned[0], close[0]));
  }
}

TEST(MicWeights, EvenModePlacesAClusterAlikeOnEveryKey) {
  const auto partials = at({{500, 1}, {1234.5, 0.5}, {3100, 0.2}});
  const std::vector<std::uint8_t> strands{0, 1, 2}, sources{1, 1, 0};
  const auto key5 = pe::mic_weights(placement(1.0, true), 5, partials, strands, sources, 1.0);
  for (const std::uint64_t key : {40u, 80u}) {
    const auto other = pe::mic_weights(placement(1.0, true), key, partials, strands, sources, 1.0);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(same(key5[i], other[i])) << key << " " << i;
    const auto uneven = pe::mic_weights(placement(1.0, false), key, partials, strands, sources, 1.0);
    // The uneven draw must depend on something that even mode ignores; without this check the test
    // would pass even if the `even` flag did nothing.
    EXPECT_FALSE(same(key5[1], uneven[1]));
  }
}

// Between grid points a cluster's place slides from one grid point's draw to
// the next, so it does not jump where one quarter octave hands over to the
// next.
TEST(MicWeights, EvenPlacesSlideAcrossQuarterOctaves) {
  const std::vector<std::uint8_t> strand{0};
  for (int q = 4; q < 36; ++q) {
    // The grid points lie a quarter octave apart counted from 20 Hz, so q = 4 is 40 Hz and q = 35
    // about 8.6 kHz. One part in 10^9 to either side puts the two partials in neighbouring
    // intervals, where the gains may differ by no more than the tiny slide between them.
    const double v = 20.0 * std::pow(2.0, q / 4.0);
    const auto below = pe::mic_weights(placement(1.0, true), 9, at({{v * (1 - 1e-9), 1}}), strand, {}, 0.0);
    const auto above = pe::mic_weights(placement(1.0, true), 9, at({{v * (1 + 1e-9), 1}}), strand, {}, 0.0);
    EXPECT_NEAR(below[0].left, above[0].left, 1e-5) << v;
    EXPECT_NEAR(below[0].right_im, above[0].right_im, 1e-5) << v;
    EXPECT_NEAR(below[0].right_re, above[0].right_re, 1e-5) << v;
  }
}

TEST(MicWeights, WeakWidePartialsAreHardPanned) {
  struct Case {
    double amp;     // of the 3 kHz partial, the strongest being 1
    double spread;  // W(3 kHz) is the spread
    bool hard;
  };
  // The first two cases bracket the amplitude limit between 0.02 and 0.031 of the strongest
  // partial, about -34 and -30 dB. The first and third bracket the width limit between 0.85 and 1.
  // A partial has to be both weak and wide; the last case is far past both limits.
  for (const Case c :
       {Case{0.02, 1.0, true}, Case{0.031, 1.0, false}, Case{0.02, 0.85, false}, Case{0.0001, 1.5, true}}) {
    const auto partials = at({{500, 1.0}, {3000, c.amp}});
    for (const bool with_strands : {false, true}) {
      for (const bool even : {false, true}) {
        const auto w = pe::mic_weights(
            placement(c.spread, even), 60, partials,
            with_strands ? std::optional(std::span<const std::uint8_t>(kNoStrands)) : std::nullopt, {}, 0.0);
        EXPECT_EQ(hard(w[1]), c.hard) << c.amp << " " << c.spread << " " << with_strands << even;
        // The 500 Hz partial is the strongest, so it is never hard-panned, whatever the spread.
        EXPECT_FALSE(hard(w[0]));
      }
    }
  }
}

TEST(MicWeights, OnlyTheSecondAndLaterStringsVaryApart) {
  // All four lie within 0.3 % of 440 Hz, well inside one cluster, so any difference between their
  // gains comes from the strand and source numbers.
  const auto partials = at({{440, 1}, {440.5, 0.9}, {441, 0.8}, {441.2, 0.7}});
  const std::vector<std::uint8_t> strands{0, 0, 0, 255}, sources{0, 1, 2, 3};
  const auto w = pe::mic_weights(placement(), 48, partials, strands, sources, 1.0);
  EXPECT_TRUE(same(w[0], w[1]));
  EXPECT_FALSE(same(w[0], w[2]));
  EXPECT_FALSE(same(w[0], w[3]));
  EXPECT_FALSE(same(w[2], w[3]));
  // With apart 0, or beyond the end of the source list, the cluster's weight.
  const auto together = pe::mic_weights(placement(), 48, partials, strands, sources, 0.0);
  for (const auto& g : together) EXPECT_TRUE(same(g, w[0]));
  // The list covers index 0 alone. Indices 1 and 3 lie past its end and must fall back to the
  // cluster's weight, although index 3 varied apart when its source was given.
  const auto short_sources = pe::mic_weights(placement(), 48, partials, strands, std::vector<std::uint8_t>{2}, 1.0);
  EXPECT_TRUE(same(short_sources[1], w[0]));
  EXPECT_TRUE(same(short_sources[3], w[0]));
}

TEST(FeedShares, FollowTheBodyOnlyWhenSwitchedOn) {
  // Two taps 4096 samples apart make a comb whose response peaks at multiples of kRate / 4096,
  // where the taps add up to 1.9. Multiple 853 is about 9996 Hz, the frequency of the second
  // partial below, so its share can be checked at a peak.
  std::vector<float> ir(4097, 0.0F);
  ir[0] = 1.0F;
  ir[4096] = 0.9F;
  const auto body = rg::BodyResponse::with_send(ir, ir, kRate, {});
  const auto partials = at({{100, 1}, {853 * kRate / 4096, 1}, {2000, 0.3}});
  const std::vector<pe::Gains> w(3);
  // Switched off, the shares are exactly 1 with a body and with a null one.
  for (const rg::BodyResponse* b : {&body, static_cast<const rg::BodyResponse*>(nullptr)}) {
    const auto off = pe::feed_shares(b, partials, w, false, 1.1885022F);
    ASSERT_EQ(off.size(), 3u);
    for (const float s : off) EXPECT_EQ(s, 1.0F);
  }
  // Two gains for three partials: the result is as long as the gains, not the partials.
  const auto on = pe::feed_shares(&body, partials, std::span(w).first(2), true, 1.1885022F);
  ASSERT_EQ(on.size(), 2u);
  // The gains in `w` are default-made, and the exact match needs them to act as the neutral {1, 1,
  // 0}.
  EXPECT_EQ(on[1], body.feed_share(partials[1].freq, {1, 1, 0}, 1.1885022F));
  EXPECT_LT(on[1], 1.0F);

  // With nothing to sum, the level is the floor of -300 rather than minus infinity, so later
  // arithmetic stays finite.
  EXPECT_EQ(pe::early_level(body, {}, {}, {}), -300.0);
  const double one = pe::early_level(body, partials, w, on);
  EXPECT_TRUE(std::isfinite(one));
  EXPECT_GT(one, -300.0);
}

TEST(RingStrings, EachComponentAddsAPairThatStartsFromSilence) {
  const sy::Ring two{{0.02, 1.5, 0.3}, {0.005, 4.0, 1.2}, 523.0, 9.0, 30};
  const sy::Ring one{{0.02, 1.5, 0.3}, {0.0, 0.0, 0.0}, 523.0, 9.0, 30};
  // A component becomes two partials of opposite amplitude, and a component of amplitude 0 becomes
  // none, hence 4 and 2.
  const auto made2 = pe::ring_partials(two), made1 = pe::ring_partials(one);
  ASSERT_EQ(made2.count, 4u);
  ASSERT_EQ(made1.count, 2u);
  for (std::size_t i = 0; i < made2.count; i += 2) {
    const Partial &a = made2.partials[i], &b = made2.partials[i + 1];
    EXPECT_EQ(a.amp + b.amp, 0.0);  // the pair cancels at the start
    EXPECT_EQ(a.phase, b.phase);
    // The negative partner dies away at about 8.33 per second (1 / 0.12). As it fades it uncovers
    // the first partial, so the ring swells from silence instead of starting with a click.
    EXPECT_EQ(b.decay, 1.0 / 0.12);
    EXPECT_EQ(a.damping, 9.0);
    EXPECT_EQ(a.freq, 523.0);
  }
  // In the bank the two build-up partials share frequency and decay, so they
  // ring as one item: three items, summing to silence at the start.
  pe::Bank bank = new_bank();
  pe::ring_strings(bank, std::span(&two, 1), orvane_core::Dampers{}, placement(), kRate);
  ASSERT_EQ(bank.size(), 3u);
  pe::C64 sum;
  // The phasors are summed before any block has run, so this is the sum at the first sample.
  for (const auto& item : bank.items()) sum = sum + item.osc.z;
  EXPECT_NEAR(sum.re, 0.0, 1e-18);
  EXPECT_NEAR(sum.im, 0.0, 1e-18);

  // Amplitudes of a few millionths are too faint to be worth an item, so the bank must stay at
  // three.
  const sy::Ring faint{{4e-6, 1.5, 0.3}, {5e-6, 4.0, 1.2}, 600.0, 9.0, 30};
  pe::ring_strings(bank, std::span(&faint, 1), orvane_core::Dampers{}, placement(), kRate);
  EXPECT_EQ(bank.size(), 3u);
}

TEST(RingStrings, HoldAndDepthFollowTheDampers) {
  // The pedal is part-way down and key 12 is held, since pitches count from 21. Both states have
  // to be in place before `ring_strings` reads the dampers.
  orvane_core::Dampers d;
  (void)d.apply(orvane_core::EventKind::sustain(100));
  (void)d.apply(orvane_core::EventKind::note_on(21 + 12, 80));
  struct Case {
    unsigned key;
    double damped;
    pe::Hold hold;
    float depth;
  };
  // Narrowed to float first because the landing depth is compared exactly.
  const float pedal = static_cast<float>(pe::pedal_damper_depth(100));
  // Key 20 takes the pedal's depth. Key 12 is held, so its depth is 0. Key 70 also gets 0 without
  // being held, yet keeps its own hold. Key 75 has a damped rate of 0, so no damper acts on it and
  // its hold is free.
  const Case cases[] = {{20, 9.0, pe::Hold::of_key(20), pedal},
                        {12, 9.0, pe::Hold::of_key(12), 0.0F},
                        {70, 9.0, pe::Hold::of_key(70), 0.0F},
                        {75, 0.0, pe::Hold::free(), 0.0F}};
  for (const Case& c : cases) {
    pe::Bank bank = new_bank();
    const sy::Ring ring{{0.02, 1.5, 0.3}, {0.0, 0.0, 0.0}, 700.0, c.damped, c.key};
    pe::ring_strings(bank, std::span(&ring, 1), d, placement(), kRate);
    ASSERT_EQ(bank.size(), 2u);
    for (const auto& item : bank.items()) {
      EXPECT_EQ(item.hold, c.hold) << c.key;
      EXPECT_EQ(item.landing.depth, c.depth) << c.key;
    }
  }
}

TEST(RingStrings, EvenRingsArePlacedAsALonePartial) {
  pe::Bank bank = new_bank();
  const sy::Ring ring{{0.02, 1.5, 0.3}, {0.0, 0.0, 0.0}, 1234.5, 9.0, 40};
  pe::ring_strings(bank, std::span(&ring, 1), orvane_core::Dampers{}, placement(1.0, true), kRate);
  const std::vector<std::uint8_t> strand0{0};
  // Asks for key 0 while the ring sits on key 40: in even mode the frequency alone decides the
  // place, so the two must agree to the bit.
  const auto want = pe::mic_weights(placement(1.0, true), 0, at({{1234.5, 1.0}}), strand0, {}, 0.0);
  ASSERT_EQ(bank.size(), 2u);
  EXPECT_TRUE(same(bank.items()[0].osc.gains(), want[0]));
  // Rules out a match between two neutral weights, which would say nothing about placement.
  EXPECT_FALSE(neutral(want[0]));

  // Not even: the ring's own stream, still power-normalised.
  pe::Bank other = new_bank();
  pe::ring_strings(other, std::span(&ring, 1), orvane_core::Dampers{}, placement(1.0, false), kRate);
  const pe::Gains g = other.items()[0].osc.gains();
  EXPECT_FALSE(same(g, want[0]));
  EXPECT_NEAR(double(g.left) * g.left + double(g.right_im) * g.right_im + double(g.right_re) * g.right_re, 2.0, 1e-6);
}

// The rings of random drives over the whole table, twice so that the second
// round re-excites the first's items, with dampers half down and a key held:
// the form that reads each entry's placement, turn and build-up radii adds
// the same items to the bit as the plain form, in the same order, for even
// and uneven placements and with no spread; entries made for another
// placement or rate, and a ring whose entry does not match, take the plain
// form.
TEST(RingStrings, EntriesGiveThePlainFormsItems) {
  orvane_core::Dampers d;
  (void)d.apply(orvane_core::EventKind::sustain(90));
  (void)d.apply(orvane_core::EventKind::note_on(21 + 30, 80));
  orvane_core::SplitMix64 r(11);
  std::vector<sy::Ring> rings;
  for (int round = 0; round < 2; ++round) {
    std::vector<sy::Drive> drives;
    for (int i = 0; i < 300; ++i) {
      const double f = 30.0 * std::pow(2.0, 8.0 * r.uniform());
      // Every third drive has no second component, so strings with and without one are mixed.
      drives.push_back({f,
                        {0.01 * r.uniform(), 2.0 + 20.0 * r.uniform(), 6.0 * r.uniform()},
                        {i % 3 == 0 ? 0.0 : 0.004 * r.uniform(), 5.0 + 30.0 * r.uniform(), 6.0 * r.uniform()}});
    }
    // Once sorted, each run of 25 drives taken below covers a narrow, rising stretch of
    // frequencies.
    std::sort(drives.begin(), drives.end(), [](const sy::Drive& a, const sy::Drive& b) { return a.freq < b.freq; });
    std::vector<sy::Ring> out, scratch;
    // Every fifth key gets level 0, so silent strings lie among the sounding ones.
    const auto level = [](unsigned key) { return key % 5 == 0 ? 0.0 : 1.0; };
    for (std::size_t k = 0; k < drives.size(); k += 25) {
      table().ring_into(std::span(drives).subspan(k, 25), static_cast<unsigned>(k % 88), 4000.0, level, out, scratch);
      rings.insert(rings.end(), out.begin(), out.end());
    }
  }
  // Also makes sure that the rings numbered 3 to 9, which are altered next, exist.
  ASSERT_GT(rings.size(), 500u);
  std::vector<sy::Ring> odd = rings;
  odd[3].entry = sy::Ring::kNoEntry;
  odd[7].entry = odd[8].entry;  // another string's entry
  odd[9].damped += 1.0;         // a damped rate that is not the entry's

  // Comparing bit patterns tells 0.0 from -0.0, which == would take as equal.
  const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
  const auto same_items = [&](const pe::Bank& a, const pe::Bank& b) {
    // The sizes come first because the loop indexes both banks with one counter. Items are matched
    // by position, so a different order fails as well.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const auto &x = a.items()[i], &y = b.items()[i];
      if (bits(x.osc.z.re) != bits(y.osc.z.re) || bits(x.osc.z.im) != bits(y.osc.z.im) ||
          bits(x.osc.free_step.re) != bits(y.osc.free_step.re) ||
          bits(x.osc.free_step.im) != bits(y.osc.free_step.im) ||
          bits(x.osc.damped_step.re) != bits(y.osc.damped_step.re) ||
          bits(x.osc.damped_step.im) != bits(y.osc.damped_step.im) || bits(x.osc.damping) != bits(y.osc.damping) ||
          !same(x.osc.gains(), y.osc.gains()) || !(x.hold == y.hold) || x.landing.depth != y.landing.depth)
        return false;
    }
    return true;
  };
  for (const pe::Placement& place : {placement(), placement(1.0, true), placement(0.0)}) {
    for (const auto* list : {&rings, &odd}) {
      const pe::RingEntries entries(table(), place, kRate);
      pe::Bank plain = new_bank(), fast = new_bank();
      pe::ring_strings(plain, *list, d, place, kRate);
      pe::ring_strings(fast, *list, d, entries, place, kRate);
      // Keeps the comparison from passing on two nearly empty banks.
      EXPECT_GT(plain.size(), 500u);
      EXPECT_TRUE(same_items(plain, fast)) << place.spread << " " << place.even;
    }
    // Entries of another placement or rate: the plain form's items still.
    for (const pe::RingEntries& other :
         {pe::RingEntries(table(), placement(0.5), kRate), pe::RingEntries(table(), place, 44100.0)}) {
      pe::Bank plain = new_bank(), fast = new_bank();
      pe::ring_strings(plain, rings, d, place, kRate);
      pe::ring_strings(fast, rings, d, other, place, kRate);
      EXPECT_TRUE(same_items(plain, fast));
    }
  }
}
