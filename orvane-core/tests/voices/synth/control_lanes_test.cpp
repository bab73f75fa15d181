// The lane forms of the voices' control arithmetic: the AVX2 forms give the
// scalar forms' bits, the exponential and cosine stay within two float ulps
// of the library's, and the glide lanes are `glide_to` lane by lane.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

#include "base/cpu.hpp"
#include "base/rng.hpp"
#include "voices/synth/control_lanes.hpp"
#include "voices/synth/excite.hpp"
#include "voices/synth/resonators.hpp"

namespace vc = orvane_core::voices;

namespace {

// Distance in representable floats (same sign assumed away by the ordering).
std::int64_t ulps(float a, float b) {
  // Turns a float's bits into an integer that rises with its value. Negative floats read as
  // negative integers that run the wrong way, so they are reflected: −0 becomes 0, the same as +0,
  // and the smallest negative subnormal becomes −1.
  auto key = [](float x) {
    const auto i = static_cast<std::int64_t>(std::bit_cast<std::int32_t>(x));
    return i < 0 ? std::int64_t{INT32_MIN} - i : i;
  };
  // Done in 64 bits, since the keys of two floats of opposite sign can lie further apart than 32
  // bits hold. A NaN gets a key as well, but a meaningless one, so callers deal with NaN first.
  const std::int64_t d = key(a) - key(b);
  return d < 0 ? -d : d;
}

using LaneFn = void (*)(const float*, float*);

// Every argument in `xs` through a lane form, eight at a time.
std::vector<float> run(LaneFn fn, const std::vector<float>& xs) {
  std::vector<float> out(xs.size());
  float in[vc::kMathLanes], res[vc::kMathLanes];
  for (std::size_t i = 0; i < xs.size(); i += vc::kMathLanes) {
    // The lane forms take full batches, so the last one is filled up with zeros. The 18 values of
    // `specials` make two batches of eight and one of two values and six zeros.
    for (std::size_t l = 0; l < vc::kMathLanes; ++l) in[l] = i + l < xs.size() ? xs[i + l] : 0.0f;
    fn(in, res);
    // Copies back just the results that belong to an argument; those of the padding are dropped.
    for (std::size_t l = 0; l < vc::kMathLanes && i + l < xs.size(); ++l) out[i + l] = res[l];
  }
  return out;
}

// Gives n + 1 points with both ends included: −2 to 0 in 4 steps is −2, −1.5, −1, −0.5, 0. `n`
// must be above 0, as it is the divisor.
std::vector<float> grid(float lo, float hi, std::size_t n) {
  std::vector<float> xs;
  for (std::size_t i = 0; i <= n; ++i) xs.push_back(lo + (hi - lo) * static_cast<float>(i) / static_cast<float>(n));
  return xs;
}

// Signed zeros, infinities and NaN, then values around the ends of the ranges. For the
// exponential, 87 still gives a finite float, 100 overflows to infinity and −100 gives a
// subnormal.
std::vector<float> specials() {
  const float inf = std::numeric_limits<float>::infinity();
  return {0.0f,
          -0.0f,
          inf,
          -inf,
          std::numeric_limits<float>::quiet_NaN(),
          86.9f,
          -86.9f,
          87.0f,
          -87.0f,
          100.0f,
          -100.0f,
          8192.0f,
          8193.0f,
          -9000.5f,
          1e-30f,
          std::numbers::pi_v<float> / 2,
          std::numbers::pi_v<float>,
          1e30f};
}

}  // namespace

