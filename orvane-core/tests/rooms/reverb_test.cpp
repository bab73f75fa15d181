#include "rooms/reverb.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>

#include "base/aligned.hpp"
#include "base/fft.hpp"
#include "frame/params.hpp"

using namespace orvane_core;
using namespace orvane_core::rooms::reverb;

namespace {

ReverbSpec room_spec(std::uint64_t character, double decay, double size = 0.5) {
  ReverbSpec s;
  s.amount = 0.3;
  s.decay = decay;
  s.size = size;
  s.predelay = 0.01;
  s.brightness = 0.5;
  s.character = character;
  return s;
}

double energy(const std::vector<double>& v) {
  return std::accumulate(v.begin(), v.end(), 0.0, [](double a, double x) { return a + x * x; });
}

std::uint64_t character_of(std::string_view name) {
  const auto t = room_types();
  for (std::size_t i = 0; i < t.size(); ++i)
    if (t[i].name == name) return i + 1;
  return 0;
}

}  // namespace

TEST(Reverb, SettingsFromParams) {
  Params p;
  ASSERT_TRUE(p.set("reverb_decay", 3.0));
  EXPECT_FALSE(ReverbSpec::from_params(p).has_value());  // amount 0 by default
  p.values[*Params::index("reverb_amount")] = std::nan("");
  EXPECT_FALSE(ReverbSpec::from_params(p).has_value());

  ASSERT_TRUE(p.set("reverb_amount", 0.3));
  ASSERT_TRUE(p.set("reverb_predelay", 12));
  const auto s = ReverbSpec::from_params(p);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, (ReverbSpec{0.3, 3.0, 0.5, 0.012, 0.5, 15}));
  const struct {
    double value;
    std::uint64_t character;
  } rounding[] = {{15.4, 15}, {15.5, 16}, {0.49, 0}, {64, 64}};
  for (const auto& c : rounding) {
    ASSERT_TRUE(p.set("reverb_character", c.value));
    EXPECT_EQ(ReverbSpec::from_params(p)->character, c.character) << c.value;
  }
  p.values[*Params::index("reverb_character")] = -3;  // beyond the range: raised to 0
  EXPECT_EQ(ReverbSpec::from_params(p)->character, 0u);
}

TEST(Reverb, PickListHasOffThenTheDisplayOrder) {
  const auto list = reverb_types();
  ASSERT_EQ(list.size(), 29u);
  EXPECT_EQ(list[0].name, "Off");
  EXPECT_EQ(list[0].description, "no reverb");
  EXPECT_EQ(list[0].values, (std::array<double, 6>{0, 1.6, 0.5, 12, 0.5, 15}));
  EXPECT_EQ(list[1].name, "Ambience");
  EXPECT_EQ(list[10].name, "Banquet Hall");
  EXPECT_EQ(list[10].values[5], 26);
  EXPECT_EQ(list[27].name, "Plate");
  EXPECT_EQ(list[28].name, "Dark Plate");
  const auto concert = std::find_if(list.begin(), list.end(), [](auto& e) { return e.name == "Concert Hall"; });
  ASSERT_NE(concert, list.end());
  EXPECT_EQ(concert->values[5], 15);
  const auto cathedral = std::find_if(list.begin(), list.end(), [](auto& e) { return e.name == "Cathedral"; });
  EXPECT_EQ(cathedral->values, (std::array<double, 6>{0.35, 4, 1, 45, 0.3, 22}));
  // Every room type once, and its number points back at its row.
  for (std::size_t i = 1; i < list.size(); ++i)
    EXPECT_EQ(room_type(static_cast<std::uint64_t>(list[i].values[5]))->name, list[i].name);
  EXPECT_EQ(room_type(0), nullptr);
  EXPECT_EQ(room_type(29), nullptr);
}

