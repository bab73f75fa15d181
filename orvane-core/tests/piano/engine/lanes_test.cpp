#include "piano/engine/lanes.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/cpu.hpp"
#include "base/rng.hpp"

namespace pe = orvane_core::piano::engine;

namespace {

std::vector<float> noise(std::size_t n, std::uint64_t seed, double scale) {
  orvane_core::SplitMix64 r(seed);
  std::vector<float> v(n);
  for (float& x : v) x = static_cast<float>(scale * (r.uniform() - 0.5));
  return v;
}

bool same_bits(const float* a, const float* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
  return true;
}

bool same_lanes(const pe::Lanes& a, const pe::Lanes& b) {
  return same_bits(a.re, b.re, pe::kLanes) && same_bits(a.im, b.im, pe::kLanes);
}

// Six oscillators (the most a mono loop takes) that differ in every value
// the loop reads: lanes of different sizes (so the order of the sums shows
// in the rounding), steps, gains, and a gain row each that is nowhere 1.
constexpr std::size_t kMostSides = pe::kGroupMono;
static_assert(kMostSides >= pe::kGroup);

struct Sides {
  explicit Sides(std::size_t n) {
    const double freqs[] = {0.013, 0.41, 1.7, 2.9, 0.77, 2.3};
    const double sizes[] = {0.7, 300.0, 0.003, 41.0, 9.0, 0.05};
    const pe::Gains gains[] = {{0.9F, 1.0F, 0.3F},    {1.3F, -0.4F, 0.2F}, {0.2F, 1.2F, -0.6F},
                               {0.75F, 0.5F, 0.125F}, {1.1F, 0.3F, 0.4F},  {0.6F, -0.8F, 0.9F}};
    static_assert(std::size(freqs) == kMostSides);
    for (std::size_t o = 0; o < kMostSides; ++o) {
      const double f = freqs[o];
      for (std::size_t j = 0; j < pe::kLanes; ++j) {
        start[o].re[j] = static_cast<float>(sizes[o] * std::cos(f * static_cast<double>(j) + 0.3));
        start[o].im[j] = static_cast<float>(sizes[o] * std::sin(f * static_cast<double>(j) + 0.3));
      }
      step[o] = {static_cast<float>(0.9999 * std::cos(8.0 * f)), static_cast<float>(0.9999 * std::sin(8.0 * f))};
      gain[o] = gains[o];
      rows[o] = noise(n, 40 + o, 1.5);
      for (float& x : rows[o]) x += 0.25F;
    }
  }
  pe::Lanes start[kMostSides];
  pe::LaneStep step[kMostSides];
  pe::Gains gain[kMostSides];
  std::vector<float> rows[kMostSides];
};

struct Out {
  std::vector<float> left, right;
  pe::Lanes lanes[kMostSides];
};

// The group loop over the first `count` sides, those whose bit is set in
// `with_rows` reading their gain row.
Out run_group(const pe::LaneKernels& k, const Sides& s, std::size_t count, unsigned with_rows, bool stereo,
              std::size_t groups) {
  Out out{noise(groups * pe::kLanes, 1, 2.0), noise(groups * pe::kLanes, 2, 2.0), {}};
  pe::PairSide sides[kMostSides];
  for (std::size_t o = 0; o < count; ++o) {
    out.lanes[o] = s.start[o];
    const bool row = (with_rows >> o & 1U) != 0;
    sides[o] = {&out.lanes[o], s.step[o], s.gain[o], row ? s.rows[o].data() : nullptr};
  }
  k.group(sides, count, stereo, out.left.data(), out.right.data(), groups);
  return out;
}

// The same sides one after another through the one-oscillator loops.
Out run_alone(const Sides& s, std::size_t count, unsigned with_rows, bool stereo, std::size_t groups) {
  const pe::LaneKernels& k = pe::scalar_kernels();
  Out out{noise(groups * pe::kLanes, 1, 2.0), noise(groups * pe::kLanes, 2, 2.0), {}};
  for (std::size_t o = 0; o < count; ++o) {
    out.lanes[o] = s.start[o];
    if ((with_rows >> o & 1U) != 0)
      k.land(out.lanes[o], s.step[o], stereo, s.gain[o], s.rows[o].data(), out.left.data(), out.right.data(), groups);
    else if (stereo)
      k.stereo(out.lanes[o], s.step[o], s.gain[o], out.left.data(), out.right.data(), groups);
    else
      k.mono(out.lanes[o], s.step[o], out.left.data(), groups);
  }
  return out;
}

}  // namespace

