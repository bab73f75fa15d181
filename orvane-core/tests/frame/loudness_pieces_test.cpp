// Loudness over a take in pieces: the meter gives integrated and
// true_peak_db's numbers for any cut into pieces, and levelling piece by
// piece gives the numbers and samples of levelling the whole take at once as
// it was done before (that way kept here, copying the take for every pass, as
// the reference), bit for bit: quiet takes raised into the limiter, loud ones
// lowered, one whose target is out of reach, a take of 0.3 s and silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "base/rng.hpp"
#include "frame/limiter.hpp"
#include "frame/loudness.hpp"

namespace oc = orvane_core;
namespace ld = orvane_core::loudness;

namespace {

// Struck tones with accents and a little noise.
std::vector<float> strikes(double rate, double seconds, double amp, std::uint64_t seed) {
  oc::SplitMix64 rng(seed);
  std::vector<float> s(static_cast<std::size_t>(seconds * rate), 0.0f);
  int count = 0;
  // The bound leaves at least 0.2 s after each strike, and a take of 0.3 s still gets one, at 0.
  for (double at = 0.0; at < seconds - 0.2; at += 0.37) {
    const double f = 110.0 * std::pow(2.0, std::floor(rng.uniform() * 24.0) / 12.0);
    const double a = amp * (0.3 + 0.7 * rng.uniform()) * (++count % 5 == 0 ? 8.0 : 1.0);
    const auto start = static_cast<std::size_t>(at * rate);
    for (std::size_t i = start; i < s.size(); ++i) {
      const double t = static_cast<double>(i - start) / rate;
      // Each strike rings to the end of the take, so the tails add up. The noise scales with amp
      // too, so amp 0 gives true silence.
      s[i] += static_cast<float>(a * std::exp(-3.0 * t) * std::sin(2 * std::numbers::pi * f * t) +
                                 amp * 0.01 * (rng.uniform() - 0.5));
    }
  }
  return s;
}

// Levelling as it was done before, on the whole take.
std::optional<ld::Levelled> whole_take(std::vector<float>& left, std::vector<float>& right, double rate, double target,
                                       double ceiling, double most_limiting) {
  const std::size_t n = std::min(left.size(), right.size());
  const std::span<const float> in_l(left.data(), n), in_r(right.data(), n);
  const double i0 = ld::integrated(in_l, in_r, rate);
  if (!std::isfinite(i0)) return std::nullopt;
  const double p0 = ld::true_peak_db(in_l, in_r);
  // The most gain that keeps the peak within most_limiting of the ceiling: a peak of -20 dB, a
  // ceiling of -1 and 12 dB of limiting allow 31 dB.
  const double h = ceiling - p0 + most_limiting;
  double g = std::isnan(h) ? target - i0 : std::min(target - i0, h);
  double c = ceiling;
  constexpr std::size_t kPiece = 256;
  std::vector<float> buf_l, buf_r;
  double i = -INFINITY, p = -INFINITY, most = 0.0, share = 0.0, i_prev = 0.0, g_prev = 0.0;
  bool capped = false;
  // Each pass starts again from the unlevelled input with a fresh limiter; what one pass teaches
  // the next is the gain g and the limiter's ceiling c.
  for (int pass = 0; pass < 8; ++pass) {
    oc::Limiter lim = oc::Limiter::with_ceiling(rate, static_cast<float>(std::pow(10.0, c / 20.0)));
    const std::size_t la = lim.lookahead();
    buf_l.assign(in_l.begin(), in_l.end());
    buf_r.assign(in_r.begin(), in_r.end());
    // The limiter delays its output by la frames, so la zeros push the last frames out. Erasing
    // the first la frames afterwards restores the length n and the alignment with the input.
    buf_l.resize(n + la, 0.0f);
    buf_r.resize(n + la, 0.0f);
    const auto gain = static_cast<float>(std::pow(10.0, g / 20.0));
    float lowest = 1.0f;
    std::size_t pieces = 0, limited = 0;
    for (std::size_t off = 0; off < n + la; off += kPiece) {
      const std::size_t len = std::min(kPiece, n + la - off);
      const float low = lim.process(std::span(buf_l).subspan(off, len), std::span(buf_r).subspan(off, len), gain, gain);
      lowest = std::min(lowest, low);
      ++pieces;
      // share counts pieces, not frames: a piece is limited if its lowest gain fell under 0.99
      // anywhere in it, so kPiece affects the number.
      if (low < 0.99f) ++limited;
    }
    most = std::max(0.0, -20.0 * std::log10(std::max(static_cast<double>(lowest), 1e-6)));
    share = static_cast<double>(limited) / static_cast<double>(pieces);
    buf_l.erase(buf_l.begin(), buf_l.begin() + static_cast<std::ptrdiff_t>(la));
    buf_r.erase(buf_r.begin(), buf_r.begin() + static_cast<std::ptrdiff_t>(la));
    i = ld::integrated(buf_l, buf_r, rate);
    p = ld::true_peak_db(buf_l, buf_r);
    const double err = target - i;
    const double over = p - ceiling;
    if (std::abs(err) < 0.05 && over <= 0.0) break;
    bool stop = false;
    double g_next = g;
    // The target needs more gain than h allows. The gain stays as it is, and a further pass is run
    // only if the peak is still over the ceiling.
    if (err > 0.0 && h < g + err) {
      capped = true;
      stop = over <= 0.0;
    } else {
      double slope = 1.0;
      // Under limiting, loudness rises less than the gain. If 2 dB more gain brought 1 dB, the
      // slope is 0.5 and an error of 0.5 dB asks for 1 dB more. The lower clamp keeps a step
      // within four times the error.
      if (pass > 0 && std::abs(g - g_prev) > 0.001) slope = std::clamp((i - i_prev) / (g - g_prev), 0.25, 1.0);
      g_next = g + err / slope;
      if (!std::isnan(h)) g_next = std::min(g_next, h);
    }
    // The limiter acts on samples, while p also counts the points between them. A peak of -0.9 dB
    // against -1 lowers c by 0.12.
    if (over > 0.0) c -= over + 0.02;
    // Leaving before g moves on keeps the reported gain the one that made these buffers.
    if (stop || pass == 7) break;
    i_prev = i;
    g_prev = g;
    g = g_next;
  }
  // A peak still over after the last pass is trimmed by a flat factor, which lowers the loudness
  // by the same number of dB. i must be corrected before p is overwritten; g does not include the
  // trim.
  if (p > ceiling) {
    const auto f = static_cast<float>(std::pow(10.0, (ceiling - p) / 20.0));
    for (float& v : buf_l) v *= f;
    for (float& v : buf_r) v *= f;
    i -= p - ceiling;
    p = ceiling;
  }
  left = std::move(buf_l);
  right = std::move(buf_r);
  return ld::Levelled{i0, i, p, g, most, share, capped};
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  // Comparing bytes tells 0.0 from -0.0 and lets equal not-a-number patterns match, unlike ==.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

TEST(LoudnessPieces, TheMeterGivesTheWholeTakesNumbers) {
  const double rate = 48000.0;
  auto l = strikes(rate, 6.0, 0.05, 3), r = strikes(rate, 6.0, 0.04, 4);
  l[1000] = std::numeric_limits<float>::quiet_NaN();  // passed over by the peak
  // The cuts fall below, at and far above the interpolator's 16 taps, so its window has to carry
  // over from piece to piece. 70000 leaves a shorter last piece, and l.size() is the uncut take.
  for (const std::size_t cut : {std::size_t{1}, std::size_t{7}, std::size_t{15}, std::size_t{16}, std::size_t{1023},
                                std::size_t{4800}, std::size_t{70000}, l.size()}) {
    ld::Meter m(rate);
    for (std::size_t at = 0; at < l.size(); at += cut) {
      const std::size_t n = std::min(cut, l.size() - at);
      m.add(std::span(l).subspan(at, n), std::span(r).subspan(at, n));
    }
    EXPECT_EQ(m.integrated(), ld::integrated(l, r, rate)) << cut;
    EXPECT_EQ(m.true_peak_db(), ld::true_peak_db(l, r)) << cut;
  }
}

TEST(LoudnessPieces, LevellingInPiecesIsLevellingTheWhole) {
  struct Case {
    const char* what;
    double rate, seconds, amp, target;
  };
  for (const Case& c :
       {Case{"quiet, raised into the limiter", 48000.0, 9.0, 0.01, -14.0},
        Case{"loud, lowered", 44100.0, 5.0, 0.3, -18.0}, Case{"out of reach", 96000.0, 3.0, 0.002, -6.0},
        Case{"0.3 s", 48000.0, 0.3, 0.1, -14.0}, Case{"silence", 48000.0, 2.0, 0.0, -14.0}}) {
    SCOPED_TRACE(c.what);
    auto l = strikes(c.rate, c.seconds, c.amp, 11), r = strikes(c.rate, c.seconds, c.amp * 0.8, 12);
    // The reference cuts both outputs to the shorter length, and same_bits compares sizes, so the
    // left channel must lose its last 100 frames too.
    r.resize(r.size() - 100);  // the common length counts
    auto want_l = l, want_r = r, got_l = l, got_r = r;
    const auto want = whole_take(want_l, want_r, c.rate, c.target, -1.0, 12.0);
    const auto got = ld::level_to_at_most(got_l, got_r, c.rate, c.target, -1.0, 12.0);
    ASSERT_EQ(got.has_value(), want.has_value());
    // No result means the loudness was not finite, as for silence or a take too short to measure;
    // the samples must then stay as they were.
    if (!want) {
      EXPECT_TRUE(same_bits(got_l, l)) << "untouched";
      continue;
    }
    EXPECT_EQ(got->before, want->before);
    EXPECT_EQ(got->after, want->after);
    EXPECT_EQ(got->peak, want->peak);
    EXPECT_EQ(got->gain, want->gain);
    EXPECT_EQ(got->most, want->most);
    EXPECT_EQ(got->share, want->share);
    EXPECT_EQ(got->capped, want->capped);
    EXPECT_TRUE(same_bits(got_l, want_l));
    EXPECT_TRUE(same_bits(got_r, want_r));
  }
}

}  // namespace
