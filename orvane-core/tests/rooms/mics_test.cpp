/*
 * Checks the microphone mix from its parameters down to its inner loops. The upper tests build a
 * Mics with create, push seven feeds through process in blocks of kBlock, and compare the two
 * outputs with sums, levels in dB or the taps that ambient_reflections gives for the same seed.
 * The MicLanes tests skip the mix and run the scalar and AVX2 forms on equal copies of the data,
 * expecting equal results. A Mics keeps filter and echo state between blocks, so a test that needs
 * a clean start creates another one.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "base/cpu.hpp"
#include "base/rng.hpp"
#include "frame/params.hpp"
#include "rooms/mics.hpp"

namespace oc = orvane_core;
using oc::rooms::Mics;

namespace {

constexpr std::size_t kBlock = 1024;

// A name or value that set refuses is reported as a failure, but the remaining values are still
// applied.
oc::Params params(std::initializer_list<std::pair<const char*, double>> values) {
  oc::Params p;
  for (const auto& [name, v] : values) EXPECT_TRUE(p.set(name, v).has_value()) << name;
  return p;
}

// Owns the samples that feeds only points into, so it must outlive the spans handed to process.
// Feeds 0, 2 and 5 go to the left, 1, 3 and 6 to the right, and 4 to both, as the mono test below
// sums them.
struct FeedBufs {
  std::array<std::vector<float>, 7> f;
  explicit FeedBufs(std::size_t n) {
    for (auto& v : f) v.assign(n, 0.0f);
  }
  oc::rooms::Feeds feeds(std::size_t from, std::size_t n) const {
    auto s = [&](int k) { return std::span<const float>(f[k]).subspan(from, n); };
    return {s(0), s(1), s(2), s(3), s(4), s(5), s(6)};
  }
};

// Runs whole blocks and gives both outputs.
std::pair<std::vector<float>, std::vector<float>> run(Mics& m, const FeedBufs& in) {
  // The length must be a multiple of kBlock: the loop takes whole blocks, and a shorter last one
  // would make subspan reach past the end.
  const std::size_t n = in.f[0].size();
  std::vector<float> l(n), r(n);
  for (std::size_t i = 0; i < n; i += kBlock)
    m.process(in.feeds(i, kBlock), std::span(l).subspan(i, kBlock), std::span(r).subspan(i, kBlock));
  return {l, r};
}

// Gives the level at hz of an impulse response, so the response must have died away within ir; an
// impulse passed unchanged reads 0 dB.
double level_db(const std::vector<float>& ir, double hz, double rate) {
  std::complex<double> sum = 0.0, turn = 1.0;
  const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
  for (float v : ir) {
    sum += double(v) * turn;
    turn *= step;
  }
  return 20.0 * std::log10(std::abs(sum));
}

}  // namespace

TEST(Mics, SideAloneAtWidthOneWithoutPresenceGivesNoMix) {
  EXPECT_FALSE(Mics::create(oc::Params(), 48000.0, kBlock, 1).has_value());
  EXPECT_FALSE(Mics::create(params({{"mic_side", 0.4}}), 48000.0, kBlock, 1).has_value());
  EXPECT_TRUE(Mics::create(params({{"mic_width", 0.5}}), 48000.0, kBlock, 1).has_value());
}

TEST(Mics, NoPositionsGiveSilence) {
  // The non-default width and presence make create return a mix even with the side position at
  // zero.
  auto m = Mics::create(params({{"mic_side", 0.0}, {"mic_width", 0.5}, {"presence", 3.0}}), 48000.0, kBlock, 1);
  ASSERT_TRUE(m.has_value());
  FeedBufs in(2 * kBlock);
  oc::SplitMix64 rng(3);
  for (auto& v : in.f)
    for (auto& x : v) x = float(rng.uniform() - 0.5);
  const auto [l, r] = run(*m, in);
  for (std::size_t i = 0; i < l.size(); ++i) ASSERT_TRUE(l[i] == 0.0f && r[i] == 0.0f);
}

TEST(Mics, WidthZeroMakesTheMixMono) {
  auto m = Mics::create(params({{"mic_width", 0.0}}), 48000.0, kBlock, 1);
  ASSERT_TRUE(m.has_value());
  FeedBufs in(2 * kBlock);
  oc::SplitMix64 rng(4);
  for (auto& v : in.f)
    for (auto& x : v) x = float(rng.uniform() - 0.5);
  const auto [l, r] = run(*m, in);
  for (std::size_t i = 0; i < l.size(); ++i) {
    ASSERT_EQ(l[i], r[i]);
    // Width zero averages the two sides, so a feed on one side comes out at half and feed 4, being
    // on both, in full: 0.4 on feed 0 alone gives 0.2, on feed 4 alone 0.4.
    const double left = in.f[0][i] + in.f[2][i] + in.f[4][i] + in.f[5][i];
    const double right = in.f[1][i] + in.f[3][i] + in.f[4][i] + in.f[6][i];
    ASSERT_NEAR(l[i], (left + right) / 2.0, 1e-6);
  }
}

TEST(Mics, PositionsColourTheirSoundAsTheirFiltersSay) {
  // An impulse on the mono feed, measured by the DFT of what comes out.
  const double rate = 48000.0;
  struct Case {
    const char* what;
    std::initializer_list<std::pair<const char*, double>> p;
    double hz, db;
  };
  // The expected levels add up in dB. The player position gives 0.6 at the bottom and 0.6 - 1.5 =
  // -0.9 at the top; inside gives 6.02 - 3 = 3.02. The position's own amount doesn't show: side at
  // 0.5 alone still reads 0 dB away from the presence peak.
  const Case cases[] = {
      {"side alone, presence +6 at its centre", {{"mic_side", 0.5}, {"presence", 6.0}}, 2500.0, 6.0},
      {"side alone, presence +6 far below", {{"mic_side", 0.5}, {"presence", 6.0}}, 30.0, 0.0},
      {"player alone, low end: its +0.6 dB level", {{"mic_side", 0.0}, {"mic_player", 0.7}}, 20.0, 0.6},
      {"player alone, top: level and the -1.5 dB shelf", {{"mic_side", 0.0}, {"mic_player", 0.7}}, 20000.0, -0.9},
      {"inside alone, low end: mono weight 2 and -3 dB shelf",
       {{"mic_side", 0.0}, {"mic_inside", 1.0}},
       20.0,
       20.0 * std::log10(2.0) - 3.0},
  };
  for (const Case& c : cases) {
    auto m = Mics::create(params(c.p), rate, kBlock, 1);
    ASSERT_TRUE(m.has_value()) << c.what;
    // At 20 Hz one cycle is 2400 samples, so 16384 samples span nearly seven and let the low
    // shelves settle.
    FeedBufs in(16 * kBlock);
    in.f[4][0] = 1.0f;
    const auto [l, r] = run(*m, in);
    EXPECT_NEAR(level_db(l, c.hz, rate), c.db, 0.15) << c.what;
    EXPECT_NEAR(level_db(r, c.hz, rate), c.db, 0.15) << c.what;
  }
}

TEST(Mics, AmbientReflectionsAreSeededAndSpreadOverTheirWindow) {
  const auto a = oc::rooms::ambient_reflections(7, 48000.0);
  const auto b = oc::rooms::ambient_reflections(7, 48000.0);
  const auto c = oc::rooms::ambient_reflections(8, 48000.0);
  bool differ = false;
  for (std::size_t i = 0; i < 14; ++i) {
    EXPECT_EQ(a[i].delay, b[i].delay);
    EXPECT_EQ(a[i].gain_l, b[i].gain_l);
    differ = differ || a[i].delay != c[i].delay || a[i].gain_r != c[i].gain_r;
    // The 38 ms after the first 7 ms are cut into 14 equal slots with one tap in each. Slot 0 runs
    // from sample 336 to 466, and each slot starts where the one before ends, so the delays never
    // go backwards. The far end, 2160, is itself excluded.
    const double lo = std::floor((0.007 + double(i) * 0.038 / 14.0) * 48000.0);
    const double hi = std::floor((0.007 + double(i + 1) * 0.038 / 14.0) * 48000.0);
    EXPECT_GE(double(a[i].delay), lo);
    EXPECT_LE(double(a[i].delay), hi);
    EXPECT_GE(a[i].delay, 336u);
    EXPECT_LE(a[i].delay, 2159u);
    const double t = double(a[i].delay) / 48000.0;
    // The size of a gain is 0.42 * exp(-t / 0.03) times a factor from 0.6 to 1.4; its sign is
    // free. Delays are whole samples, so the bounds allow for a sample of rounding, and the lower
    // one for a slot's width too. At 7 ms they come to about 0.18 and 0.47.
    EXPECT_LE(std::abs(a[i].gain_l), 1.4 * 0.42 * std::exp(-(t - 1.0 / 48000.0) / 0.03) * 1.0001);
    EXPECT_GE(std::abs(a[i].gain_l), 0.6 * 0.42 * std::exp(-(t + 1.0 / 48000.0 + 0.038 / 14) / 0.03));
  }
  EXPECT_TRUE(differ);
}

TEST(Mics, AmbientEchoesRingOnThenFallQuiet) {
  auto m = Mics::create(params({{"mic_side", 0.0}, {"mic_ambient", 1.0}}), 48000.0, kBlock, 5);
  ASSERT_TRUE(m.has_value());
  const auto taps = oc::rooms::ambient_reflections(5, 48000.0);
  FeedBufs in(3 * kBlock);
  in.f[4][0] = 1.0f;
  std::vector<float> l(kBlock), r(kBlock);
  m->process(in.feeds(0, kBlock), l, r);
  // Taps reach up to sample 2159, so after one block of 1024 echoes are still due and the mix
  // mustn't report quiet.
  EXPECT_FALSE(m->quiet());
  // m has already taken a block, so the comparison with the taps needs a mix with clear state. The
  // seed must be the one given to ambient_reflections.
  auto fresh = Mics::create(params({{"mic_side", 0.0}, {"mic_ambient", 1.0}}), 48000.0, kBlock, 5);
  const auto [all_l, all_r] = run(*fresh, in);  // the same mix over three blocks
  // Before the first echo only the coloured direct sound, the same on both
  // sides; it has faded long before the echoes, so each echo starts as its
  // tap's gain times the direct sound's first sample.
  std::size_t first = 2159;
  for (const auto& t : taps) first = std::min<std::size_t>(first, t.delay);
  for (std::size_t i = 0; i < first; ++i) ASSERT_EQ(all_l[i], all_r[i]) << i;
  for (const auto& t : taps) {
    EXPECT_NEAR(all_l[t.delay] / all_l[0], t.gain_l, 0.01 * std::abs(t.gain_l)) << t.delay;
    EXPECT_NEAR(all_r[t.delay] / all_r[0], t.gain_r, 0.01 * std::abs(t.gain_r)) << t.delay;
  }
  const std::vector<float> zeros(kBlock, 0.0f);
  const oc::rooms::Feeds silent{zeros, zeros, zeros, zeros, zeros, zeros, zeros};
  for (std::size_t b = 1; b < 48; ++b) m->process(silent, l, r);
  EXPECT_TRUE(m->quiet());
}

TEST(MicLanes, Avx2LanesEqualScalarFilters) {
  if (!oc::has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  oc::SplitMix64 rng(9);
  // One to eight jobs cover partly filled lanes as well as a full set.
  for (std::size_t jobs = 1; jobs <= 8; ++jobs) {
    for (std::size_t n : {5u, 8u, 37u, 1024u}) {
      std::vector<oc::rooms::MicFilter> fa(jobs), fb;
      std::vector<std::vector<float>> xa(jobs), xb;
      for (std::size_t j = 0; j < jobs; ++j) {
        auto& f = fa[j];
        // With the usual denominator 1 + a1/z + a2/z^2 these ranges keep the filter stable, since
        // a2 stays below 1 and the size of a1 below 1 + a2 (at worst 1.2 against 1.4).
        f.b0 = float(0.5 + rng.uniform()), f.b1 = float(rng.uniform() - 0.5), f.b2 = float(rng.uniform() * 0.3);
        f.a1 = float(-1.2 + 0.2 * rng.uniform()), f.a2 = float(0.4 + 0.2 * rng.uniform());
        f.s1 = float(rng.uniform() - 0.5), f.s2 = float(rng.uniform() - 0.5);
        xa[j].resize(n + j);  // lanes of unequal length: the shortest counts
        for (auto& v : xa[j]) v = float(rng.uniform() - 0.5);
      }
      // Both forms write samples and state in place, so the copies must be taken before either
      // runs.
      fb = fa;
      xb = xa;
      std::vector<oc::rooms::MicJob> ja, jb;
      // The jobs point into fa, fb, xa and xb, which mustn't be resized from here on.
      for (std::size_t j = 0; j < jobs; ++j) {
        ja.push_back({&fa[j], xa[j]});
        jb.push_back({&fb[j], xb[j]});
      }
      oc::rooms::run_lanes_scalar(ja);
      oc::rooms::run_lanes_avx2(jb);
      for (std::size_t j = 0; j < jobs; ++j) {
        EXPECT_EQ(xa[j], xb[j]) << jobs << " jobs, " << n;
        EXPECT_EQ(fa[j].s1, fb[j].s1);
        EXPECT_EQ(fa[j].s2, fb[j].s2);
      }
    }
  }
}

// The reflections' echo runs: the AVX2 form adds the same bits as the scalar
// form over runs of every length around its eight-sample steps, into
// outputs that already hold sound.
TEST(MicLanes, Avx2EchoesEqualScalarEchoes) {
  if (!oc::has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  oc::SplitMix64 rng(13);
  // Up to 70 covers the empty run, runs shorter than one step, and every remainder from 0 to 7
  // after whole steps.
  for (std::size_t n = 0; n <= 70; ++n) {
    std::vector<float> v(n), la(n), ra(n);
    for (float& x : v) x = float(rng.uniform() * 2.0 - 1.0);
    for (std::size_t i = 0; i < n; ++i) la[i] = float(rng.uniform() - 0.5), ra[i] = float(rng.uniform() - 0.5);
    std::vector<float> lb = la, rb = ra;
    const float gl = float(rng.uniform() - 0.5), gr = float(rng.uniform() - 0.5);
    oc::rooms::kMicsScalar.echo(la.data(), ra.data(), gl, gr, v.data(), n);
    oc::rooms::kMicsAvx2.echo(lb.data(), rb.data(), gl, gr, v.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
      // Comparing bits also tells +0 from -0, which a float comparison would let pass.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(la[i]), std::bit_cast<std::uint32_t>(lb[i])) << n << " " << i;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(ra[i]), std::bit_cast<std::uint32_t>(rb[i])) << n << " " << i;
    }
  }
}