TEST(ControlLanes, ExpIsWithinTwoUlpsOfTheLibrary) {
  // Resonator radii (e^(-pi B/R)) and the whole normal range.
  std::vector<float> xs = grid(-2.0f, 0.0f, 200000);
  // e^−86.9 is still a normal float (about 1.8e−38) and e^86.9 still finite, so this grid stays
  // clear of overflow and subnormals; `specials` goes beyond.
  for (float x : grid(-86.9f, 86.9f, 200000)) xs.push_back(x);
  const std::vector<float> got = run(vc::exp_lanes_scalar, xs);
  std::int64_t worst = 0;
  // Keeps the largest distance and checks it once after the loop, so that a bad polynomial gives
  // one failure with its size, not thousands of them.
  for (std::size_t i = 0; i < xs.size(); ++i) worst = std::max(worst, ulps(got[i], std::exp(xs[i])));
  EXPECT_LE(worst, 2);
  const std::vector<float> sp = specials();
  const std::vector<float> sg = run(vc::exp_lanes_scalar, sp);
  for (std::size_t i = 0; i < sp.size(); ++i) {
    const float want = std::exp(sp[i]);
    // NaN has to be matched by kind, as a distance to it means nothing. Infinity can go through
    // `ulps`: the largest finite float is one step away from it.
    if (std::isnan(want))
      EXPECT_TRUE(std::isnan(sg[i])) << sp[i];
    else
      EXPECT_LE(ulps(sg[i], want), 2) << sp[i];
  }
}

TEST(ControlLanes, CosIsWithinTwoUlpsOfTheLibrary) {
  // Resonator angles (0 to pi), either sign, and far ones.
  std::vector<float> xs = grid(0.0f, std::numbers::pi_v<float>, 400000);
  for (float x : grid(-100.0f, 100.0f, 200000)) xs.push_back(x);
  // Some 1300 turns away from 0. Neighbouring floats are about 0.0005 apart here, so the argument
  // itself is coarse and an error in taking off the turns shows up clearly.
  for (float x : grid(8000.0f, 8192.0f, 20000)) xs.push_back(x);
  const std::vector<float> got = run(vc::cos_lanes_scalar, xs);
  // Ulps near a zero of the cosine mean little: there the error is held to
  // two ulps of 2^-24 absolute, the library's own ulp at 1.
  std::int64_t worst = 0;
  double worst_abs = 0.0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const float want = std::cos(xs[i]);
    // The relative test leaves out results below 0.001 in size, where a tiny absolute error spans
    // many representable floats.
    if (std::fabs(want) >= 1e-3f) worst = std::max(worst, ulps(got[i], want));
    // Taken for every argument, the ones near a zero included, and computed in double so that the
    // subtraction adds no rounding of its own.
    worst_abs = std::max(worst_abs, std::fabs(static_cast<double>(got[i]) - want));
  }
  EXPECT_LE(worst, 2);
  // 2 × 2^−24, about 1.2e−7.
  EXPECT_LE(worst_abs, std::ldexp(2.0, -24));
  const std::vector<float> sp = specials();
  const std::vector<float> sg = run(vc::cos_lanes_scalar, sp);
  for (std::size_t i = 0; i < sp.size(); ++i) {
    const float want = std::cos(sp[i]);
    // The cosine of either infinity is NaN, as is that of NaN itself, so three of the special
    // values come this way.
    if (std::isnan(want))
      EXPECT_TRUE(std::isnan(sg[i])) << sp[i];
    else
      EXPECT_LE(std::fabs(sg[i] - want), std::ldexp(2.0f, -24)) << sp[i];
  }
}

TEST(ControlLanes, Avx2GivesTheScalarBits) {
  if (!orvane_core::has_avx2()) GTEST_SKIP() << "no AVX2";
  // A fixed seed: the arguments are the same on each run, and a failure can be repeated.
  orvane_core::SplitMix64 rng(7);
  std::vector<float> xs = specials();
  // From −120 to 120, which takes the exponential past overflow and into subnormals at the two
  // ends.
  for (int i = 0; i < 100000; ++i) xs.push_back(static_cast<float>((rng.uniform() * 2.0 - 1.0) * 120.0));
  // From −3.5 to 0.5, a denser set around the small negative arguments that resonator radii use.
  for (int i = 0; i < 100000; ++i) xs.push_back(static_cast<float>(rng.uniform() * 4.0 - 3.5));
  // Compares bits, not values: == would call −0 and +0 equal and would call two identical NaNs
  // different.
  const auto same_bits = [](const std::vector<float>& a, const std::vector<float>& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
      if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
    return true;
  };
  EXPECT_TRUE(same_bits(run(vc::exp_lanes_scalar, xs), run(vc::exp_lanes_avx2, xs)));
  EXPECT_TRUE(same_bits(run(vc::cos_lanes_scalar, xs), run(vc::cos_lanes_avx2, xs)));
}

