/*
 * Checks the renderer that turns measured band envelopes into a short burst of shaped noise. Each
 * comparison case travels as one Args through both render and the slow twin, which read the same
 * table and must agree sample by sample once the test adds the closing fade to the twin's output.
 * The other tests pin the bins per band, the power a band carries, the effect of seed, spread and
 * gain sign, and the bit-exact overlap-add. The table is shared by reference, so the test that
 * rewrites envelopes works on a copy.
 */
#include "piano/tables/residual.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "base/cpu.hpp"
#include "base/rng.hpp"

namespace rs = orvane_core::piano::residual;
using rs::Residual;

namespace {

const Residual& table() { return *Residual::c5(); }

struct Args {
  std::uint8_t note;
  double velocity, gain, low, high, rate;
  std::uint64_t seed;
  double spread;
};

auto render(const Args& a) {
  return Residual::render(table(), a.note, a.velocity, a.gain, a.low, a.high, a.rate, a.seed, a.spread);
}

// A slow twin of the renderer written from the description alone: a direct
// inverse DFT per frame instead of the FFT, no fade folded into the finish.
std::pair<std::vector<double>, std::vector<double>> twin(const Args& a) {
  const Residual& t = table();
  constexpr double kPi = std::numbers::pi;
  const auto& notes = t.notes;
  const auto above =
      std::upper_bound(notes.begin(), notes.end(), a.note, [](std::uint8_t n, const auto& e) { return n < e.first; });
  // e counts the measured notes at or below a.note. For note 62 between 60 and 63, lo is 60, hi is
  // 63 and fn is 2/3; outside the measured range lo equals hi and fn is 0.
  const std::size_t e = static_cast<std::size_t>(above - notes.begin());
  std::size_t lo = e == 0 ? 0 : e - 1, hi = e == 0 ? 0 : (e < notes.size() ? e : e - 1);
  const double fn = lo == hi ? 0.0 : (a.note - notes[lo].first) / double(notes[hi].first - notes[lo].first);
  std::vector<std::optional<rs::Envelope>> env(24);
  for (std::size_t b = 0; b < 24; ++b) {
    auto l = Residual::env_at(notes[lo].second, t.velocities, a.velocity, b);
    auto h = Residual::env_at(notes[hi].second, t.velocities, a.velocity, b);
    if (l && h) {
      env[b] =
          rs::Envelope{l->peak_db + (h->peak_db - l->peak_db) * fn, l->peak_time + (h->peak_time - l->peak_time) * fn,
                       l->early_slope + (h->early_slope - l->early_slope) * fn,
                       l->late_slope + (h->late_slope - l->late_slope) * fn};
    } else {
      // With an envelope on one side only, that one is used unblended; with none the band stays
      // silent.
      env[b] = l ? l : h;
    }
  }
  const std::size_t J = static_cast<std::size_t>(std::floor(0.4 * a.rate));
  const bool stereo = a.spread > 0;
  // The 512 spare samples take the tails of frames that run past J; the resize at the end drops
  // them.
  std::vector<double> x(J + 512), y(stereo ? J + 512 : 0);
  // Bins left at -1 lie outside the bands and stay silent, as does bin 0, which the loop below
  // skips.
  std::vector<int> band(257, -1);
  std::vector<int> count(24);
  for (int k = 1; k <= 256; ++k) {
    const double f = k * a.rate / 512;
    for (int b = 0; b < 24; ++b)
      if (t.band_edges_hz[b] <= f && f < t.band_edges_hz[b + 1]) {
        band[k] = b;
        ++count[b];
        break;
      }
  }
  orvane_core::SplitMix64 s1(a.seed ^ 0x9e3779b931177604ULL), s2(a.seed ^ 0x9e3779b92e947c16ULL);
  const auto phasor = [&](std::uint64_t z) {
    // The top 12 bits of the draw pick one of 4096 equally spaced phases.
    const double ang = 2 * kPi * double(z >> 52) / 4096;
    return std::complex<double>(std::cos(ang), std::sin(ang));
  };
  std::vector<double> cosine(512), sine(512);
  for (int i = 0; i < 512; ++i) cosine[i] = std::cos(2 * kPi * i / 512), sine[i] = std::sin(2 * kPi * i / 512);
  const auto idft = [&](std::vector<std::complex<double>>& X, std::vector<double>& buf, std::size_t start) {
    for (std::size_t n = 0; n < 512 && start + n < buf.size(); ++n) {
      // The signal is real, so bins 0 and 256 count once and the bins between count twice for
      // their mirror images. There is no division by 512; the amplitudes allow for that.
      double v = X[0].real() + X[256].real() * (n % 2 ? -1 : 1);
      for (std::size_t k = 1; k < 256; ++k) {
        const std::size_t i = (k * n) % 512;
        v += 2 * (X[k].real() * cosine[i] - X[k].imag() * sine[i]);
      }
      // Hann window. With a hop of 128, four windows overlap and their squares add up to 1.5, the
      // factor divided out in amp.
      buf[start + n] += v * (0.5 - 0.5 * cosine[n]);
    }
  };
  for (std::size_t j = 0; j <= J / 128 + 3; ++j) {
    // The envelope is read at the frame's centre, 256 samples in: 5.33 ms for frame 0 at 48000.
    const double tj = (128.0 * static_cast<double>(j) + 256) / a.rate;
    std::vector<double> amp(24, 0.0);
    bool any = false;
    for (int b = 0; b < 24; ++b) {
      if (!env[b]) continue;
      const double lv = rs::level_at(*env[b], tj);
      const double g = std::sqrt(t.band_edges_hz[b] * t.band_edges_hz[b + 1]) < 500 ? a.low : a.high;
      if (lv > -100 && g > 0 && count[b] > 0) {
        any = true;
        // A bin of amplitude A has mean square 2A^2, so the band's power is shared over its bins.
        // At -10 dB, gain 2, g 1 and 5 bins this is sqrt(0.1333 / 15), about 0.094.
        amp[b] = std::sqrt(std::pow(10, lv / 10) / 3 * a.gain * a.gain * g * g / (2 * count[b] * 1.5));
      }
    }
    if (!any) continue;
    std::vector<std::complex<double>> X(257), Y(257);
    for (int k = 0; k <= 256; ++k) {
      // Silent bins and silent frames draw no random number. The renderer must skip the same
      // draws, or all later phases would differ.
      if (band[k] < 0 || amp[band[k]] <= 0) continue;
      const auto p1 = phasor(s1.next());
      X[k] = amp[band[k]] * p1;
      if (!stereo) continue;
      const auto p2 = phasor(s2.next());
      const double M = std::clamp((k * a.rate / 512 - 110) / 180, 0.0, 1.0);
      // A smooth step from 0.35 at 110 Hz and below to 1 at 290 Hz and above, scaled by spread;
      // bass is kept closer to the first channel.
      const double sk = ((3 - 2 * M) * (0.65 * M * M) + 0.35) * a.spread;
      const auto m = p2 * sk + p1 * (1 - sk);
      // Scaling m to unit length gives both channels the same amplitude in each bin; the floor
      // avoids dividing by zero when the two phasors cancel.
      Y[k] = amp[band[k]] * m / std::max(std::abs(m), 1e-9);
    }
    idft(X, x, 128 * j);
    if (stereo) idft(Y, y, 128 * j);
  }
  x.resize(J);
  if (stereo) y.resize(J);
  return {x, y};
}

// Gives 0 for an empty vector as well as for a silent one.
double peak(const std::vector<double>& v) {
  double m = 0;
  for (double s : v) m = std::max(m, std::abs(s));
  return m;
}

}  // namespace