TEST(Reverb, TextFormAndKeyText) {
  ReverbSpec s{0.3, 1.6, 0.5, 0.012, 0.5, 15};
  EXPECT_EQ(s.text(),
            "ReverbSpec { amount: 0.3, decay: 1.6, size: 0.5, predelay: 0.012, brightness: 0.5, character: 15 }");
  ReverbSpec t{1.0, 10.0, 0.0, 1e-5, 1e16, 0};
  EXPECT_EQ(t.text(),
            "ReverbSpec { amount: 1.0, decay: 10.0, size: 0.0, predelay: 1e-5, brightness: 1e16, character: 0 }");
  EXPECT_EQ(ReverbSpec({0.2, 0.00015, 1.5e-7, 0.0001, 123.25, 3}).text(),
            "ReverbSpec { amount: 0.2, decay: 0.00015, size: 1.5e-7, predelay: 0.0001, brightness: 123.25, "
            "character: 3 }");
  // 1.6 is 0x3FF999999999999A; 48000 is 0x40E7700000000000.
  const std::string key = irs_key_text(s, 48000, 1);
  EXPECT_TRUE(key.starts_with("(4609884578576439706, ")) << key;
  EXPECT_TRUE(key.ends_with(", 15, 4676829883349860352, 1)")) << key;
}

TEST(Reverb, FirstGeneratorLengthEnergyAndRepeatability) {
  ReverbSpec capped{0.3, 10, 0.5, 0.08, 0.5, 0};
  const auto a = capped.ir(48000, 7);
  EXPECT_EQ(a.size(), 6u * 48000 + 1);
  EXPECT_NEAR(energy(a), 1.0, 1e-12);
  EXPECT_EQ(capped.ir(48000, 7), a);
  EXPECT_NE(capped.ir(48000, 8), a);

  // Length from 1.1 decay + predelay + spread when under 6 s.
  ReverbSpec shorter{0.3, 1.0, 0.5, 0.02, 0.5, 0};
  const double f = 0.076 * 0.5 + 0.014;
  EXPECT_EQ(shorter.ir(8000, 1).size(), static_cast<std::size_t>((1.1 + 0.02 + f) * 8000) + 1);

  // A pre-delay beyond the tail start leaves only the sparse taps, each
  // +-0.7 * min(1, ...) before normalisation: a handful of non-zero samples.
  ReverbSpec taps_only{0.3, 0.2, 1.0, 5.98, 0.5, 0};
  const auto t = taps_only.ir(8000, 3);
  const auto nonzero = std::count_if(t.begin(), t.end(), [](double x) { return x != 0.0; });
  EXPECT_GE(nonzero, 1);
  EXPECT_LE(nonzero, 8);
  EXPECT_NEAR(energy(t), 1.0, 1e-12);
}

TEST(Reverb, BandTimesFollowBassTrebleAndAir) {
  const RoomType& hall = *room_type(character_of("Concert Hall"));
  const RoomType& plate = *room_type(character_of("Plate"));
  const auto p = band_rt(plate, 2.0, 1.0);  // brightness 1: treble has no effect
  for (std::size_t k = 5; k < kBands; ++k) EXPECT_DOUBLE_EQ(p[k], 2.0);
  EXPECT_DOUBLE_EQ(p[1], 2.0 * plate.bass);
  const auto dark = band_rt(plate, 2.0, 0.0);  // p = 2
  EXPECT_DOUBLE_EQ(dark[8], 2.0 * std::pow(plate.treble, 4.4));
  // Rooms add air absorption, most at the top.
  const auto h = band_rt(hall, 2.0, 1.0);
  EXPECT_NEAR(h[3], 1.0 / (0.5 + 0.014913043478260867), 1e-12);
  EXPECT_NEAR(h[8], 1.0 / (0.5 + 1.715), 1e-12);
  // A decay below 0.05 s is held there.
  EXPECT_DOUBLE_EQ(band_rt(plate, 0.0, 0.5)[3], 0.05);
}