TEST(ControlLanes, GlideLanesAreGlideToLaneByLane) {
  orvane_core::SplitMix64 rng(11);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int round = 0; round < 20000; ++round) {
    float v[vc::kGlideLanes], t[vc::kGlideLanes], c[vc::kGlideLanes];
    for (std::size_t i = 0; i < vc::kGlideLanes; ++i) {
      // Current values between 100 and 4100.
      v[i] = static_cast<float>(100.0 + rng.uniform() * 4000.0);
      // Splits the lanes into kinds at random, so one batch usually mixes them and a lane form has
      // to treat neighbours differently. Half get a ratio from 0.7 to 1.5, inside the series'
      // bounds; 0.3 and 2.5 lie outside; the settling ones are within 0.00001 of the value,
      // relative to it.
      const double kind = rng.uniform();
      // Near ratios (the series), far ones (the power), equal, settling
      // within the snap, and values not above 0.
      if (kind < 0.5)
        t[i] = v[i] * static_cast<float>(0.7 + rng.uniform() * 0.8);
      else if (kind < 0.65)
        t[i] = v[i] * static_cast<float>(rng.uniform() < 0.5 ? 0.3 : 2.5);
      else if (kind < 0.75)
        t[i] = v[i];
      else if (kind < 0.85)
        t[i] = v[i] * (1.0f + 2e-5f * static_cast<float>(rng.uniform() - 0.5));
      else if (kind < 0.9)
        t[i] = 0.0f;
      else if (kind < 0.95)
        v[i] = -1.0f;
      else
        t[i] = nan;
      c[i] = static_cast<float>(rng.uniform());
    }
    float want[vc::kGlideLanes];
    for (std::size_t i = 0; i < vc::kGlideLanes; ++i) {
      // `glide_to` changes its first argument, so the reference works on a copy and `v` stays as
      // the common start for the lane forms.
      want[i] = v[i];
      vc::glide_to(want[i], t[i], c[i]);
    }
    float got[vc::kGlideLanes];
    // The lane forms also work in place. The start is copied again before each form, otherwise the
    // second would glide on from the first one's result.
    std::copy(std::begin(v), std::end(v), got);
    vc::glide_lanes_scalar(got, t, c);
    for (std::size_t i = 0; i < vc::kGlideLanes; ++i)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i])) << i;
    // Leaves just the AVX2 half of the round out, so the scalar form is still tested on a machine
    // without it.
    if (!orvane_core::has_avx2()) continue;
    std::copy(std::begin(v), std::end(v), got);
    vc::glide_lanes_avx2(got, t, c);
    for (std::size_t i = 0; i < vc::kGlideLanes; ++i)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]))
          << i << " " << v[i] << " -> " << t[i] << " c " << c[i];
  }
}

