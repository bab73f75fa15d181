#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "piano/model/body_response.hpp"

namespace org = orvane_core::piano::regulate;

namespace {
constexpr double kRate = 48000.0;
constexpr float kLimit = 1.1885022F;  // +-1.5 dB

// A two-tap body, 1 + g z^-d: its power swings between (1 - g)^2 and
// (1 + g)^2 with period rate/d Hz and averages 1 + g^2 over many periods.
std::vector<float> two_tap(float g, std::size_t d) {
  std::vector<float> ir(d + 1, 0.0F);
  ir[0] = 1.0F;
  ir[d] = g;
  return ir;
}
}  // namespace

TEST(BodyResponse, ShareFollowsTheAnalyticRatioOfATwoTapBody) {
  constexpr float g = 0.9F;
  constexpr std::size_t d = 4096;
  const auto ir = two_tap(g, d);
  const auto body = org::BodyResponse::with_send(ir, ir, kRate, {});
  ASSERT_EQ(body.first().size(), 32769u);
  EXPECT_DOUBLE_EQ(body.bin_width(), kRate / 65536);
  for (const auto& f : body.flat()) EXPECT_EQ(f, std::complex<float>(0, 0));

  // Weights (1, 1, 0): the send is 0.5, the direct parts 1, and the level ratio
  // at share s is |1 + 0.5 s R| / sqrt(1 + 0.25 (1 + g^2)).
  const org::MicWeights w{1.0F, 1.0F, 0.0F};
  const double reference = std::sqrt(1.0 + 0.25 * (1.0 + double(g) * g));
  const double peak_hz = 853 * kRate / d;  // R = 1 + g, high up so the smoothing spans many periods
  const double root = (kLimit * reference - 1.0) / (0.5 * (1.0 + g));
  const float share = body.feed_share(peak_hz, w, kLimit);
  EXPECT_LT(share, 1.0F);
  EXPECT_NEAR(share, root, 2e-3);
  EXPECT_LE(share, root + 1e-4);

  // At a notch, R = 1 - g: the ratio 1.05 / 1.2052 lies inside +-1.5 dB.
  const double notch_hz = (853.5) * kRate / d;
  EXPECT_EQ(body.feed_share(notch_hz, w, kLimit), 1.0F);
  // A plain delta body adds coherently to the direct path, while the reference
  // adds the powers: |1 + 0.5 s| = L sqrt(1.25) at every frequency.
  const std::vector<float> delta{1.0F};
  const auto flat = org::BodyResponse::with_send(delta, delta, kRate, {});
  const double flat_root = (kLimit * std::sqrt(1.25) - 1.0) / 0.5;
  for (double f : {30.0, 440.0, 9000.0}) {
    EXPECT_LE(flat.feed_share(f, w, kLimit), flat_root + 1e-6);
    EXPECT_NEAR(flat.feed_share(f, w, kLimit), flat_root, 1.0 / 32 / 4096);
  }
  // Beyond the last bin the share is 1.
  EXPECT_EQ(body.feed_share(kRate / 2, w, kLimit), 1.0F);
  EXPECT_EQ(body.feed_share(30000.0, w, kLimit), 1.0F);
}

TEST(BodyResponse, TheSendPullsTheLowsTowardsAFlatGain) {
  // A 300 Hz second-order high-pass (Audio EQ Cookbook, Q = 1/sqrt 2): at DC
  // H = 0, so c = mix and the response becomes (1 - mix) R + mix gain.
  const double w0 = 2 * std::numbers::pi * 300 / kRate;
  const double alpha = std::sin(w0) / (2 * std::sqrt(0.5));
  const double a0 = 1 + alpha;
  org::BodySend send;
  send.on = 1;
  send.b0 = float((1 + std::cos(w0)) / 2 / a0);
  send.b1 = float(-(1 + std::cos(w0)) / a0);
  send.b2 = send.b0;
  send.a1 = float(-2 * std::cos(w0) / a0);
  send.a2 = float((1 - alpha) / a0);
  send.mix = 0.75F;
  send.gain = 2.0F;
  const std::vector<float> ir{0.5F, 0.25F};
  const auto body = org::BodyResponse::with_send(ir, {}, kRate, send);
  EXPECT_NEAR(body.flat()[0].real(), 1.5, 1e-4);
  EXPECT_NEAR(body.first()[0].real(), 0.25 * 0.75 + 1.5, 1e-4);
  EXPECT_NEAR(body.second()[0].real(), 1.5, 1e-4);
  // High up the send contributes almost nothing.
  EXPECT_LT(std::abs(body.flat()[20000]), 0.05 * 1.5);
}