// Every count of sides (up to four stereo, six mono) and every choice of
// which of them have gain rows, mono and stereo, over odd and whole-block
// lengths: the AVX2 loop gives the
// scalar twin's bits, and both give what the sides add one after another
// through the one-oscillator loops (so a side read with the wrong kind, a row
// of the wrong side or the sums taken in another order all show).
TEST(LaneGroups, EveryRowMaskMatchesTheTwinAndEachSideAlone) {
  const bool avx2 = orvane_core::has_avx2();
  for (const std::size_t groups : {0UZ, 1UZ, 3UZ, 17UZ, 128UZ}) {
    const Sides s(groups * pe::kLanes);
    for (const bool stereo : {false, true}) {
      for (std::size_t count = 1; count <= (stereo ? pe::kGroup : pe::kGroupMono); ++count) {
        for (unsigned with_rows = 0; with_rows < 1U << count; ++with_rows) {
          const std::string what = std::string(stereo ? "stereo" : "mono") + ", " + std::to_string(count) +
                                   " sides, rows " + std::to_string(with_rows) + ", groups " + std::to_string(groups);
          const std::size_t n = groups * pe::kLanes;
          const Out alone = run_alone(s, count, with_rows, stereo, groups);
          const Out scalar = run_group(pe::scalar_kernels(), s, count, with_rows, stereo, groups);
          EXPECT_TRUE(same_bits(scalar.left.data(), alone.left.data(), n)) << what;
          EXPECT_TRUE(same_bits(scalar.right.data(), alone.right.data(), n)) << what;
          for (std::size_t o = 0; o < count; ++o) EXPECT_TRUE(same_lanes(scalar.lanes[o], alone.lanes[o])) << what;
          if (!avx2) continue;
          const Out vec = run_group(pe::avx2_kernels(), s, count, with_rows, stereo, groups);
          EXPECT_TRUE(same_bits(vec.left.data(), scalar.left.data(), n)) << what;
          EXPECT_TRUE(same_bits(vec.right.data(), scalar.right.data(), n)) << what;
          for (std::size_t o = 0; o < count; ++o) EXPECT_TRUE(same_lanes(vec.lanes[o], scalar.lanes[o])) << what;
        }
      }
    }
  }
}

// The sums really depend on the order and the rows: the same sides in
// reverse order, or with one row left out, give other bits somewhere, so the
// test above would see a loop that took either wrongly.
TEST(LaneGroups, OrderAndRowsShowInTheBits) {
  constexpr std::size_t kGroups = 128, n = kGroups * pe::kLanes;
  const Sides s(n);
  for (const bool stereo : {false, true}) {
    const Out ahead = run_alone(s, pe::kGroup, 0b1111, stereo, kGroups);
    const Out one_less = run_alone(s, pe::kGroup, 0b1011, stereo, kGroups);
    EXPECT_FALSE(same_bits(ahead.left.data(), one_less.left.data(), n));
    Sides reversed(n);
    for (std::size_t o = 0; o < pe::kGroup; ++o) {
      const std::size_t p = pe::kGroup - 1 - o;
      reversed.start[o] = s.start[p];
      reversed.step[o] = s.step[p];
      reversed.gain[o] = s.gain[p];
      reversed.rows[o] = s.rows[p];
    }
    const Out back = run_alone(reversed, pe::kGroup, 0b1111, stereo, kGroups);
    EXPECT_FALSE(same_bits(ahead.left.data(), back.left.data(), n));
    if (stereo) {
      EXPECT_FALSE(same_bits(ahead.right.data(), back.right.data(), n));
    }
  }
}