TEST(ControlLanes, GlideLanesAtTheEdgesOfTheSeries) {
  // Ratios a few floats either side of the series' bounds (0.65, 1.54) and
  // of the lanes' own test on z = (t - v)/(t + v) (|z| = 0.212, ratios
  // 0.6502 and 1.5381), values whose sum passes the float range, and
  // subnormal ones: each lane must be `glide_to` exactly.
  std::vector<std::pair<float, float>> pairs;  // (v, t)
  const float max = std::numeric_limits<float>::max();
  const float tiny = std::numeric_limits<float>::denorm_min();
  // The same ratios at very different sizes, from 1e−30 to 3e37; even there the sum t + v stays
  // below the largest float. The overflowing sums follow separately.
  for (const float v : {1000.0f, 333.3f, 2.0f, 1e-30f, 3e37f}) {
    // The last two come from solving z = (t − v)/(t + v) for the ratio: t/v = (1 + z)/(1 − z),
    // with z = −0.212 and z = 0.212.
    for (const float ratio : {0.65f, 1.54f, (1.0f - 0.212f) / (1.0f + 0.212f), (1.0f + 0.212f) / (1.0f - 0.212f)}) {
      float t = v * ratio;
      // Goes six floats down, after which the next loop takes thirteen going up: six below the
      // bound, the bound as rounded, and six above. A test that uses < in one form and <= in the
      // other would differ here.
      for (int k = 0; k < 6; ++k) t = std::nextafter(t, 0.0f);
      for (int k = 0; k < 13; ++k, t = std::nextafter(t, max)) pairs.emplace_back(v, t);
    }
  }
  // In the first three pairs t + v overflows to infinity, and z would come out as 0, as if the
  // value had already arrived. The subnormal pairs have so few bits that a ratio is very coarse: 2
  // and 3 times the smallest float are neighbours.
  for (const auto& [v, t] : std::initializer_list<std::pair<float, float>>{{max, max * 0.9f},
                                                                           {max * 0.6f, max},
                                                                           {max, max * 0.5f},
                                                                           {max * 0.7f, max * 0.3f},
                                                                           {tiny, 2.0f * tiny},
                                                                           {3.0f * tiny, 2.0f * tiny},
                                                                           {7.0f * tiny, 9.0f * tiny},
                                                                           {1e-38f, 1.3e-38f}})
    pairs.emplace_back(v, t);
  for (std::size_t at = 0; at < pairs.size(); at += vc::kGlideLanes) {
    float v[vc::kGlideLanes], t[vc::kGlideLanes], c[vc::kGlideLanes], want[vc::kGlideLanes];
    for (std::size_t i = 0; i < vc::kGlideLanes; ++i) {
      // Beyond the end of the list the last pair is repeated, so the final batch is full and holds
      // no unset values.
      const auto& [pv, pt] = pairs[std::min(at + i, pairs.size() - 1)];
      v[i] = want[i] = pv;
      t[i] = pt;
      // A slow and a fast coefficient in alternate lanes, so a form that applied one lane's
      // coefficient to its neighbour would be caught.
      c[i] = i % 2 == 0 ? 0.05f : 0.6f;
      vc::glide_to(want[i], t[i], c[i]);
    }
    for (const auto fn : {vc::glide_lanes_scalar, vc::glide_lanes_avx2}) {
      // Skips the AVX2 form where the processor lacks it; calling it there would stop the program
      // with an illegal instruction.
      if (fn == vc::glide_lanes_avx2 && !orvane_core::has_avx2()) continue;
      float got[vc::kGlideLanes];
      std::copy(std::begin(v), std::end(v), got);
      fn(got, t, c);
      for (std::size_t i = 0; i < vc::kGlideLanes; ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]))
            << v[i] << " -> " << t[i] << " c " << c[i];
    }
  }
}