TEST(BodyResponse, EarlyEnergyMatchesTheIntegratedSignal) {
  const auto body = org::BodyResponse::with_send({}, {}, kRate, {});
  const org::MicWeights w{0.8F, 0.5F, -0.3F};
  // Partials beyond the last bin see only their microphone gains.
  const double top = 30000.0;
  std::vector<org::EarlyRecord> one{{top, 0.0, std::polar(0.7, 0.4), w, 1.0F}};
  const double x0 = 0.7 * double(0.8F), x1 = 0.7 * std::hypot(double(0.5F), double(0.3F));
  EXPECT_NEAR(body.early_energy(one, 0.5), 0.5 * 0.5 * (x0 * x0 + x1 * x1), 1e-12);
  EXPECT_EQ(body.early_energy({}, 0.5), 0.0);

  // Two close partials beat: their energy is the numeric integral of the
  // squared real signals (the sum-frequency ripple averages out over T).
  auto integrate = [&](const std::vector<org::EarlyRecord>& recs, double t_end) {
    const double dt = 1.0 / 400000;
    double e = 0;
    for (double t = 0; t < t_end; t += dt) {
      std::complex<double> c0 = 0, c1 = 0;
      for (const auto& r : recs) {
        const auto ph = r.amp * std::exp(std::complex<double>(-r.decay, 2 * std::numbers::pi * (r.freq - top)) * t);
        c0 += ph * double(r.weights.w0);
        c1 += ph * std::complex<double>(r.weights.w1, r.weights.w2);
      }
      // Heterodyned to (f - top): the carrier's mean square is half the envelope's.
      e += 0.5 * (std::norm(c0) + std::norm(c1)) * dt;
    }
    return e;
  };
  std::vector<org::EarlyRecord> pair{{top, 2.0, std::polar(0.7, 0.4), w, 1.0F},
                                     {top + 13.0, 5.0, std::polar(0.4, -1.1), w, 1.0F}};
  EXPECT_NEAR(body.early_energy(pair, 0.5), integrate(pair, 0.5), 1e-5);
  // 50 Hz apart the cross term is left out: the sum of the separate energies.
  std::vector<org::EarlyRecord> apart{pair[0], {top + 50.0, 5.0, std::polar(0.4, -1.1), w, 1.0F}};
  EXPECT_NEAR(body.early_energy(apart, 0.5),
              body.early_energy({&apart[0], 1}, 0.5) + body.early_energy({&apart[1], 1}, 0.5), 1e-15);
}

TEST(BodyResponse, FrequenciesFarBeyondTheLastBinSeeNoBody) {
  // So far up that the bin index no longer fits the index type: still beyond
  // the last bin, never a read outside the lists.
  const auto ir = two_tap(0.9F, 4096);
  const auto body = org::BodyResponse::with_send(ir, ir, kRate, {});
  const org::MicWeights w{0.8F, 0.5F, -0.3F};
  for (double f : {1e30, std::numeric_limits<double>::infinity()}) EXPECT_EQ(body.feed_share(f, w, kLimit), 1.0F);
  const std::vector<org::EarlyRecord> far{{1e30, 2.0, std::polar(0.7, 0.4), w, 1.0F}};
  const std::vector<org::EarlyRecord> above{{30000.0, 2.0, std::polar(0.7, 0.4), w, 1.0F}};
  EXPECT_EQ(body.early_energy(far, 0.5), body.early_energy(above, 0.5));
}
