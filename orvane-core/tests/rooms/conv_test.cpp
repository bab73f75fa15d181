/*
 * Checks a partitioned convolver, which filters a stream in whole blocks or in pieces, against
 * simpler routes to the same output. Seeded noise and decaying responses go through run(), and
 * rel_error() compares the result with a direct sum, a copy of the response or another run. Where
 * two routes must agree to the bit the comparison is exact: stagger values four apart, the pair
 * sharing one input, and the scalar and AVX2 kernels. A convolver carries history from call to
 * call, so each mode gets a fresh one, and the cases on silence and rest() follow that history
 * until it is gone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <vector>

#include "base/cpu.hpp"
#include "base/rng.hpp"
#include "rooms/conv.hpp"

namespace oc = orvane_core;
using oc::rooms::Bin;
using oc::rooms::Convolver;

namespace {

// The seed fixes the sequence, so a failing case repeats exactly; different seeds keep an input
// unrelated to its response.
std::vector<float> noise(std::size_t n, std::uint64_t seed) {
  oc::SplitMix64 rng(seed);
  std::vector<float> v(n);
  for (auto& x : v) x = static_cast<float>(rng.uniform() * 2.0 - 1.0);
  return v;
}

// A decaying noise response, as rooms and bodies are.
std::vector<float> response(std::size_t n, std::uint64_t seed) {
  auto v = noise(n, seed);
  // For a long response the factor falls from 1 to about e^-3 = 0.05 at the last sample. The tail
  // thus stays far above the error limits, and a misplaced late partition shows.
  for (std::size_t i = 0; i < n; ++i) v[i] *= static_cast<float>(std::exp(-3.0 * double(i) / double(n + 1)));
  return v;
}

// The reference: direct linear convolution in f64.
std::vector<double> direct(const std::vector<float>& x, const std::vector<float>& h) {
  // The result is cut to the input's length, as in run(), so whatever rings on after the last
  // input sample is dropped. To see a tail, pad the input with zeros.
  std::vector<double> y(x.size(), 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i] == 0.0f) continue;
    for (std::size_t k = 0; k < h.size() && i + k < y.size(); ++k) y[i + k] += double(x[i]) * double(h[k]);
  }
  return y;
}

enum class Mode { Blocks, Pieces };

// Runs the whole input through the convolver; block mode needs a length that
// is a whole number of blocks, piece mode cuts it into pieces of `piece`.
std::vector<float> run(Convolver& c, const std::vector<float>& x, Mode mode, std::size_t piece = 0) {
  // The convolver is not reset here: a second call with the same one continues from the history
  // the first left.
  std::vector<float> y(x.size(), 0.0f);
  const std::size_t a = c.block();
  if (mode == Mode::Blocks) {
    // A remainder shorter than a block is not processed and its outputs stay 0: with a = 32, 70
    // samples give blocks at 0 and 32 and leave the last 6.
    for (std::size_t i = 0; i + a <= x.size(); i += a)
      c.process(std::span(x).subspan(i, a), std::span(y).subspan(i, a));
  } else {
    // The piece must be above 0, since the default would leave i where it is. The last piece takes
    // what remains: 256 samples in pieces of 13 end with one of 9.
    for (std::size_t i = 0; i < x.size(); i += piece) {
      const std::size_t n = std::min(piece, x.size() - i);
      c.process_chunk(std::span(x).subspan(i, n), std::span(y).subspan(i, n));
    }
  }
  return y;
}

double peak(const std::vector<double>& v) {
  double p = 0.0;
  for (double x : v) p = std::max(p, std::abs(x));
  return p;
}

// Largest difference, relative to the reference's peak.
double rel_error(const std::vector<float>& y, const std::vector<double>& ref) {
  double e = 0.0;
  // Needs y to be at least as long as ref, whose length sets the loop.
  for (std::size_t i = 0; i < ref.size(); ++i) e = std::max(e, std::abs(double(y[i]) - ref[i]));
  const double p = peak(ref);
  // A silent reference has a peak of 0, so the absolute error is returned instead of dividing by
  // it.
  return p > 0.0 ? e / p : e;
}

}  // namespace

TEST(Convolver, ImpulseGivesTheResponseForTheEdgeLengths) {
  constexpr std::size_t a = 1024;
  struct Case {
    const char* what;
    std::size_t length;
    bool late;
  };
  // The late stage starts at 24 full blocks, 16 for the head and 8 for one late partition. With a
  // = 1024, 23 * a + a - 1 is 24575 samples, one short of that, and must do without it.
  const Case cases[] = {
      {"24 blocks, the first with a late stage", 24 * a, true},
      {"16 blocks and one sample", 16 * a + 1, false},
      {"23 blocks and a - 1", 23 * a + a - 1, false},
      {"shorter than a block", 300, false},
      {"26 blocks and a half, late stage ending inside a partition", 26 * a + 512, true},
  };
  for (const Case& k : cases) {
    const auto h = response(k.length, 7);
    std::vector<float> x(h.size() + 3 * a, 0.0f);
    // Rounds up to whole blocks, because block mode would skip a remainder. For the 300-sample
    // response, 300 + 3072 = 3372 becomes 4096.
    x.resize((x.size() + a - 1) / a * a, 0.0f);
    // A single 1 at the start makes the expected output the response itself followed by zeros, so
    // no direct sum is needed at this large block size.
    x[0] = 1.0f;
    std::vector<double> ref(x.size(), 0.0);
    std::copy(h.begin(), h.end(), ref.begin());
    for (Mode mode : {Mode::Blocks, Mode::Pieces}) {
      auto c = Convolver::with_late(h, a, 0);
      EXPECT_EQ(c.has_late(), k.late) << k.what;
      const auto y = run(c, x, mode, 300);
      EXPECT_LT(rel_error(y, ref), 1e-6) << k.what << (mode == Mode::Blocks ? " in blocks" : " in pieces");
    }
  }
}

TEST(Convolver, EmptyResponseGivesSilence) {
  auto c = Convolver::with_late({}, 64, 0);
  // With no samples at all the convolver still reports one partition, not zero.
  EXPECT_EQ(c.partitions(), 1u);
  const auto x = noise(256, 1);
  for (Mode mode : {Mode::Blocks, Mode::Pieces}) {
    Convolver fresh({}, 64);
    for (float v : run(fresh, x, mode, 13)) ASSERT_EQ(v, 0.0f);
  }
}

TEST(Convolver, RandomInputMatchesDirectConvolution) {
  // A small block keeps the reference cheap while exercising many partitions
  // and two late partitions.
  constexpr std::size_t a = 32;
  // 16 head blocks and two late partitions of 8 blocks, less 5 samples so that the last one is not
  // full: 512 + 512 - 5 = 1019.
  const auto h = response(16 * a + 2 * 8 * a - 5, 3);
  const auto x = noise(80 * a, 4);
  const auto ref = direct(x, h);
  // Every stagger is held to the same reference, so the setting may not change the output beyond
  // rounding. Pieces of 5 have no common factor with the block of 32, so their ends fall at every
  // offset within a block.
  for (unsigned stagger : {0u, 1u, 2u, 3u}) {
    auto blocks = Convolver::with_late(h, a, stagger);
    ASSERT_TRUE(blocks.has_late());
    EXPECT_LT(rel_error(run(blocks, x, Mode::Blocks), ref), 1e-5) << "stagger " << stagger;
    auto pieces = Convolver::with_late(h, a, stagger);
    EXPECT_LT(rel_error(run(pieces, x, Mode::Pieces, 5), ref), 1e-5) << "stagger " << stagger;
  }
}

TEST(Convolver, PiecesOfAnySizeEqualWholeBlocks) {
  constexpr std::size_t a = 1024;
  const auto h = response(30 * a, 11);  // with a late stage
  auto x = noise(40 * a, 12);
  std::fill(x.begin() + 5 * a, x.begin() + 9 * a, 0.0f);  // a gap: silence paths in the middle
  auto whole = Convolver::with_late(h, a, 1);
  // The block run serves as the reference, as a direct sum of 40960 samples against 30720 would
  // take about a billion products. Block mode itself is checked against direct() at a smaller size
  // above.
  const auto y_blocks = run(whole, x, Mode::Blocks);
  std::vector<double> ref(y_blocks.begin(), y_blocks.end());
  for (std::size_t piece : {1u, 7u, 300u, 1024u}) {
    auto c = Convolver::with_late(h, a, 1);
    EXPECT_LT(rel_error(run(c, x, Mode::Pieces, piece), ref), 1e-5) << "pieces of " << piece;
  }
}

TEST(Convolver, StaggerUsesOnlyItsTwoLowestBits) {
  constexpr std::size_t a = 32;
  const auto h = response(40 * a, 5);
  const auto x = noise(60 * a, 6);
  // s and s + 4 differ only in the third bit, as 1 (001) and 5 (101) do. The outputs are compared
  // bit for bit in value, with no tolerance.
  for (unsigned s = 0; s < 4; ++s) {
    auto low = Convolver::with_late(h, a, s);
    auto high = Convolver::with_late(h, a, s + 4);
    EXPECT_EQ(run(low, x, Mode::Pieces, 9), run(high, x, Mode::Pieces, 9)) << "stagger " << s;
  }
}

TEST(Convolver, RunsOutToExactSilenceAndStopsTransforming) {
  constexpr std::size_t a = 64;
  const auto h = response(30 * a, 8);  // P = 16, late stage with Q = 2
  for (Mode mode : {Mode::Blocks, Mode::Pieces}) {
    auto c = Convolver::with_late(h, a, 2);
    const auto sound = noise(4 * a, 9);
    // One buffer is reused without clearing, so the zeros expected at the end also require each
    // call to overwrite its output rather than add to it.
    std::vector<float> y(a);
    for (std::size_t b = 0; b < 4; ++b) {
      const auto in = std::span(sound).subspan(b * a, a);
      if (mode == Mode::Blocks)
        c.process(in, y);
      else
        c.process_chunk(in, y);
    }
    const std::vector<float> zeros(a, 0.0f);
    // The response rings on, then P + 1 silent blocks and two silent late
    // blocks for each late slot (plus the late block in progress) pass.
    const std::size_t enough = c.partitions() + 1 + (2 + 2 + 1) * 8 + 8;
    // Guards against a hollow pass: the tail must be heard during the zero input before silence
    // counts as the response having run out.
    bool rang = false;
    for (std::size_t b = 0; b < enough; ++b) {
      mode == Mode::Blocks ? c.process(zeros, y) : c.process_chunk(zeros, y);
      rang = rang || std::any_of(y.begin(), y.end(), [](float v) { return v != 0.0f; });
    }
    EXPECT_TRUE(rang);
    EXPECT_FALSE(c.sounding());
    // Taken once the convolver is at rest; 50 more silent blocks must leave the count as it is,
    // which shows that silence costs no transforms.
    const auto transforms = c.transforms();
    for (std::size_t b = 0; b < 50; ++b) {
      mode == Mode::Blocks ? c.process(zeros, y) : c.process_chunk(zeros, y);
      for (float v : y) ASSERT_EQ(v, 0.0f);
    }
    EXPECT_EQ(c.transforms(), transforms);
  }
}

TEST(Convolver, NanCountsAsSound) {
  constexpr std::size_t a = 64;
  const auto h = response(3 * a, 2);
  for (Mode mode : {Mode::Blocks, Mode::Pieces}) {
    Convolver c(h, a);
    std::vector<float> x(4 * a, 0.0f);
    // All other input is zero, so the NaN alone can mark its block as sound. A test such as x > 0
    // is false for NaN and would take the block for silence.
    x[a + 3] = std::numeric_limits<float>::quiet_NaN();
    const auto y = run(c, x, mode, 17);
    // The NaN appears at its own position, 64 + 3 = 67, so the output has no delay, even in pieces
    // of 17. The next check finds it in later blocks too, carried there by the history.
    EXPECT_TRUE(std::isnan(y[a + 3]));
    EXPECT_TRUE(std::any_of(y.begin() + 2 * a, y.end(), [](float v) { return std::isnan(v); }));
    EXPECT_TRUE(c.sounding());
  }
}

TEST(Convolver, RestSilencesAtOnceAndConvolvesAfresh) {
  constexpr std::size_t a = 64;
  const auto h = response(30 * a, 13);
  for (Mode mode : {Mode::Blocks, Mode::Pieces}) {
    auto c = Convolver::with_late(h, a, 3);
    const auto sound = noise(20 * a, 14);
    run(c, sound, mode, 19);
    ASSERT_TRUE(c.sounding());
    c.rest();
    EXPECT_FALSE(c.sounding());
    // After the rest, an impulse at some later point gives the response
    // exactly as from a fresh convolver; before it, exact silence.
    std::vector<float> x(60 * a, 0.0f);
    // The seven blocks before the impulse must be exactly 0, so any noise left from before the
    // rest would show there. The response then ends at block 37, well inside the 60.
    x[7 * a] = 1.0f;
    const auto y = run(c, x, mode, 19);
    for (std::size_t i = 0; i < 7 * a; ++i) ASSERT_EQ(y[i], 0.0f) << i;
    std::vector<double> ref(x.size(), 0.0);
    std::copy(h.begin(), h.end(), ref.begin() + 7 * a);
    EXPECT_LT(rel_error(y, ref), 1e-6);
  }
}

TEST(Convolver, TrueStereoBlockPathEqualsFourConvolversSummed) {
  constexpr std::size_t a = 32;
  struct Case {
    const char* what;
    std::array<std::size_t, 4> blocks;  // left to left, left to right, right to left, right to right
  };
  // At 30 blocks less 3 samples all four paths have a late stage; at 20 blocks or fewer none has.
  // Entries 0 and 1 share the left input, 2 and 3 the right.
  const Case cases[] = {
      {"one length, with late stages", {30, 30, 30, 30}},
      {"unequal heads, each partner no longer than its input's", {20, 5, 12, 9}},
  };
  for (const Case& k : cases) {
    std::array<std::vector<float>, 4> h;
    for (std::size_t i = 0; i < 4; ++i) h[i] = response(k.blocks[i] * a - 3, 21 + i);
    auto l = noise(70 * a, 25);
    auto r = noise(70 * a, 26);
    std::fill(r.begin(), r.begin() + 10 * a, 0.0f);           // right starts late
    std::fill(l.begin() + 30 * a, l.begin() + 60 * a, 0.0f);  // left falls silent for a while
    const auto ll = direct(l, h[0]), lr = direct(l, h[1]), rl = direct(r, h[2]), rr = direct(r, h[3]);
    std::vector<double> ref_l(l.size()), ref_r(l.size());
    // Each output sums the paths that end at it, one from each input, so swapping the two crossing
    // responses would show as an error.
    for (std::size_t i = 0; i < l.size(); ++i) {
      ref_l[i] = ll[i] + rl[i];
      ref_r[i] = lr[i] + rr[i];
    }
    std::array<Convolver, 4> c = {Convolver::with_late(h[0], a, 0), Convolver::with_late(h[1], a, 1),
                                  Convolver::with_late(h[2], a, 2), Convolver::with_late(h[3], a, 3)};
    std::vector<float> out_l(l.size()), out_r(l.size());
    for (std::size_t i = 0; i < l.size(); i += a)
      oc::rooms::process_room_2x2(c, std::span(l).subspan(i, a), std::span(r).subspan(i, a),
                                  std::span(out_l).subspan(i, a), std::span(out_r).subspan(i, a));
    EXPECT_LT(rel_error(out_l, ref_l), 1e-5) << k.what;
    EXPECT_LT(rel_error(out_r, ref_r), 1e-5) << k.what;
  }
}

// Two convolvers fed one input through process_same_input give each the
// bits of its own process, through sound, silence long enough to run out,
// and sound again, also with their products shared out in ranges of bins
// (run here last range first, as threads may take them); after it, pieces
// go on as each alone would. Pairs that differ (partitions, a late stage)
// fall back to two process calls.
TEST(Convolver, SameInputPairEqualsEachAlone) {
  constexpr std::size_t a = 64;
  // Lengths of 337 and 323 samples differ but both fill 6 partitions of 64, so the pair can share
  // its work. The 10 silent blocks below exceed the P + 1 = 7 needed to run out.
  const auto hl = response(5 * a + 17, 41), hr = response(5 * a + 3, 42);
  Convolver pl(hl, a), pr(hr, a), sl(hl, a), sr(hr, a), ql(hl, a), qr(hr, a);
  struct Backwards {
    std::size_t calls = 0, most = 0;
    // Stands in for a thread pool: it runs every range before returning, and the results must not
    // depend on the order.
    static void run(void* self, void (*job)(void*, std::size_t), void* ctx, std::size_t count) {
      auto& b = *static_cast<Backwards*>(self);
      ++b.calls;
      b.most = std::max(b.most, count);
      for (std::size_t c = count; c-- > 0;) job(ctx, c);
    }
  } backwards;
  const oc::rooms::Spread spread{&Backwards::run, &backwards};
  for (int b = 0; b < 30; ++b) {
    std::vector<float> in = noise(a, 100 + static_cast<std::uint64_t>(b));
    if (b >= 6 && b < 16) std::fill(in.begin(), in.end(), 0.0f);  // runs out: P + 1 silent blocks
    std::vector<float> ol(a), orr(a), el(a), er(a), sl_out(a), sr_out(a);
    oc::rooms::process_same_input(pl, pr, in, ol, orr);
    oc::rooms::process_same_input(ql, qr, in, sl_out, sr_out, &spread);
    sl.process(in, el);
    sr.process(in, er);
    ASSERT_TRUE(std::equal(ol.begin(), ol.end(), el.begin())) << "left, block " << b;
    ASSERT_TRUE(std::equal(orr.begin(), orr.end(), er.begin())) << "right, block " << b;
    ASSERT_TRUE(std::equal(sl_out.begin(), sl_out.end(), el.begin())) << "left in ranges, block " << b;
    ASSERT_TRUE(std::equal(sr_out.begin(), sr_out.end(), er.begin())) << "right in ranges, block " << b;
    ASSERT_EQ(pl.sounding(), sl.sounding());
    ASSERT_EQ(pr.sounding(), sr.sounding());
  }
  // Shared out whenever there was sound to multiply, in several ranges.
  EXPECT_GT(backwards.calls, 15u);
  // More than one range must have been handed over at once, or the reversed order would have
  // tested nothing.
  EXPECT_GT(backwards.most, 1u);
  for (int piece = 0; piece < 12; ++piece) {
    // The same convolvers go on from the 30 blocks above. Twelve pieces of 37 make 444 samples,
    // which cross the block boundary six times at changing offsets.
    const std::vector<float> in = noise(37, 500 + static_cast<std::uint64_t>(piece));
    std::vector<float> ol(37), orr(37), el(37), er(37);
    pl.process_chunk(in, ol);
    pr.process_chunk(in, orr);
    sl.process_chunk(in, el);
    sr.process_chunk(in, er);
    ASSERT_TRUE(std::equal(ol.begin(), ol.end(), el.begin())) << "left piece " << piece;
    ASSERT_TRUE(std::equal(orr.begin(), orr.end(), er.begin())) << "right piece " << piece;
  }

  // This response has 30 blocks and a late stage, against 6 partitions and none for hl, which
  // forces the fallback.
  const auto longer = response(30 * a, 43);
  Convolver ml(hl, a), mr = Convolver::with_late(longer, a, 0), tl(hl, a), tr = Convolver::with_late(longer, a, 0);
  for (int b = 0; b < 20; ++b) {
    const std::vector<float> in = noise(a, 700 + static_cast<std::uint64_t>(b));
    std::vector<float> ol(a), orr(a), el(a), er(a);
    oc::rooms::process_same_input(ml, mr, in, ol, orr);
    tl.process(in, el);
    tr.process(in, er);
    ASSERT_TRUE(std::equal(ol.begin(), ol.end(), el.begin())) << "left, block " << b;
    ASSERT_TRUE(std::equal(orr.begin(), orr.end(), er.begin())) << "right, block " << b;
  }
}

TEST(ConvKernels, Avx2FormsEqualScalarTwins) {
  if (!oc::has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  // A 256-bit register holds eight floats. In the dot products 1, 3 and 4 do not fill one, while
  // 31 = 3 * 8 + 7 and 1025 = 128 * 8 + 1 leave a remainder after full ones.
  for (std::size_t n : {1u, 3u, 4u, 31u, 1025u}) {
    auto bins = [&](std::uint64_t seed) {
      const auto f = noise(2 * n, seed);
      std::vector<Bin> v(n);
      for (std::size_t i = 0; i < n; ++i) v[i] = Bin(f[2 * i], f[2 * i + 1]);
      return v;
    };
    const auto h1 = bins(1), h2 = bins(2), h3 = bins(3), h4 = bins(4), x1 = bins(5), x2 = bins(6);
    // The sums start from noise, not zero, so a kernel that overwrites instead of adding would
    // differ from its twin. They carry on through all three kernels below.
    auto a1 = bins(7), a2 = bins(8);
    auto b1 = a1, b2 = a2;
    oc::rooms::mac_scalar(a1, h1, x1);
    oc::rooms::mac_avx2(b1, h1, x1);
    EXPECT_EQ(a1, b1) << n;
    oc::rooms::mac_pair_scalar(a1, a2, h1, h2, x1);
    oc::rooms::mac_pair_avx2(b1, b2, h1, h2, x1);
    EXPECT_EQ(a1, b1) << n;
    EXPECT_EQ(a2, b2) << n;
    oc::rooms::mac_2x2_scalar(a1, a2, h1, h2, h3, h4, x1, x2);
    oc::rooms::mac_2x2_avx2(b1, b2, h1, h2, h3, h4, x1, x2);
    EXPECT_EQ(a1, b1) << n;
    EXPECT_EQ(a2, b2) << n;
    // Against std::complex arithmetic, within rounding.
    std::vector<Bin> c(n), d(n);
    oc::rooms::mac_scalar(c, h1, x1);
    for (std::size_t i = 0; i < n; ++i) d[i] = h1[i] * x1[i];
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(std::abs(c[i] - d[i]), 0.0, 1e-6);

    // The 5 extra samples leave room for dot4, which slides p over q by 0 to 3 samples and so
    // needs n + 3 of them. It gets q as a bare pointer, so the caller must ensure that length.
    const auto p = noise(n, 9), q = noise(n + 5, 10);
    EXPECT_EQ(oc::rooms::dot_scalar(p, q), oc::rooms::dot_avx2(p, q)) << n;
    // Four outputs at once give the bits of four single sums.
    std::array<float, 4> four{}, four_scalar{};
    oc::rooms::dot4_avx2(q.data(), p, four.data());
    oc::rooms::dot4_scalar(q.data(), p, four_scalar.data());
    for (std::size_t m = 0; m < 4; ++m) {
      EXPECT_EQ(four[m], four_scalar[m]) << n;
      EXPECT_EQ(four[m], oc::rooms::dot_avx2(std::span(q).subspan(m, n), p)) << n;
    }
    double ref = 0.0;
    for (std::size_t i = 0; i < n; ++i) ref += double(p[i]) * double(q[i]);
    EXPECT_NEAR(oc::rooms::dot_scalar(p, q), ref, 1e-4) << n;
  }
}