TEST(ControlLanes, FormantCoefsAvx2GivesTheScalarBits) {
  if (!orvane_core::has_avx2()) GTEST_SKIP() << "no AVX2";
  orvane_core::SplitMix64 rng(5);
  // Gathers what the calculation writes, the applied targets included: a form with the right
  // coefficients that failed to note what it had applied would go wrong on a later call.
  const auto bits = [](const vc::TractFilters& f) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < vc::kFormants; ++i) {
      for (float x : {f.formants[i].a, f.formants[i].b, f.formants[i].c, f.formant_radius[i], f.formant_cos[i],
                      f.applied_freq[i], f.applied_bw[i]})
        out.push_back(std::bit_cast<std::uint32_t>(x));
    }
    return out;
  };
  for (int round = 0; round < 5000; ++round) {
    vc::TractFilters f;
    for (std::size_t i = 0; i < vc::kFormants; ++i) {
      f.applied_freq[i] = static_cast<float>(200.0 + rng.uniform() * 5000.0);
      f.applied_bw[i] = static_cast<float>(40.0 + rng.uniform() * 400.0);
      // Marker values that do not come from any calculation. Where one form leaves a lane alone
      // and the other recomputes it, the markers survive in one copy and not in the other.
      f.formant_radius[i] = 0.5f;
      f.formant_cos[i] = 0.25f;
      f.formants[i] = vc::Reso{9.0f, 8.0f, 7.0f};
      // Some lanes move their frequency, some their bandwidth, some both,
      // now and then one far beyond the polynomials' range.
      const double u = rng.uniform();
      // `u` decides both moves: below 0.3 the frequency alone, from 0.3 to 0.4 both, from 0.4 to
      // 0.7 the bandwidth alone, and from 0.7 neither.
      f.formant_freq[i] = u < 0.4 ? f.applied_freq[i] * 1.01f : f.applied_freq[i];
      f.formant_bw[i] = u > 0.3 && u < 0.7 ? f.applied_bw[i] * 0.99f : f.applied_bw[i];
      // At 48 kHz this is an angle of roughly 131,000, far past the 8192 up to which the cosine
      // grid above runs.
      if (rng.uniform() < 0.02) f.formant_freq[i] = 1e9f;
    }
    // Rounds 0, 7, 14 and so on pass `first` as true, so that both settings meet the same mixture
    // of moved and unmoved lanes.
    const bool first = round % 7 == 0;
    // Both forms start from identical copies, so any difference afterwards comes from the forms.
    vc::TractFilters a = f, b = f;
    vc::formant_coefs_scalar(a, 48000.0f, first);
    vc::formant_coefs_avx2(b, 48000.0f, first);
    ASSERT_EQ(bits(a), bits(b)) << round;
  }
}

TEST(ControlLanes, StepLanesAreStepToLaneByLane) {
  orvane_core::SplitMix64 rng(3);
  for (int round = 0; round < 20000; ++round) {
    float v[vc::kMathLanes], t[vc::kMathLanes], c[vc::kMathLanes], eps[vc::kMathLanes], want[vc::kMathLanes];
    for (std::size_t i = 0; i < vc::kMathLanes; ++i) {
      v[i] = static_cast<float>(rng.uniform());
      // Three lanes in ten get a target within 0.00005 of the value, close enough for `eps` to
      // matter.
      t[i] = rng.uniform() < 0.3 ? v[i] + static_cast<float>((rng.uniform() - 0.5) * 1e-4)
                                 : static_cast<float>(rng.uniform());
      c[i] = static_cast<float>(rng.uniform());
      // The first two lanes have a wider `eps` than the rest. An offset of up to 0.00005 is always
      // inside 1e−4 but inside 1e−5 just one time in five, so both sides of the limit are met, and
      // a form using one `eps` for all lanes fails.
      eps[i] = i < 2 ? 1e-4f : 1e-5f;
      want[i] = v[i];
      vc::step_to(want[i], t[i], c[i], eps[i]);
    }
    float got[vc::kMathLanes];
    std::copy(std::begin(v), std::end(v), got);
    vc::step_lanes_scalar(got, t, c, eps);
    for (std::size_t i = 0; i < vc::kMathLanes; ++i)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]));
    if (!orvane_core::has_avx2()) continue;
    std::copy(std::begin(v), std::end(v), got);
    vc::step_lanes_avx2(got, t, c, eps);
    for (std::size_t i = 0; i < vc::kMathLanes; ++i)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]));
  }
}