// The noise of a band lies only where its triangular weight is above 0, and
// its variance is what the weights promise: sum over bins of 4 sigma^2 with
// sigma^2 = w * 0.5 / N, times the variance of the normal-like draw.
TEST(Reverb, BandNoiseSpectrumAndLevel) {
  const double rate = 48000;
  const std::size_t n = 16384;
  for (unsigned band : {0u, 4u, 8u}) {
    SplitMix64 rng(11 + band);
    const auto x = band_noise(rng, n, rate, band);
    ASSERT_EQ(x.size(), n);
    double weights = 0.0, outside = 0.0, inside = 0.0;
    AlignedVec<double> time(x.begin(), x.end());
    AlignedVec<std::complex<double>> bins(n / 2 + 1);
    RealFft64::of_size(n).forward(time, bins);
    for (std::size_t i = 1; i < n / 2; ++i) {
      const double u = std::clamp(std::log2(static_cast<double>(i) * rate / n / 63.0), 0.0, 8.0);
      const double w = std::max(0.0, 1.0 - std::fabs(u - band));
      weights += w;
      (w > 0 ? inside : outside) += std::norm(bins[i]);
    }
    EXPECT_LT(outside, 1e-20 * inside) << band;
    const double draw_var = 1.732 * 1.732 * 4.0 / 12.0;
    const double expect = 2.0 / static_cast<double>(n) * weights * draw_var;
    double var = 0.0;
    for (double v : x) var += v * v;
    var /= static_cast<double>(n);
    EXPECT_NEAR(var / expect, 1.0, band == 0 ? 0.5 : 0.1) << band;  // band 0 holds few bins
  }
  // Short requests still use at least 1024 points, and give what was asked.
  SplitMix64 rng(1);
  EXPECT_EQ(band_noise(rng, 10, rate, 3).size(), 10u);
}

TEST(Reverb, CavernAtLongestIsCappedAndNormalised) {
  auto spec = room_spec(character_of("Cavern"), 10.0, 1.0);
  const auto r = room_responses(spec, 48000, 5);
  for (const auto& v : r) ASSERT_EQ(v.size(), 672001u);
  double p1 = 0, p2 = 0;
  for (std::size_t n = 0; n < r[0].size(); ++n) {
    const double l = double(r[0][n]) + r[2][n], rr = double(r[1][n]) + r[3][n];
    p1 += l * l;
    p2 += rr * rr;
  }
  EXPECT_NEAR((p1 + p2) / 2.0, 1.0, 1e-5);
  for (const auto& v : r) EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](float s) { return std::isfinite(s); }));
}

TEST(Reverb, RoomResponsesRepeatAndSeedsMoveNoiseNotImages) {
  auto spec = room_spec(character_of("School Gym"), 0.8, 0.3);
  const double rate = 16000;
  const auto a = room_responses(spec, rate, 1);
  EXPECT_EQ(room_responses(spec, rate, 1), a);
  const auto b = room_responses(spec, rate, 2);
  ASSERT_EQ(a[0].size(), b[0].size());
  for (unsigned pair = 0; pair < 4; ++pair) EXPECT_NE(a[pair], b[pair]);

  // The noise has zero mean, so averaging over seeds leaves the image clicks.
  // Two averages over disjoint seeds agree in the early window (fixed seeds:
  // the figures are the same on every machine) when the images lie where they
  // lay, while two single seeds mostly don't.
  const std::size_t window = static_cast<std::size_t>(0.06 * rate);
  auto mean_over = [&](std::uint64_t first_seed) {
    std::vector<double> m(window, 0.0);
    for (std::uint64_t s = first_seed; s < first_seed + 12; ++s) {
      const auto r = room_responses(spec, rate, s);
      for (std::size_t n = 0; n < window; ++n) m[n] += r[0][n];
    }
    return m;
  };
  auto correlation = [&](const auto& x, const auto& y) {
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t n = 0; n < window; ++n) {
      xy += double(x[n]) * y[n];
      xx += double(x[n]) * x[n];
      yy += double(y[n]) * y[n];
    }
    return xy / std::sqrt(xx * yy);
  };
  const double singles = correlation(a[0], b[0]);
  const double means = correlation(mean_over(100), mean_over(200));
  EXPECT_GT(means, 0.3);
  EXPECT_GT(means, 3.0 * singles);
}