namespace {

// Eight sides of lanes of different sizes and gains, each with a row that is
// nowhere 1, for the tails.
struct TailSides {
  static constexpr std::size_t kMost = 2 * pe::kGroup;
  explicit TailSides(std::size_t n) {
    for (std::size_t o = 0; o < kMost; ++o) {
      const double f = 0.1 + 0.37 * static_cast<double>(o);
      const double size = std::pow(7.0, static_cast<double>(o % 5)) * 0.01;
      for (std::size_t j = 0; j < pe::kLanes; ++j) {
        lanes[o].re[j] = static_cast<float>(size * std::cos(f * static_cast<double>(j) + 0.3));
        lanes[o].im[j] = static_cast<float>(size * std::sin(f * static_cast<double>(j) + 0.3));
      }
      gains[o] = {0.3F + 0.2F * static_cast<float>(o), 1.1F - 0.3F * static_cast<float>(o),
                  0.05F * static_cast<float>(o)};
      rows[o] = noise(n, 70 + o, 1.5);
      for (float& x : rows[o]) x += 0.25F;
    }
  }
  pe::Lanes lanes[kMost];
  pe::Gains gains[kMost];
  std::vector<float> rows[kMost];
};

}  // namespace

// The tails of 0 to 7 samples of 1 to 8 sides, mono and stereo, with every
// choice of rows: the scalar twin and the AVX2 form give the bits of each
// side's formula worked out here sample by sample, side after side; no
// sample before or after the tail moves, and the lanes are left as they were.
TEST(LaneTails, EveryLengthAndSideCountMatchesEachSideInTurn) {
  const bool avx2 = orvane_core::has_avx2();
  constexpr std::size_t kFrom = 16, kSize = kFrom + 2 * pe::kLanes;
  const TailSides t(kSize);
  for (const bool stereo : {false, true}) {
    for (std::size_t sides = 1; sides <= TailSides::kMost; ++sides) {
      for (unsigned with_rows : {0U, 0xFFU, 0x55U, 0xAAU, 0x81U, 1U << (sides - 1)}) {
        for (std::size_t count = 0; count < pe::kLanes; ++count) {
          const std::string what = std::string(stereo ? "stereo" : "mono") + ", " + std::to_string(sides) +
                                   " sides, rows " + std::to_string(with_rows) + ", count " + std::to_string(count);
          pe::PairSide s[TailSides::kMost];
          pe::Lanes copies[TailSides::kMost];
          for (std::size_t o = 0; o < sides; ++o) {
            copies[o] = t.lanes[o];
            s[o] = {&copies[o], {}, t.gains[o], (with_rows >> o & 1U) != 0 ? t.rows[o].data() : nullptr};
          }
          std::vector<float> want_l = noise(kSize, 5, 2.0), want_r = noise(kSize, 6, 2.0);
          const std::vector<float> start_l = want_l, start_r = want_r;
          for (std::size_t o = 0; o < sides; ++o) {
            const pe::Lanes& l = t.lanes[o];
            const pe::Gains& g = t.gains[o];
            for (std::size_t j = 0; j < count; ++j) {
              const std::size_t i = kFrom + j;
              const bool row = s[o].gain != nullptr;
              if (stereo) {
                const float a = g.left * l.im[j];
                const float b = g.right_im * l.im[j] + g.right_re * l.re[j];
                want_l[i] += row ? a * t.rows[o][i] : a;
                want_r[i] += row ? b * t.rows[o][i] : b;
              } else {
                want_l[i] += row ? l.im[j] * t.rows[o][i] : l.im[j];
              }
            }
          }
          for (const pe::LaneKernels* k : {&pe::scalar_kernels(), &pe::avx2_kernels()}) {
            if (k == &pe::avx2_kernels() && !avx2) continue;
            std::vector<float> left = start_l, right = start_r;
            k->tails(s, sides, stereo, left.data(), stereo ? right.data() : nullptr, kFrom, count);
            const std::string path = what + (k == &pe::scalar_kernels() ? ", scalar" : ", avx2");
            EXPECT_TRUE(same_bits(left.data(), want_l.data(), kSize)) << path;
            EXPECT_TRUE(same_bits(right.data(), want_r.data(), kSize)) << path;
            for (std::size_t o = 0; o < sides; ++o) EXPECT_TRUE(same_lanes(copies[o], t.lanes[o])) << path;
          }
        }
      }
    }
  }
}