TEST(ControlLanes, TractStepAvx2GivesTheScalarBits) {
  if (!orvane_core::has_avx2()) GTEST_SKIP() << "no AVX2";
  orvane_core::SplitMix64 rng(9);
  // Takes in the formants' current values and the gains as well as the coefficients, since a step
  // glides first and computes from the result: an error in the glide shows even where no
  // coefficient changed.
  const auto bits = [](const vc::TractFilters& f, const float* gains) {
    std::vector<std::uint32_t> out;
    const auto put = [&out](float x) { out.push_back(std::bit_cast<std::uint32_t>(x)); };
    for (std::size_t i = 0; i < vc::kFormants; ++i) {
      for (float x : {f.formants[i].a, f.formants[i].b, f.formants[i].c, f.formant_radius[i], f.formant_cos[i],
                      f.applied_freq[i], f.applied_bw[i], f.formant_freq[i], f.formant_bw[i]})
        put(x);
    }
    for (float x : {f.nasal_pole.a, f.nasal_pole.b, f.nasal_pole.c, f.nasal_zero_coef.a, f.nasal_zero_coef.b,
                    f.nasal_zero_coef.c, f.applied_nasal, f.applied_zero, gains[0], gains[1], gains[2]})
      put(x);
    return out;
  };
  // The lanes past the fifth formant stay as they were.
  const auto pads_zero = [](const vc::TractFilters& f) {
    // Three spare lanes after the five formants make up a full eight. They start at 0, and a form
    // that writes eight lanes at once must leave them so.
    for (const float* pad : {f.formant_freq_pad, f.formant_bw_pad, f.applied_freq_pad, f.applied_bw_pad,
                             f.formant_radius_pad, f.formant_cos_pad})
      if (pad[0] != 0.0f || pad[1] != 0.0f || pad[2] != 0.0f) return false;
    return f.formants_pad == 0.0f;
  };
  for (int round = 0; round < 20000; ++round) {
    // A singer's filters after a first call, then targets that mostly move a
    // little, now and then far (the library power), not at all, to a
    // frequency beyond the polynomials, or with a new nasal target.
    vc::TractFilters f;
    float tf[5], tb[5];
    for (std::size_t i = 0; i < vc::kFormants; ++i) {
      // Places the formants 900 Hz apart, the first between 300 and 800 Hz and the fifth between
      // 3900 and 4400 Hz.
      f.formant_freq[i] = static_cast<float>(300.0 + 900.0 * static_cast<double>(i) + rng.uniform() * 500.0);
      f.formant_bw[i] = static_cast<float>(50.0 + rng.uniform() * 300.0);
    }
    f.nasal_amount = rng.uniform() < 0.5 ? 0.0f : 0.3f;
    // In rounds 0, 5, 10 and so on the filters have not been set up, and the step under test is
    // the first to compute them.
    if (round % 5 != 0) vc::set_filters(48000.0f, f, 0.98f);
    for (std::size_t i = 0; i < vc::kFormants; ++i) {
      const double u = rng.uniform();
      // Again one draw for both moves: below 0.2 the frequency alone, up to 0.7 both, up to 0.9
      // the bandwidth alone, above that neither. A move is at most a tenth either way.
      tf[i] = u < 0.7 ? f.formant_freq[i] * static_cast<float>(0.9 + 0.2 * rng.uniform()) : f.formant_freq[i];
      tb[i] = u > 0.2 && u < 0.9 ? f.formant_bw[i] * static_cast<float>(0.9 + 0.2 * rng.uniform()) : f.formant_bw[i];
      // Three times the target is a ratio near 3, well beyond 1.54 where the series ends.
      if (rng.uniform() < 0.02) tf[i] *= 3.0f;
      // Value and target are set alike, so there is nothing to glide and the extreme frequency
      // reaches the coefficients unchanged.
      if (rng.uniform() < 0.005) f.formant_freq[i] = tf[i] = 1e9f;
    }
    // Comes after `set_filters`, so the nasal zero differs from the one already applied and its
    // coefficients have to be computed anew.
    if (rng.uniform() < 0.1) f.nasal_zero = 900.0f;
    float gains[3] = {1.0f, 0.8f, 1.2f};
    // The three gains cover three cases: the first moves a little, the second is already at its
    // target, and the third goes from 1.2 to 1.1 or, rarely, to 3.0, a ratio of 2.5.
    const float gain_targets[3] = {static_cast<float>(0.9 + 0.2 * rng.uniform()), 0.8f,
                                   static_cast<float>(rng.uniform() < 0.02 ? 3.0 : 1.1)};
    const float c = static_cast<float>(rng.uniform() * 0.2);
    vc::TractStep in;
    in.target_freq = tf;
    in.target_bw = tb;
    // The first formant moves as far in one step as two steps of `c` would take it: with c = 0.1
    // it covers 1 − 0.9 × 0.9 = 0.19 of the way.
    in.coef_f1 = 1.0f - (1.0f - c) * (1.0f - c);
    in.coef = c;
    in.gain_targets = gain_targets;
    vc::TractFilters a = f, b = f;
    // `TractStep` holds a pointer to the gains and the step changes them in place, so each form
    // gets its own array.
    float ga[3] = {gains[0], gains[1], gains[2]}, gb[3] = {gains[0], gains[1], gains[2]};
    in.gains = ga;
    vc::tract_step_scalar(a, in, 48000.0f, 0.98f);
    // Must be set again before the second call; otherwise the AVX2 form would start from the gains
    // the scalar form had already moved.
    in.gains = gb;
    vc::tract_step_avx2(b, in, 48000.0f, 0.98f);
    ASSERT_EQ(bits(a, ga), bits(b, gb)) << round;
    // Checked separately because `bits` covers the five real formants and would not notice a write
    // to the spare lanes.
    ASSERT_TRUE(pads_zero(a) && pads_zero(b)) << round;
  }
}