TEST(ResidualRender, MatchesADirectInverseDftAndFadesToZero) {
  const Args cases[] = {
      {60, 100, 0.3, 0.8, 1.2, 48000, 7, 1.0},
      {62, 35, 1.0, 1.5, 0.5, 44100, 99, 0.5},   // between measured notes 60 and 63
      {108, 127, 0.2, 1.0, 1.0, 48000, 3, 0.0},  // above the last measured note, mono
      {70, 64, 0.5, 0.0, 1.0, 48000, 12, 0.3},   // low bands off
  };
  for (const Args& a : cases) {
    SCOPED_TRACE(testing::Message() << "note " << int(a.note) << " rate " << a.rate);
    const auto [left, right] = render(a);
    const auto [tl, tr] = twin(a);
    const std::size_t J = static_cast<std::size_t>(std::floor(0.4 * a.rate));
    const std::size_t fade = static_cast<std::size_t>(std::floor(0.05 * a.rate));
    ASSERT_EQ(left.size(), J);
    ASSERT_EQ(right.size(), a.spread > 0 ? J : 0u);
    for (const auto& [got, want] : {std::pair{&left, &tl}, std::pair{&right, &tr}}) {
      if (got->empty()) continue;
      const double scale = peak(*want);
      ASSERT_GT(scale, 0.0);
      for (std::size_t i = 0; i < J; ++i) {
        const std::size_t back = J - 1 - i;
        // The twin has no fade, so it is applied here: at 48000 the last 2400 samples fall
        // linearly, with half the level at back = 1200 and zero at back = 0.
        const double expected = back < fade ? (*want)[i] * double(back) / double(fade) : (*want)[i];
        ASSERT_NEAR((*got)[i], expected, 2e-6 * scale) << "sample " << i;
      }
      EXPECT_EQ(got->back(), 0.0f);
      EXPECT_NE((*got)[J - fade - 1], 0.0f);  // the fade starts 50 ms before the end, no earlier
    }
  }
}