TEST(Reverb, PlatesStartAtThePredelayWithTheHighBandsFirst) {
  for (auto name : {"Plate", "Dark Plate"}) {
    auto spec = room_spec(character_of(name), 1.0, 0.0);
    spec.predelay = 0.02;
    const double rate = 48000;
    const auto r = room_responses(spec, rate, 9);
    const std::size_t p0 = 960;  // 0.02 s: no early reflections and no offset
    // The top band is delayed by sqrt(1000/16000) * 0.5 * 4 ms = 0.5 ms, band 0 by about 8 ms.
    for (const auto& v : r) {
      const auto first = std::find_if(v.begin(), v.end(), [](float s) { return s != 0.0f; }) - v.begin();
      EXPECT_GE(first, static_cast<std::ptrdiff_t>(p0 + 23)) << name;
      EXPECT_LE(first, static_cast<std::ptrdiff_t>(p0 + 25)) << name;
    }
  }
}

TEST(Reverb, IrsShareAndEvictInInsertionOrder) {
  const double rate = 8000;
  // Seeds no other test uses, so the entries are this test's own.
  auto spec_n = [](std::uint64_t n) {
    ReverbSpec s{0.3, 0.3, 0.2, 0.0, 0.5, 0};
    s.size = 0.1 + 0.01 * static_cast<double>(n);
    return s;
  };
  const std::uint64_t seed = 0xabc0001;
  auto first = irs(spec_n(1), rate, seed);
  ReverbSpec louder = spec_n(1);
  louder.amount = 0.9;
  EXPECT_EQ(irs(louder, rate, seed), first);  // amount is no part of the key
  for (std::uint64_t n = 2; n <= 6; ++n) irs(spec_n(n), rate, seed);
  EXPECT_EQ(irs(spec_n(1), rate, seed), first);  // a hit does not move the entry
  irs(spec_n(7), rate, seed);
  const auto again = irs(spec_n(1), rate, seed);
  EXPECT_NE(again, first);
  EXPECT_EQ(again->responses, first->responses);  // from the file, equal samples

  EXPECT_FALSE(first->true_stereo());
  ReverbSpec forty = spec_n(1);
  forty.character = 40;
  EXPECT_EQ(irs(forty, rate, seed)->responses.size(), 2u);
  // The first generator with the two side seeds.
  const auto left = spec_n(1).ir(rate, seed ^ 0x200411);
  ASSERT_EQ(first->responses[0].size(), left.size());
  for (std::size_t i = 0; i < left.size(); ++i) ASSERT_EQ(first->responses[0][i], static_cast<float>(left[i]));

  ReverbSpec cavern{0.3, 0.3, 0.0, 0.0, 0.5, 28};
  const auto four = irs(cavern, rate, seed);
  EXPECT_TRUE(four->true_stereo());
  EXPECT_EQ(four->responses[3], room_responses(cavern, rate, seed)[3]);
}

TEST(Reverb, LengthBoundsHoldEveryResponseWithoutMakingIt) {
  // What the room command checks before any work: the bound is never below
  // the length made, and close above it (the earliest reflection taken at its
  // latest), and never above the generators' caps.
  const double rate = 2000;
  for (std::uint64_t c = 0; c <= kRoomTypes; ++c)
    for (const double decay : {0.2, 10.0})
      for (const double size : {0.0, 1.0}) {
        const ReverbSpec spec = room_spec(c, decay, size);
        const std::size_t made = c == 0 ? spec.ir(rate, 3).size() : room_responses(spec, rate, 3)[0].size();
        const std::size_t bound = response_frames_at_most(spec, rate);
        EXPECT_GE(bound, made) << c << " " << decay << " " << size;
        EXPECT_LE(bound, made + static_cast<std::size_t>(0.1 * rate)) << c << " " << decay << " " << size;
        EXPECT_LE(bound, longest_response_frames(c, rate));
        EXPECT_GE(response_work_bytes(spec, rate), 25u * made);
      }
  EXPECT_EQ(longest_response_frames(15, 48000), 14u * 48000 + 1);
  EXPECT_EQ(longest_response_frames(0, 48000), 6u * 48000 + 1);
  EXPECT_EQ(longest_response_frames(40, 48000), 6u * 48000 + 1);
}