TEST(ControlLanes, SoloDrawsAreTheStreamsOwnInOrder) {
  orvane_core::SplitMix64 seeds(13);
  for (int round = 0; round < 20000; ++round) {
    const std::uint64_t seed = seeds.next();
    // Every third round draws no wander.
    const bool wander = round % 3 != 0;
    // The reference: the stream drawn one value at a time.
    orvane_core::SplitMix64 r(seed);
    // The order of the draws is part of the result: first the two normal-like values, then the
    // three for the wander. Swapping any of them changes the numbers that follow from the same
    // seed.
    const auto g1 = static_cast<float>(r.normal_like());
    const auto g2 = static_cast<float>(r.normal_like());
    // Read after the two normal-like draws, because the wander values continue the same stream
    // from there.
    std::uint64_t ref_state = r.state();
    // Stays zero without wander, and `check` compares it either way: the three outputs must then
    // be 0, not left unset.
    float w[3] = {};
    if (wander)
      for (float& u : w) u = vc::noise_draw(ref_state);
    // A failed ASSERT leaves the lambda and not the test, so the other form and the later rounds
    // still run.
    const auto check = [&](void (*fn)(std::uint64_t&, bool, vc::SoloDraws&)) {
      std::uint64_t state = seed;
      vc::SoloDraws d;
      fn(state, wander, d);
      // The stream must end exactly where single draws leave it. Without wander that means no
      // draws for it: a form that computed them anyway and threw them away must not advance the
      // state, or later draws would shift.
      ASSERT_EQ(state, ref_state);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(d.g1), std::bit_cast<std::uint32_t>(g1));
      ASSERT_EQ(std::bit_cast<std::uint32_t>(d.g2), std::bit_cast<std::uint32_t>(g2));
      for (std::size_t i = 0; i < 3; ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(d.wander[i]), std::bit_cast<std::uint32_t>(w[i]));
    };
    check(vc::solo_draws_scalar);
    if (orvane_core::has_avx2()) check(vc::solo_draws_avx2);
  }
}
