/*
 * Checks the layout of 20 strands in the unit disc, the links between near neighbours and the
 * gains those links produce over time. Strands::build draws the picture from seeds, point() reads
 * a strand's position for a key, links() joins close strands at that key, and Interaction::at
 * turns links and settles into gains and shifts. Positions are held in frames an octave apart,
 * with an offset for each key on top. The tests run over many seeds, because the rules must hold
 * for any drawing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "piano/model/strands.hpp"

namespace os = orvane_core::piano::strands;

namespace {
// A fixed drawing without second seed or blend; only the key seed can be changed, which lets a
// test switch coupling off and keep the layout.
os::Strands typical(std::uint64_t key_seed = 11) {
  return os::Strands::build(42, 0, 0.0, key_seed, 4.0, 1.0, 1.0, 2.0, 3.0);
}
double dist(os::Point a, os::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
}  // namespace

TEST(Strands, SameArgumentsGiveIdenticalStrands) {
  EXPECT_EQ(typical(), typical());
  EXPECT_EQ(os::Strands::build(3, 9, 0.7, 3, 2, 2, 1, 1, 1), os::Strands::build(3, 9, 0.7, 3, 2, 2, 1, 1, 1));
  EXPECT_NE(typical(), os::Strands::build(43, 0, 0.0, 11, 4.0, 1.0, 1.0, 2.0, 3.0));
}

TEST(Strands, KeySeedZeroGivesNoCouplingButKeepsTheLayout) {
  const os::Strands s = typical(0);
  EXPECT_EQ(s.coupling, 0.0);
  EXPECT_EQ(s.depth, 0.0);
  for (double t : s.texture) EXPECT_EQ(t, 0.0);
  for (unsigned k = 0; k < 88; ++k) EXPECT_TRUE(s.links(k, 200.0, 0.3).empty());
  EXPECT_EQ(s.frames, typical().frames);
  EXPECT_EQ(s.bias, typical().bias);
}

TEST(Strands, WithoutBlendOnlyThePrimarySeedCounts) {
  const os::Strands plain = typical();
  // Four ways to have no blend: no second seed, a second seed equal to the first, a blend of 0 and
  // a negative one.
  for (const auto& [second, blend] :
       std::initializer_list<std::pair<std::uint64_t, double>>{{0, 0.8}, {42, 0.8}, {77, 0.0}, {77, -1.0}}) {
    const os::Strands s = os::Strands::build(42, second, blend, 11, 4.0, 1.0, 1.0, 2.0, 3.0);
    EXPECT_EQ(s, plain) << second << " " << blend;
  }
  const os::Strands mixed = os::Strands::build(42, 77, 0.8, 11, 4.0, 1.0, 1.0, 2.0, 3.0);
  // Blending moves the frames only; groups and key offsets still come from the primary seed.
  EXPECT_NE(mixed.frames, plain.frames);
  EXPECT_EQ(mixed.groups_of, plain.groups_of);
  EXPECT_EQ(mixed.key_offsets, plain.key_offsets);
}

TEST(Strands, FieldsStayInTheirRanges) {
  for (std::uint64_t seed = 1; seed < 40; ++seed) {
    // The values of 99 are far out of range on purpose, so the limits 16, 8 and 16 below must come
    // from clamping.
    const os::Strands s = os::Strands::build(seed, seed * 7, 1.0, seed, 99, 99, 1, 99, 99);
    EXPECT_EQ(s.coupling, 16.0);
    EXPECT_EQ(s.variation, 8.0);
    EXPECT_EQ(s.depth, 16.0);
    ASSERT_GE(s.groups.size(), 1u);
    ASSERT_LE(s.groups.size(), 4u);
    // Key 87 lies at 87 / 12 = 7.25 octaves, so interpolation needs a ninth frame, number 8.
    ASSERT_EQ(s.frames.size(), 9u);
    for (std::size_t j = 0; j < 20; ++j) {
      EXPECT_LE(std::abs(s.bias[j]), 1.0);
      EXPECT_GE(s.scale[j], 0.05);
      EXPECT_LE(s.scale[j], 0.6);
      EXPECT_GE(s.texture[j], 0.0);
      EXPECT_LE(s.texture[j], 16.0);
      // A strand may belong to no group, so the index is checked only where there is one.
      if (s.groups_of[j]) {
        EXPECT_LT(*s.groups_of[j], s.groups.size());
      }
      for (const auto& f : s.frames) EXPECT_LE(std::hypot(f[j].x, f[j].y), 1.0 + 1e-12);
    }
    for (unsigned k = 0; k < 88; ++k)
      for (unsigned i = 0; i < 20; ++i) {
        // A point is a frame position plus a key offset, and even at the largest variation the sum
        // must stay inside the disc.
        const os::Point p = s.point(k, i);
        EXPECT_LE(std::hypot(p.x, p.y), 1.0 + 1e-12);
      }
  }
}

TEST(Strands, AttractorPullsStrandsTogether) {
  // With the strongest pull every strand moves at least 1 - 0.8^3 of the way to the
  // first group's centre, so the picture's spread shrinks.
  double spread_free = 0, spread_pulled = 0;
  for (std::uint64_t seed = 1; seed <= 30; ++seed) {
    for (double a : {0.0, 3.0}) {
      const auto frame = os::Layout::make(seed, a).frames[0];
      double mx = 0, my = 0;
      for (auto p : frame) mx += p.x / 20, my += p.y / 20;
      double s = 0;
      // Spread is the summed distance of the strands from their own centroid, so shifting the
      // whole picture does not count.
      for (auto p : frame) s += dist(p, {mx, my});
      (a == 0.0 ? spread_free : spread_pulled) += s;
    }
  }
  // 1 - 0.8^3 is 0.488, so about half the distance would remain. The bound of 0.75 leaves room for
  // chance, and summing over 30 seeds evens out single drawings.
  EXPECT_LT(spread_pulled, 0.75 * spread_free);
  EXPECT_EQ(os::Layout::make(5, 0.0), os::Layout::make(5, -2.0));
  EXPECT_EQ(os::Layout::make(5, 3.0), os::Layout::make(5, 10.0));
}

TEST(Strands, PointFollowsTheOctaveFrames) {
  // Variation is 0 here, which removes the key offsets and leaves the bare frames to compare with.
  const os::Strands s = os::Strands::build(42, 0, 0.0, 11, 4.0, 0.0, 1.0, 2.0, 3.0);
  for (unsigned i = 0; i < 20; ++i) {
    EXPECT_EQ(s.point(0, i), s.frames[0][i]);
    EXPECT_EQ(s.point(36, i), s.frames[3][i]);
    // Keys 84 to 87 lie between frames 7 and 8.
    const auto a = s.frames[7][i], b = s.frames[8][i];
    const os::Point p = s.point(87, i);
    EXPECT_NEAR(p.x, a.x + 0.25 * (b.x - a.x), 1e-15);
    EXPECT_NEAR(p.y, a.y + 0.25 * (b.y - a.y), 1e-15);
  }
  const os::Strands v = typical();
  const os::Point p = v.point(0, 5), f = v.frames[0][5], o = v.key_offsets[0][5];
  EXPECT_NEAR(p.x, f.x + o.x, 1e-15);
  EXPECT_NEAR(p.y, f.y + o.y, 1e-15);
}

TEST(Strands, LinksJoinNearNeighboursOnce) {
  std::size_t total = 0;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    const os::Strands s = os::Strands::build(seed, 0, 0.0, seed, 3.0, 1.0, 1.0, 1.0, 1.0);
    for (unsigned k = 0; k < 88; k += 7) {
      const auto links = s.links(k, 27.5 * std::exp2(k / 12.0), 0.4);
      // 20 strands with two nearest neighbours each give at most 40 links, fewer when two strands
      // choose each other.
      EXPECT_LE(links.size(), 40u);
      std::set<std::pair<unsigned, unsigned>> seen;
      std::array<int, 20> degree_from_self{};
      for (const auto& l : links) {
        // Keeping the smaller index first gives each pair one form, so the set below catches a
        // link listed twice.
        EXPECT_LT(l.a, l.b);
        EXPECT_TRUE(seen.insert({l.a, l.b}).second);
        const double d = dist(s.point(k, l.a), s.point(k, l.b));
        EXPECT_LE(d, 0.5);
        EXPECT_LE(l.exchange, 0.85);
        EXPECT_LE(l.gain_depth, 0.5);
        // A link joins a strand to one of its two nearest.
        auto rank_of = [&](unsigned from, unsigned to) {
          int closer = 0;
          // Counts the strands strictly closer than the partner. A count below 2 makes it one of
          // the two nearest, and it is enough if this holds from either end.
          for (unsigned j = 0; j < 20; ++j)
            if (j != from && j != to && dist(s.point(k, from), s.point(k, j)) < d) ++closer;
          return closer;
        };
        EXPECT_TRUE(rank_of(l.a, l.b) < 2 || rank_of(l.b, l.a) < 2);
        ++degree_from_self[l.a];
      }
      // Every strand whose nearest neighbour is within 0.5 is in some link.
      for (unsigned i = 0; i < 20; ++i) {
        // Larger than any distance in the unit disc, which is at most 2.
        double nearest = 9;
        for (unsigned j = 0; j < 20; ++j)
          if (j != i) nearest = std::min(nearest, dist(s.point(k, i), s.point(k, j)));
        bool in_link = false;
        for (const auto& l : links) in_link |= (l.a == i || l.b == i);
        EXPECT_EQ(in_link, nearest <= 0.5);
      }
      total += links.size();
    }
  }
  // Guards against the checks above passing merely because no seed produced a link.
  EXPECT_GT(total, 0u);
}

TEST(Interaction, StartsAtTheSettleAndKeepsAFloorOfEnergy) {
  const os::Strands s = typical();
  os::Interaction it;
  it.links = s.links(40, 440.0, 0.1);
  ASSERT_FALSE(it.links.empty());
  // Amounts run from -0.5 to 1.4, so the starting gains run from 0.5 to 2.4.
  for (std::size_t j = 0; j < 20; ++j) it.settle[j] = {0.1 * static_cast<double>(j) - 0.5, 0.2};
  std::array<double, 20> e{};
  e.fill(1.0);
  const auto start = it.at(0.0, e);
  for (std::size_t j = 0; j < 20; ++j) {
    EXPECT_DOUBLE_EQ(start.gains[j], 1.0 + it.settle[j].first);
    EXPECT_EQ(start.shifts[j], 0.0);
  }
  // Strands without a settle (amount and time 0, as an Interaction starts out)
  // begin at gain 1 too.
  for (double g : os::Interaction{}.at(0.0, e).gains) EXPECT_EQ(g, 1.0);

  // A link of full exchange depth swinging all of one strand's energy away
  // leaves the losing strand the 5 % floor: gain sqrt(0.05) times its sway.
  os::Interaction one;
  os::Link l;
  // Exchange 5 is far above the 0.85 that links() may give, so the transfer would take more than
  // the strand has and the floor must step in.
  l.a = 0, l.b = 1, l.exchange = 5.0, l.exchange_phase = std::acos(-1) / 2;  // m = 0.7 + 0.3 sin(2.59 pi)
  one.links = {l};
  for (auto& st : one.settle) st = {0.0, 0.1};
  std::array<double, 20> e2{};
  e2[0] = 1.0, e2[1] = 1.0;
  const auto far = one.at(100.0, e2);
  EXPECT_NEAR(far.gains[1], std::sqrt(0.05), 1e-12);
  EXPECT_GT(far.gains[0], 1.0);
  // A strand without energy takes part in no link.
  std::array<double, 20> e3{};
  e3[0] = 1.0;
  const auto lone = one.at(100.0, e3);
  // Exactly 1, since its partner's energy is 0 and the link is left out altogether.
  EXPECT_EQ(lone.gains[0], 1.0);
  EXPECT_EQ(lone.gains[1], 1.0);
  EXPECT_EQ(lone.shifts[0], 0.0);
}