TEST(ResidualRender, BandsAndLevels) {
  const auto& edges = table().band_edges_hz;
  using Counts = std::array<std::size_t, 24>;
  EXPECT_EQ(rs::bins_per_band(edges, 48000),
            (Counts{0, 1, 1, 1, 1, 2, 1, 2, 3, 2, 4, 4, 5, 6, 7, 8, 10, 12, 15, 17, 21, 25, 29, 36}));
  // Bins lie about 86.1 Hz apart here against 93.75 Hz at 48000, so a narrow band can hold none.
  EXPECT_EQ(rs::bins_per_band(edges, 44100)[1], 0u);

  // Each band carries a third of its measured power: at 0.2 s into a
  // one-band note the mean square follows 10^(L/10) x gain^2 / 3.
  Residual one = table();
  for (auto& [note, layers] : one.notes)
    for (auto& layer : layers)
      for (std::size_t b = 0; b < layer.size(); ++b)
        layer[b] = b == 12 ? std::optional(rs::Envelope{-10.0, 0.0, 0.0, 0.0}) : std::nullopt;
  const auto [left, right] = Residual::render(one, 60, 90, 2.0, 0.0, 1.0, 48000, 5, 1.0);
  for (const auto* ch : {&left, &right}) {
    double sum = 0;
    // 0.1 s to 0.3 s, clear of the fade that starts at 0.35 s. The expected mean square is 0.1 * 4
    // / 3, and random phases make the 20 percent margin necessary.
    for (std::size_t i = 4800; i < 14400; ++i) sum += double((*ch)[i]) * (*ch)[i];
    EXPECT_NEAR(sum / 9600 / (std::pow(10.0, -1.0) * 4.0 / 3.0), 1.0, 0.2);
  }
  // Gains at or below zero (or a level fallen to -100 dB) make no sound.
  EXPECT_EQ(peak(std::vector<double>(left.begin(), left.end())) > 0, true);
  const auto [quiet, none] = Residual::render(one, 60, 90, 2.0, 1.0, -1.0, 48000, 5, 0.0);
  EXPECT_EQ(peak(std::vector<double>(quiet.begin(), quiet.end())), 0.0);
  EXPECT_TRUE(none.empty());
}

TEST(ResidualRender, SeedsSpreadAndSignOfGain) {
  const Args a{64, 80, 0.7, 1.0, 1.0, 48000, 42, 0.6};
  const auto [l1, r1] = render(a);
  EXPECT_EQ(render(a), std::pair(l1, r1));
  Args neg = a;
  neg.gain = -0.7;
  // Gain enters as a square, so its sign has no effect.
  EXPECT_EQ(render(neg).first, l1);
  Args other = a;
  other.seed = 43;
  const auto [l2, r2] = render(other);
  EXPECT_NE(l2, l1);
  EXPECT_NE(r2, r1);
  EXPECT_NE(r1, l1);
  // The second channel draws from its own stream: without spread the first
  // channel is unchanged and the second is empty.
  for (double spread : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    Args mono = a;
    // NaN fails the test spread > 0 just as zero and negative values do, so it also means mono.
    mono.spread = spread;
    const auto [l, r] = render(mono);
    EXPECT_EQ(l, l1);
    EXPECT_TRUE(r.empty());
  }
  EXPECT_TRUE(Residual::render(table(), 60, 90, 1, 1, 1, 0.0, 1, 1).first.empty());
}

// The overlap-add of a frame: the AVX2 form gives the scalar twin's bits,
// which are the formula's, tails included.
TEST(ResidualRender, OverlapAddTwinsGiveTheFormulasBits) {
  using namespace orvane_core::piano::residual;
  orvane_core::SplitMix64 r(77);
  std::vector<double> from(512), window(512), base(512);
  for (std::size_t i = 0; i < 512; ++i) {
    from[i] = r.uniform() * 2.0 - 1.0;
    window[i] = r.uniform();
    base[i] = r.uniform() - 0.5;
  }
  // AVX2 handles four doubles at a time: 0 and 3 fill no vector, 4 fills one, and 511 leaves three
  // over.
  for (const std::size_t count : {std::size_t{0}, std::size_t{3}, std::size_t{4}, std::size_t{511}, std::size_t{512}}) {
    std::vector<double> s = base, v = base;
    add_windowed_scalar(s.data(), from.data(), window.data(), count);
    for (std::size_t i = 0; i < 512; ++i) EXPECT_EQ(s[i], i < count ? base[i] + from[i] * window[i] : base[i]);
    if (!orvane_core::has_avx2()) continue;
    add_windowed_avx2(v.data(), from.data(), window.data(), count);
    // Comparing all 512 values also catches a write past count.
    EXPECT_EQ(s, v) << count;
  }
}
