/*
 * Tests the oscillators that turn f64 phasors into f32 sample lanes, from single ones through
 * pairs to groups. The basic tests compare samples, cached powers of the step and damper steps
 * with closed formulas. The `Twins` tests run the scalar and the AVX2 kernels on the same input
 * and compare the results exactly, then check that pairs and groups add what their members would
 * add one after another. The last tests cover how `run_osc` picks its output buffers and how
 * `add_less` feeds a mono send without moving the phasor.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/cpu.hpp"
#include "base/numbers.hpp"
#include "base/rng.hpp"
#include "piano/engine/lanes.hpp"
#include "piano/engine/osc.hpp"

namespace pe = orvane_core::piano::engine;
using orvane_core::Partial;

namespace {

constexpr double kRate = 48000.0;

std::vector<float> noise_buffer(std::size_t n, std::uint64_t seed) {
  orvane_core::SplitMix64 r(seed);
  std::vector<float> v(n);
  // Buffers start with non-zero content, so a loop that overwrites where it should add gives
  // different bits.
  for (float& x : v) x = static_cast<float>(r.uniform() - 0.5);
  return v;
}

// A decaying oscillator with a phase that is not special.
pe::Osc test_osc(double f, double d1, double amp = 0.7, double phase = 0.4, pe::Gains g = {}) {
  // The 3.0 is the extra decay rate under a full damper; `damped_step` decays at d1 + 3.
  return pe::Osc::of(Partial{f, amp, d1, 3.0, phase}, kRate, g);
}

// Ramps from a gain towards 1, as a landing's gain row looks.
std::vector<float> gain_row(std::size_t n, float start) {
  std::vector<float> g(n);
  float x = start;
  // Moves a hundredth of the remaining way for each sample: from 0.3 the first value is 0.3 + 0.01
  // x 0.7 = 0.307. The start itself is not in the row.
  for (float& v : g) v = x = x + 0.01F * (1.0F - x);
  return g;
}

// Compares bit patterns because the kernels promise identical output, down to the sign of a zero.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](float x, float y) {
           return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y);
         });
}

// The loops work in steps of 8 samples. These lengths give no work, a remainder alone (1 and 7),
// exactly one step, many steps with a remainder of 7 (1023 = 127 x 8 + 7), and whole steps only.
constexpr std::size_t kLengths[] = {0, 1, 7, 8, 1023, 1024};

}  // namespace

// Against the partial's own formula in f64, over 10 s of 1024-frame blocks:
// every block restarts its f32 lanes from the f64 phasor, so the error stays
// that of one block and no block grows the amplitude.
TEST(Osc, OnePartialFollowsItsFormulaForTenSeconds) {
  // Runs from a very low to a high pitch, and from no decay at all to 6.9078, a fall to a
  // thousandth in one second.
  for (const double f : {27.5, 110.0, 1000.0, 4186.0, 12000.0}) {
    for (const double d1 : {0.0, 1.0, 6.9078}) {
      const double a = 0.8, phi = 1.1;
      pe::Osc o = pe::Osc::of(Partial{f, a, d1, 0.0, phi}, kRate, {});
      std::vector<float> block(1024);
      double worst = 0.0, first_peak = 0.0, last_peak = 0.0;
      // 480000 / 1024 rounds down to 468 blocks, just under ten seconds.
      const std::size_t blocks = static_cast<std::size_t>(10 * kRate) / 1024;
      for (std::size_t b = 0; b < blocks; ++b) {
        std::fill(block.begin(), block.end(), 0.0F);
        // The call moves o.z on by a block, so consecutive blocks join up. With the stereo flag
        // off the mix buffer is the sole output, and the other spans can stay empty.
        pe::run_osc(o, o.free_step, false, {block, {}, {}, {}}, block.size());
        for (std::size_t i = 0; i < block.size(); ++i) {
          const double t = static_cast<double>(b * 1024 + i) / kRate;
          const double want = a * std::exp(-d1 * t) * std::sin(orvane_core::kTwoPi * f * t + phi);
          worst = std::max(worst, std::abs(static_cast<double>(block[i]) - want));
          // 47 blocks are about one second, so the two peaks cover the first and the last second
          // of the run.
          if (b < 47) first_peak = std::max(first_peak, std::abs(static_cast<double>(block[i])));
          if (b + 47 >= blocks) last_peak = std::max(last_peak, std::abs(static_cast<double>(block[i])));
        }
      }
      EXPECT_LT(worst, 1e-5 * a) << f << " Hz, d1 " << d1;
      // Without decay the amplitude has to hold. A rounding error that grew from block to block
      // would show here as a drift of the peak or of the phasor's length.
      if (d1 == 0.0) {
        EXPECT_NEAR(last_peak, first_peak, 1e-5 * a) << f << " Hz";
        EXPECT_NEAR(std::sqrt(o.z.norm()), a, 1e-9) << f << " Hz";
      }
    }
  }
}

TEST(Osc, ShortBlocksUseTheUnrotatedLanes) {
  pe::Osc o = test_osc(3000.0, 2.0);
  // Seven samples do not fill one step of eight, so the lanes are used as they were set up,
  // without a turn by w^8.
  const auto p = o.cache.powers(o.free_step, 7);
  std::vector<float> out(7, 0.0F);
  // `add_osc` returns the advanced phasor and leaves o.z alone, which is why the loop below can
  // start from o.z again.
  const pe::C64 back = pe::add_osc(o.z, o.free_step, p.pow8, p.pown, out, 7);
  pe::C64 x = o.z;
  for (std::size_t i = 0; i < 7; ++i) {
    // Equality is exact: a lane is the f64 product rounded once to float. The returned phasor gets
    // a small tolerance because it comes from one multiplication by w^7 rather than seven by w.
    EXPECT_EQ(out[i], static_cast<float>(x.im)) << i;
    x = x * o.free_step;
  }
  EXPECT_NEAR(back.re, x.re, 1e-15);
  EXPECT_NEAR(back.im, x.im, 1e-15);

  // n = 0 adds nothing and keeps z.
  std::vector<float> none = noise_buffer(4, 1), before = none;
  const auto p0 = o.cache.powers(o.free_step, 0);
  // The returned phasor must equal z exactly, so w^0 has to be exactly 1 and not merely close.
  EXPECT_EQ(pe::add_osc(o.z, o.free_step, p0.pow8, p0.pown, none, 0), o.z);
  EXPECT_EQ(pe::add_osc_stereo(o.z, o.free_step, p0.pow8, p0.pown, {}, none, none, 0), o.z);
  EXPECT_TRUE(same_bits(none, before));
}

TEST(Osc, PowersOfTheStepMatchThePolarForm) {
  pe::Osc o = test_osc(440.0, 1.5);
  const double r = std::exp(-1.5 / kRate), w = orvane_core::kTwoPi * 440.0 / kRate;
  // 999983 is far longer than a block and has many bits set, so it takes a long chain of squarings
  // and products. The tolerance for w^n is therefore wider than the one for w^8.
  for (const std::uint64_t n : {0ULL, 1ULL, 8ULL, 1000ULL, 1024ULL, 999983ULL}) {
    const auto p = o.cache.powers(o.free_step, n);
    const double mag = std::pow(r, static_cast<double>(n)), ang = w * static_cast<double>(n);
    EXPECT_NEAR(p.pown.re, mag * std::cos(ang), 1e-11) << n;
    EXPECT_NEAR(p.pown.im, mag * std::sin(ang), 1e-11) << n;
    EXPECT_NEAR(p.pow8.re, std::pow(r, 8) * std::cos(8 * w), 1e-14);
    EXPECT_NEAR(p.pow8.im, std::pow(r, 8) * std::sin(8 * w), 1e-14);
  }
  // A new step replaces both powers.
  const auto damped = o.cache.powers(o.damped_step, 1024);
  // The cache was last filled for the free step. Keeping either power now would ring the string
  // with the wrong decay.
  EXPECT_EQ(damped.pown, pe::power(o.damped_step, 1024));
}

// Blocks split at many points, with steps changing now and then between
// them (also just before a whole block): whatever the cache keeps, every
// call must leave w^n of power() and w^8 of three squarings, to the bit,
// alone and in groups on both paths.
TEST(Osc, CachedPowersAreTheFreshOnesOverSplitBlocks) {
  const auto bits_of = [](pe::C64 c) {
    return std::pair{std::bit_cast<std::uint64_t>(c.re), std::bit_cast<std::uint64_t>(c.im)};
  };
  const auto eighth = [](pe::C64 w) {
    // Three squarings in this fixed order. Eight multiplications in a row would round differently
    // and could not be compared to the bit.
    const pe::C64 w2 = w * w, w4 = w2 * w2;
    return w4 * w4;
  };
  std::vector<std::uint64_t> lengths;
  for (const std::uint64_t a : {1ULL, 2ULL, 7ULL, 8ULL, 9ULL, 100ULL, 511ULL, 512ULL, 513ULL, 1000ULL, 1023ULL}) {
    // A split at `a` gives two parts that add up to one block, followed by two whole blocks. The
    // second whole block repeats the length before it, so a cached w^n can be used again unless
    // the step has changed.
    lengths.insert(lengths.end(), {a, orvane_core::kBlock - a, orvane_core::kBlock, orvane_core::kBlock});
  }
  // Ends with an empty call, a short one and a very long one between whole blocks, to see that
  // none of them spoils what is kept for the whole block.
  lengths.insert(lengths.end(), {0ULL, orvane_core::kBlock, 3ULL, 999983ULL, orvane_core::kBlock});
  std::vector<const pe::LaneKernels*> paths{&pe::scalar_kernels()};
  // The AVX2 path joins only where the processor has it; the scalar path is tested everywhere.
  if (orvane_core::has_avx2()) paths.push_back(&pe::avx2_kernels());
  const double freqs[pe::kGroup] = {27.5, 440.0, 4186.0, 11000.0};
  for (const pe::LaneKernels* k : paths) {
    pe::Osc alone = test_osc(440.0, 2.0);
    pe::Osc group[pe::kGroup];
    for (std::size_t j = 0; j < pe::kGroup; ++j) group[j] = test_osc(freqs[j], 2.0);
    // The oscillators are not reset between counts, so a larger group starts with caches that a
    // smaller one, or none, has left behind.
    for (std::size_t count = 1; count <= pe::kGroup; ++count) {
      for (std::size_t i = 0; i < lengths.size(); ++i) {
        const std::uint64_t n = lengths[i];
        // Oscillator j swaps between its free and damped step every 3 + j calls.
        const auto step_of = [&](const pe::Osc& o, std::size_t j) {
          // Oscillator 0 is free for calls 0 to 2 and damped for 3 to 5, while oscillator 1
          // changes after four calls. A group therefore mixes members whose step has just changed
          // with members whose cache still holds.
          return (i / (3 + j)) % 2 == 0 ? o.free_step : o.damped_step;
        };
        const pe::C64 w = step_of(alone, 0);
        const auto p = alone.cache.powers(w, n);
        EXPECT_EQ(bits_of(p.pown), bits_of(pe::power(w, n))) << i;
        EXPECT_EQ(bits_of(p.pow8), bits_of(eighth(w))) << i;
        pe::Osc* oscs[pe::kGroup];
        pe::C64 steps[pe::kGroup];
        for (std::size_t j = 0; j < count; ++j) {
          oscs[j] = &group[j];
          steps[j] = step_of(group[j], j);
        }
        // The group version leaves its results in the oscillators' own caches, so they are read
        // from there and not from a return value.
        pe::group_powers(std::span<pe::Osc* const>(oscs, count), std::span<const pe::C64>(steps, count), n, *k);
        for (std::size_t j = 0; j < count; ++j) {
          EXPECT_EQ(bits_of(group[j].cache.pown), bits_of(pe::power(steps[j], n))) << count << " " << i << " " << j;
          EXPECT_EQ(bits_of(group[j].cache.pow8), bits_of(eighth(steps[j]))) << count << " " << i << " " << j;
          // The scalar cache of an oscillator the group filled agrees too.
          pe::Osc copy = group[j];
          // Asks on a copy, because the call may refill the cache and would then change what the
          // next group call finds.
          EXPECT_EQ(bits_of(copy.cache.powers(steps[j], orvane_core::kBlock).pown),
                    bits_of(pe::power(steps[j], orvane_core::kBlock)));
        }
      }
    }
  }
}

TEST(Osc, DamperDepthChoosesTheStep) {
  pe::Osc o = test_osc(200.0, 1.0);
  EXPECT_EQ(o.step_at(0.0), o.free_step);
  // Depths at or below 0 count as no damper.
  EXPECT_EQ(o.step_at(-1.0), o.free_step);
  EXPECT_EQ(o.step_at(1.0), o.damped_step);
  // The damper adds 3.0 to the decay of 1.0, so half depth gives 1.0 + 1.5 = 2.5. Averaging the
  // two steps themselves would give a slightly different length.
  const pe::C64 half = o.step_at(0.5);
  // Half way in the exponent: |w| = e^(-(d1 + d2/2)/rate).
  EXPECT_NEAR(std::sqrt(half.norm()), std::exp(-(1.0 + 1.5) / kRate), 1e-15);
  // The angle must not change with the depth, or a half-pressed pedal would detune the string.
  EXPECT_NEAR(std::atan2(half.im, half.re), orvane_core::kTwoPi * 200.0 / kRate, 1e-15);
}

// The scalar twins are the reference; every AVX2 loop must give their bits.
class Twins : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no AVX2 loop is executed on a processor
    // without it. Binding the references below merely names the two kernel tables.
    if (!orvane_core::has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  }
  const pe::LaneKernels& s = pe::scalar_kernels();
  const pe::LaneKernels& v = pe::avx2_kernels();
};

TEST_F(Twins, SingleMonoStereoAndLanding) {
  const pe::Gains g{1.1F, 0.6F, -0.7F};
  for (const std::size_t n : kLengths) {
    pe::Osc o = test_osc(1234.5, 3.0, 0.9, 2.0, g);
    const auto p = o.cache.powers(o.free_step, n);
    const std::vector<float> row = gain_row(n, 0.3F);
    auto run = [&](const pe::LaneKernels& k, int what, std::vector<float>& l, std::vector<float>& r) {
      // Three samples more than n, and `same_bits` looks at them too: a vector loop that wrote a
      // full step past the end would differ from the scalar one. Each call refills both buffers,
      // so no kind sees the output of another.
      l = noise_buffer(n + 3, 7);
      r = noise_buffer(n + 3, 8);
      switch (what) {
        case 0:
          return pe::add_osc(o.z, o.free_step, p.pow8, p.pown, l, n, k);
        case 1:
          return pe::add_osc_stereo(o.z, o.free_step, p.pow8, p.pown, g, l, r, n, k);
        case 2:
          // The flag after the powers selects stereo, so kinds 2 and 3 are the mono and the stereo
          // landing, both following the gain row.
          return pe::add_osc_land(o.z, o.free_step, p.pow8, p.pown, false, g, row, l, r, n, k);
        default:
          return pe::add_osc_land(o.z, o.free_step, p.pow8, p.pown, true, g, row, l, r, n, k);
      }
    };
    for (int what = 0; what < 4; ++what) {
      std::vector<float> sl, sr, vl, vr;
      const pe::C64 zs = run(s, what, sl, sr), zv = run(v, what, vl, vr);
      EXPECT_TRUE(same_bits(sl, vl)) << "kind " << what << ", n " << n;
      EXPECT_TRUE(same_bits(sr, vr)) << "kind " << what << ", n " << n;
      // The phasors are compared as well, since the next block starts from them.
      EXPECT_EQ(zs, zv);
    }
  }
}

TEST_F(Twins, PairsWithAndWithoutGainRows) {
  for (const std::size_t n : kLengths) {
    pe::Osc a = test_osc(523.25, 1.0, 0.5, 0.1, {0.9F, 1.0F, 0.3F});
    pe::Osc b = test_osc(7040.0, 9.0, 0.2, 2.9, {1.3F, -0.4F, 0.2F});
    // One side is free and the other damped, so swapping the steps or powers of the two sides
    // would show.
    const auto pa = a.cache.powers(a.free_step, n), pb = b.cache.powers(b.damped_step, n);
    const std::vector<float> ga = gain_row(n, 0.2F), gb = gain_row(n, 1.7F);
    for (const bool stereo : {false, true}) {
      // Bit 0 of `rows` gives side a a gain row and bit 1 gives side b one. Value 2, for example,
      // lands b alone, and an empty span means a steady gain.
      for (int rows = 0; rows < 4; ++rows) {
        const pe::PairOsc sa{a.z,     a.free_step, pa.pow8,
                             pa.pown, a.gains(),   (rows & 1) ? std::span<const float>(ga) : std::span<const float>()};
        const pe::PairOsc sb{b.z,       b.damped_step,
                             pb.pow8,   pb.pown,
                             b.gains(), (rows & 2) ? std::span<const float>(gb) : std::span<const float>()};
        auto run = [&](const pe::LaneKernels& k, std::vector<float>& l, std::vector<float>& r) {
          l = noise_buffer(n, 11);
          r = noise_buffer(n, 12);
          return pe::add_osc_pair(sa, sb, stereo, l, r, n, k);
        };
        std::vector<float> sl, sr, vl, vr;
        const auto zs = run(s, sl, sr), zv = run(v, vl, vr);
        const std::string what =
            std::string(stereo ? "stereo" : "mono") + " rows " + std::to_string(rows) + ", n " + std::to_string(n);
        EXPECT_TRUE(same_bits(sl, vl)) << what;
        EXPECT_TRUE(same_bits(sr, vr)) << what;
        EXPECT_EQ(zs.first, zv.first);
        EXPECT_EQ(zs.second, zv.second);

        // And a pair adds what a and then b alone would add.
        std::vector<float> l1 = noise_buffer(n, 11), r1 = noise_buffer(n, 12);
        // The order a, then b is part of the contract. Float addition is not associative, so
        // adding b first, or a + b in one go, could change the last bit.
        for (const pe::PairOsc* x : {&sa, &sb}) {
          if (!x->gain.empty())
            (void)pe::add_osc_land(x->z, x->w, x->w8, x->wn, stereo, x->gains, x->gain, l1, r1, n, s);
          else if (stereo)
            (void)pe::add_osc_stereo(x->z, x->w, x->w8, x->wn, x->gains, l1, r1, n, s);
          else
            (void)pe::add_osc(x->z, x->w, x->w8, x->wn, l1, n, s);
        }
        EXPECT_TRUE(same_bits(sl, l1)) << what;
        EXPECT_TRUE(same_bits(sr, r1)) << what;
      }
    }
  }
}

// One oscillator up to two loops' worth in one group call (eight stereo,
// twelve mono, which one call starts together and splits between its
// loops), some with gain rows: the same bits on both paths, and what each
// alone would add in turn.
TEST_F(Twins, GroupsOfOneToTwoLoopsWorthAddWhatEachAloneWould) {
  const pe::Gains gains[] = {{0.9F, 1.0F, 0.3F},  {1.3F, -0.4F, 0.2F}, {0.2F, 1.2F, -0.6F}, {1.0F, 1.0F, 0.0F},
                             {0.5F, 0.7F, -0.1F}, {1.1F, 0.0F, 0.4F},  {0.3F, -1.0F, 0.9F}, {0.8F, 0.6F, 0.5F},
                             {0.4F, 0.2F, 0.1F},  {1.2F, 0.9F, -0.3F}, {0.7F, -0.2F, 0.6F}, {0.6F, 1.4F, 0.2F}};
  const double freqs[] = {523.25, 7040.0, 61.7, 2093.0, 110.0, 13000.0, 329.63, 987.77, 41.2, 4400.0, 1661.2, 18000.0};
  // The tables are indexed up to kMonoGroupPair, so they have to grow together with that constant.
  // The second half makes them long enough for stereo groups too.
  static_assert(std::size(freqs) == pe::kMonoGroupPair && pe::kMonoGroupPair >= pe::kGroupPair);
  for (const std::size_t n : kLengths) {
    std::vector<pe::Osc> oscs;
    std::vector<std::vector<float>> rows;
    for (std::size_t j = 0; j < pe::kMonoGroupPair; ++j) {
      // Decay, phase and gains differ for each member, so a value that lands in the wrong slot of
      // a group changes the sum.
      oscs.push_back(
          test_osc(freqs[j], 1.0 + 3.0 * static_cast<double>(j), 0.5, 0.7 * static_cast<double>(j), gains[j]));
      rows.push_back(gain_row(n, 0.2F + 0.5F * static_cast<float>(j)));
    }
    for (const bool stereo : {false, true}) {
      // The largest group depends on the mode: mono takes more oscillators at once than stereo.
      for (std::size_t count = 1; count <= pe::group_most(!stereo); ++count) {
        for (const bool with_rows : {false, true}) {
          std::vector<pe::PairOsc> sides;
          for (std::size_t j = 0; j < count; ++j) {
            // A reference, because `powers` updates the cache of the oscillator. The side copies
            // the two powers as values.
            pe::Osc& o = oscs[j];
            const pe::C64 w = j % 2 == 0 ? o.free_step : o.damped_step;
            const auto p = o.cache.powers(w, n);
            // Rows on every other side, so groups mix both kinds.
            const bool row = with_rows && j % 2 == 1;
            sides.push_back(
                {o.z, w, p.pow8, p.pown, o.gains(), row ? std::span<const float>(rows[j]) : std::span<const float>()});
          }
          auto run = [&](const pe::LaneKernels& k, std::vector<float>& l, std::vector<float>& r,
                         std::vector<pe::C64>& z) {
            l = noise_buffer(n, 21);
            r = noise_buffer(n, 22);
            // Makes room for one returned phasor per member before the call writes them.
            z.assign(count, {});
            pe::add_osc_group(sides, stereo, l, r, n, z, k);
          };
          std::vector<float> sl, sr, vl, vr;
          std::vector<pe::C64> zs, zv;
          run(s, sl, sr, zs);
          run(v, vl, vr, zv);
          const std::string what = std::string(stereo ? "stereo" : "mono") + ", " + std::to_string(count) +
                                   (with_rows ? " with rows" : "") + ", n " + std::to_string(n);
          EXPECT_TRUE(same_bits(sl, vl)) << what;
          EXPECT_TRUE(same_bits(sr, vr)) << what;
          EXPECT_EQ(zs, zv) << what;

          std::vector<float> l1 = noise_buffer(n, 21), r1 = noise_buffer(n, 22);
          // Members are added in group order, for the same rounding reason as with a pair, and
          // each returned phasor must match the group's at the same index.
          for (std::size_t j = 0; j < count; ++j) {
            const pe::PairOsc& x = sides[j];
            pe::C64 z;
            if (!x.gain.empty())
              z = pe::add_osc_land(x.z, x.w, x.w8, x.wn, stereo, x.gains, x.gain, l1, r1, n, s);
            else if (stereo)
              z = pe::add_osc_stereo(x.z, x.w, x.w8, x.wn, x.gains, l1, r1, n, s);
            else
              z = pe::add_osc(x.z, x.w, x.w8, x.wn, l1, n, s);
            EXPECT_EQ(z, zs[j]) << what;
          }
          EXPECT_TRUE(same_bits(sl, l1)) << what;
          EXPECT_TRUE(same_bits(sr, r1)) << what;
        }
      }
    }
  }
}

// The f64 set-up of a group: lanes and powers of one to four steps, the same
// bits on both paths and the same as one oscillator's own.
TEST_F(Twins, GroupSetUpMatchesOneOscillatorsOwn) {
  // Mixes signs, very small values and points on an axis, so a swapped sign or a swapped real and
  // imaginary part can't go unnoticed.
  const pe::C64 z[] = {{0.3, -0.2},  {-0.7, 0.1},   {1e-3, 2e-3}, {0.5, 0.5},
                       {-0.1, -0.9}, {2e-4, -3e-4}, {0.6, 0.0},   {0.0, -0.25}};
  std::vector<pe::C64> w;
  for (const double f : {27.5, 440.0, 4186.0, 11000.0, 55.0, 880.0, 3000.0, 17000.0})
    w.push_back(test_osc(f, 2.0).damped_step);
  // The set-up takes up to two groups at once, the powers one.
  for (std::size_t count = 1; count <= pe::kGroupPair; ++count) {
    pe::Lanes ls[pe::kGroupPair], lv[pe::kGroupPair];
    s.start_group(z, w.data(), count, ls);
    v.start_group(z, w.data(), count, lv);
    // Every n from 0 to 17 (the low bits that the eighth power's squarings
    // serve), and longer ones.
    std::vector<std::uint64_t> lengths;
    for (std::uint64_t n = 0; n <= 17; ++n) lengths.push_back(n);
    for (const std::uint64_t n : {300ULL, 1023ULL, 1024ULL, 999983ULL}) lengths.push_back(n);
    // Above kGroup the length list is empty: the lanes further down are still checked, but
    // `powers_group` is not called with more steps than its arrays hold.
    for (const std::uint64_t n : count <= pe::kGroup ? lengths : std::vector<std::uint64_t>{}) {
      pe::C64 p8s[pe::kGroup], pns[pe::kGroup], p8v[pe::kGroup], pnv[pe::kGroup];
      s.powers_group(w.data(), n, count, p8s, pns);
      v.powers_group(w.data(), n, count, p8v, pnv);
      for (std::size_t o = 0; o < count; ++o) {
        // A new cache for each length, so its answer is computed afresh and owes nothing to the
        // length before.
        pe::StepCache alone;
        const auto p = alone.powers(w[o], n);
        // The plain square-and-multiply of the step alone, bit for bit.
        const pe::C64 plain = pe::power(w[o], n);
        const auto bits_of = [](pe::C64 c) {
          return std::pair{std::bit_cast<std::uint64_t>(c.re), std::bit_cast<std::uint64_t>(c.im)};
        };
        EXPECT_EQ(bits_of(p.pown), bits_of(plain)) << n;
        EXPECT_EQ(bits_of(pns[o]), bits_of(plain)) << n;
        EXPECT_EQ(bits_of(pnv[o]), bits_of(plain)) << n;
        EXPECT_EQ(p8s[o], p.pow8) << count << " " << o;
        EXPECT_EQ(pns[o], p.pown) << count << " " << o << " n " << n;
        EXPECT_EQ(p8v[o], p.pow8) << count << " " << o;
        EXPECT_EQ(pnv[o], p.pown) << count << " " << o << " n " << n;
      }
    }
    for (std::size_t o = 0; o < count; ++o) {
      pe::C64 x = z[o];
      for (std::size_t j = 0; j < pe::kLanes; ++j) {
        // Lane j starts at z x w^j: lane 0 is z itself, lane 1 is z x w, and so on. The product is
        // built in f64 and narrowed last, so the error does not add up from lane to lane in float.
        EXPECT_EQ(ls[o].re[j], static_cast<float>(x.re));
        EXPECT_EQ(ls[o].im[j], static_cast<float>(x.im));
        EXPECT_EQ(lv[o].re[j], ls[o].re[j]) << count << " " << o << " " << j;
        EXPECT_EQ(lv[o].im[j], ls[o].im[j]) << count << " " << o << " " << j;
        x = x * w[o];
      }
    }
  }
}

TEST_F(Twins, LandingGainRamps) {
  for (std::size_t count = 1; count <= 8; ++count) {
    for (const std::size_t n : kLengths) {
      float gs[8], gv[8], targets[8];
      for (std::size_t j = 0; j < 8; ++j) {
        gs[j] = gv[j] = 0.1F + 0.2F * static_cast<float>(j);
        // Ramp 0 climbs from 0.1 to 0.9, and from ramp 3 on they fall (0.7 to 0.6), so both
        // directions are covered in one call.
        targets[j] = 0.9F - 0.1F * static_cast<float>(j);
      }
      // Rows of n, with one guard value after the last row written.
      std::vector<float> bs((8 * n) + 1, -7.0F), bv = bs;
      float* rs[8];
      float* rv[8];
      for (std::size_t j = 0; j < 8; ++j) {
        // Rows lie end to end, so a write past one row lands in the next row or in the guard.
        rs[j] = bs.data() + j * n;
        rv[j] = bv.data() + j * n;
      }
      s.land_gains(gs, targets, 0.0123F, rs, count, n);
      v.land_gains(gv, targets, 0.0123F, rv, count, n);
      EXPECT_TRUE(same_bits(bs, bv)) << count << " ramps, n " << n;
      // Looks at all eight gains, not just the first `count`, so a change to a ramp that was not
      // asked for shows unless both paths make it.
      for (std::size_t j = 0; j < 8; ++j) EXPECT_EQ(gs[j], gv[j]);
      for (std::size_t i = count * n; i < bs.size(); ++i) ASSERT_EQ(bs[i], -7.0F) << "row beyond the ramps written";
      // Each row is the ramp itself.
      for (std::size_t j = 0; j < count && n > 0; ++j) {
        float g = 0.1F + 0.2F * static_cast<float>(j);
        // The gain moves before it is stored: ramp 0 begins with 0.1 + 0.0123 x 0.8 = 0.10984. The
        // last stored value is also the gain handed back, so the next block goes on from there
        // without a jump.
        for (std::size_t i = 0; i < n; ++i) g = g + 0.0123F * (targets[j] - g);
        EXPECT_EQ(rs[j][n - 1], g);
        EXPECT_EQ(gs[j], g);
      }
    }
  }
}

// Hard-panned oscillators go unscaled into their own buffer.
TEST(RunOsc, HardPannedAndGeneralRouting) {
  constexpr std::size_t n = 300;
  struct Case {
    pe::Gains g;
    int into;  // 0 mix (left and right), 1 hard left, 2 hard right
  };
  for (const Case c :
       {Case{{1.4142135F, 0.0F, 0.0F}, 1}, Case{{0.0F, 1.4142135F, 0.0F}, 2}, Case{{1.0F, 0.8F, 0.6F}, 0}}) {
    pe::Osc o = test_osc(880.0, 2.0, 0.6, 0.3, c.g);
    // Kept because `run_osc` advances the phasor, and the reference sums need the old one.
    const pe::C64 z0 = o.z;
    std::vector<float> ml(n), mr(n), hl(n), hr(n), plain(n);
    const auto p = o.cache.powers(o.free_step, n);
    (void)pe::add_osc(z0, o.free_step, p.pow8, p.pown, plain, n);
    pe::run_osc(o, o.free_step, true, {ml, mr, hl, hr}, n);
    const std::vector<float> zero(n);
    // The hard buffers receive the plain samples without the factor of 1.4142135; the mix stays
    // untouched in that case.
    EXPECT_TRUE(same_bits(hl, c.into == 1 ? plain : zero));
    EXPECT_TRUE(same_bits(hr, c.into == 2 ? plain : zero));
    if (c.into != 0) {
      EXPECT_TRUE(same_bits(ml, zero));
      EXPECT_TRUE(same_bits(mr, zero));
    } else {
      std::vector<float> l(n), r(n);
      (void)pe::add_osc_stereo(z0, o.free_step, p.pow8, p.pown, c.g, l, r, n);
      EXPECT_TRUE(same_bits(ml, l));
      EXPECT_TRUE(same_bits(mr, r));
    }
    // Whichever buffer was used, the phasor moves on by w^n exactly once.
    EXPECT_EQ(o.z, z0 * p.pown);
  }
}

TEST(AddLess, SendsTheMonoShareAndKeepsThePhasor) {
  constexpr std::size_t n = 500;
  // (1, 1, 0) at less 0.5: exactly half of the plain samples.
  {
    pe::Osc o = test_osc(660.0, 1.0, 0.5, 0.2, {1.0F, 1.0F, 0.0F});
    // The mono share of (1, 1, 0) is (1 + 1) / 2 = 1, so the factor is 0.5 alone. Halving a float
    // is exact here, which allows the comparison without a tolerance.
    o.less = 0.5F;
    const pe::C64 z0 = o.z;
    std::vector<float> send(n), plain(n);
    pe::add_less(o, o.free_step, true, send, n);
    const auto p = o.cache.powers(o.free_step, n);
    (void)pe::add_osc(z0, o.free_step, p.pow8, p.pown, plain, n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(send[i], 0.5F * plain[i]) << i;
    // Unlike `run_osc`, this leaves the phasor in place, so the send and the main output of one
    // block can start from the same z.
    EXPECT_EQ(o.z, z0);
  }
  // Against the f64 formula: less x Im(z k w^i), k by pan class.
  struct Case {
    pe::Gains g;
    bool stereo;
    double re, im;  // the complex gain before `less`
  };
  // In stereo the gain is the mean of the channels: (1.2 + 0.5) / 2 = 0.85 in phase and 0.6 / 2 =
  // 0.3 in quadrature. Hard-panned gains give half of 1.4142135 on either side. With stereo off
  // the gains do not count and the factor is 1.
  const Case cases[] = {
      {{1.2F, 0.5F, 0.6F}, true, (0.5 + 1.2) / 2, 0.3},
      {{1.4142135F, 0.0F, 0.0F}, true, 0.70710677, 0.0},
      {{0.0F, 1.4142135F, 0.0F}, true, 0.70710677, 0.0},
      {{1.2F, 0.5F, 0.6F}, false, 1.0, 0.0},
  };
  for (const Case& c : cases) {
    pe::Osc o = test_osc(660.0, 1.0, 0.5, 0.2, c.g);
    o.less = 0.3F;
    std::vector<float> send(n);
    pe::add_less(o, o.free_step, c.stereo, send, n);
    // The imaginary part of the factor brings in the cosine side of the oscillator: Im(z k) is re
    // x Im z + im x Re z.
    pe::C64 x = o.z * pe::C64{c.re * 0.3F, c.im * 0.3F};
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_NEAR(send[i], x.im, 2e-6) << i;
      x = x * o.free_step;
    }
  }
}
