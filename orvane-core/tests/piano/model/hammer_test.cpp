// The physical hammer: against the rigid power-law contact (analytic), an
// independent integration of one mode, and the scalar step as the AVX2
// step's reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "base/cpu.hpp"
#include "piano/model/hammer.hpp"

namespace oc = orvane_core;
namespace hm = orvane_core::piano::hammer;

namespace {

hm::StrikeInput blow(unsigned key, std::size_t modes, double speed) {
  hm::StrikeInput in;
  in.key = key;
  in.f0 = 27.5 * std::pow(2.0, key / 12.0);
  const double b = 1e-4 * std::pow(2.0, (key - 39.0) / 12.0);
  for (std::size_t n = 1; n <= modes; ++n) {
    in.freqs.push_back(static_cast<double>(n) * in.f0 *
                       std::sqrt(1.0 + b * static_cast<double>(n) * static_cast<double>(n)));
    in.rates.push_back(0.5 + 0.05 * static_cast<double>(n));
  }
  in.position = 0.12;
  in.strings = 3;
  in.speed = speed;
  return in;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

}  // namespace

TEST(Hammer, WithoutModesTheContactIsTheRigidPowerLawOne) {
  const double rate = 48000.0, dt = 1.0 / (4.0 * rate);
  for (unsigned key : {0u, 40u, 87u}) {
    for (double speed : {0.5, 2.0, 5.0}) {
      hm::StrikeInput in = blow(key, 0, speed);
      in.mass = 1.3;
      in.hardness = 0.8;
      hm::HammerEnd end;
      const hm::Strike s = hm::strike(in, rate, hm::hammer_kernels(), &end);
      // The same constants as the model, then the textbook rigid contact.
      const double k = key, p = 2.3 + 0.7 * k / 87.0;
      const double j_model = [&] {
        double sum = 0;
        for (int i = 0; i < 2000; ++i) {
          const double u = (i + 0.5) / 2000.0;
          sum += 2 * u / std::sqrt(std::max(1 - std::pow(1 - u * u, p + 1), 1e-15));
        }
        return sum / 2000;
      }();
      const double tau = 0.006 * std::pow(0.175, k / 87.0);
      const double y = std::pow(tau / (2 * j_model), p + 1);
      const double m = 0.011 - 0.0055 * k / 87.0;
      const double stiffness = in.hardness * 13.5 * m * (p + 1) / (2 * y);
      const double moving = m * in.mass;
      const double delta_max = std::pow((p + 1) * moving * speed * speed / (2 * stiffness), 1 / (p + 1));
      const double j = std::beta(1 / (p + 1), 0.5) / (p + 1);
      EXPECT_NEAR(s.contact, 2 * j * delta_max / speed, dt) << key << " " << speed;
      EXPECT_EQ(s.contacts, 1u);
      EXPECT_NEAR(end.velocity, -speed, 1e-3 * speed);
      EXPECT_TRUE(s.amps.empty());
    }
  }
}

TEST(Hammer, StillHammerNeverTouches) {
  const hm::StrikeInput in = blow(30, 12, 0.0);
  hm::HammerEnd end;
  const hm::Strike s = hm::strike(in, 44100.0, hm::hammer_kernels(), &end);
  EXPECT_EQ(s.contacts, 0u);
  EXPECT_EQ(s.contact, 0.0);
  for (double a : s.amps) EXPECT_EQ(a, 0.0);
  EXPECT_GE(end.time, 0.03);
  EXPECT_LT(end.time, 0.03 + 1.0 / (4 * 44100.0) + 1e-12);
}

TEST(Hammer, DefaultsAndNodes) {
  hm::StrikeInput in = blow(45, 10, 3.0);
  const hm::Strike ref = hm::strike(in, 48000.0);
  EXPECT_GE(ref.contacts, 1u);
  EXPECT_GT(ref.contact, 0.0);
  for (double ph : ref.phases) {
    EXPECT_GE(ph, 0.0);
    EXPECT_LT(ph, 2 * std::numbers::pi);
  }
  // No strings counts as one string.
  hm::StrikeInput one = in, none = in;
  one.strings = 1;
  none.strings = 0;
  EXPECT_TRUE(same_bits(hm::strike(one, 48000.0).amps, hm::strike(none, 48000.0).amps));
  // Modes beyond the rate list decay at 1/s.
  hm::StrikeInput short_rates = in, ones = in;
  short_rates.rates.resize(4);
  for (std::size_t i = 4; i < ones.rates.size(); ++i) ones.rates[i] = 1.0;
  EXPECT_TRUE(same_bits(hm::strike(short_rates, 48000.0).amps, hm::strike(ones, 48000.0).amps));
  // A node at the strike point: struck at the middle, the even modes stay silent.
  hm::StrikeInput middle = in;
  middle.position = 0.5;
  const hm::Strike mid = hm::strike(middle, 48000.0);
  for (std::size_t n = 1; n < mid.amps.size(); n += 2) EXPECT_LT(mid.amps[n], 1e-12 * mid.amps[0]) << n + 1;
  // Pure: the same blow again gives the same result.
  EXPECT_TRUE(same_bits(hm::strike(in, 48000.0).amps, ref.amps));
}

TEST(Hammer, ModeStepIsTheExactDampedResponseToAConstantForce) {
  // One mode, checked against a fine fourth-order Runge-Kutta integration of
  // x'' + 2 sigma x' + (wd^2 + sigma^2) x = w F.
  const double dt = 1.0 / 192000.0, sigma = 3.0, wd = 2 * std::numbers::pi * 440.0, w = 0.7, fm = 1e4;
  alignas(32) double e[4], c[4], s[4], wdv[4], sg[4], wv[4], den[4], x[4] = {}, v[4] = {};
  for (int l = 0; l < 4; ++l) {
    e[l] = std::exp(-sigma * dt);
    c[l] = std::cos(wd * dt);
    s[l] = std::sin(wd * dt);
    wdv[l] = wd;
    sg[l] = sigma;
    wv[l] = l == 0 ? w : 0.0;
    den[l] = wd * wd + sigma * sigma;
  }
  hm::Modes m{4, e, c, s, wdv, sg, wv, den, x, v};
  for (int i = 0; i < 400; ++i) hm::modes_step_scalar(m, fm);
  double rx = 0, rv = 0;
  const int sub = 200;
  const double h = dt / sub, k2 = wd * wd + sigma * sigma;
  auto acc = [&](double px, double pv) { return w * fm - 2 * sigma * pv - k2 * px; };
  for (int i = 0; i < 400 * sub; ++i) {
    const double a1 = acc(rx, rv), b1 = rv;
    const double a2 = acc(rx + h / 2 * b1, rv + h / 2 * a1), b2 = rv + h / 2 * a1;
    const double a3 = acc(rx + h / 2 * b2, rv + h / 2 * a2), b3 = rv + h / 2 * a2;
    const double a4 = acc(rx + h * b3, rv + h * a3), b4 = rv + h * a3;
    rx += h / 6 * (b1 + 2 * b2 + 2 * b3 + b4);
    rv += h / 6 * (a1 + 2 * a2 + 2 * a3 + a4);
  }
  const double scale = w * fm / k2;
  EXPECT_NEAR(x[0], rx, 1e-7 * scale);
  EXPECT_NEAR(v[0], rv, 1e-7 * scale * wd);
  EXPECT_EQ(x[1], 0.0);
}

TEST(Hammer, Avx2StepEqualsTheScalarStepBitForBit) {
  if (!oc::has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  for (std::size_t modes : {1u, 4u, 37u, 160u}) {
    for (double speed : {0.8, 4.0, 12.0}) {
      hm::StrikeInput in = blow(20 + static_cast<unsigned>(modes % 60), modes, speed);
      in.hardness = 1.7;
      in.exponent_add = 0.3;
      const hm::Strike a = hm::strike(in, 48000.0, hm::kHammerScalar);
      const hm::Strike b = hm::strike(in, 48000.0, hm::kHammerAvx2);
      EXPECT_TRUE(same_bits(a.amps, b.amps)) << modes << " " << speed;
      EXPECT_TRUE(same_bits(a.phases, b.phases));
      EXPECT_EQ(a.contact, b.contact);
      EXPECT_EQ(a.contacts, b.contacts);
    }
  }
}

TEST(Hammer, HardTrebleBlowsBounceAndEndTwoMillisecondsAfterTheLastContact) {
  hm::StrikeInput in = blow(87, 40, 20.0);
  in.strings = 2;
  hm::HammerEnd end;
  const hm::Strike s = hm::strike(in, 48000.0, hm::hammer_kernels(), &end);
  EXPECT_GT(s.contacts, 1u);
  EXPECT_LT(end.velocity, 0.0);
  EXPECT_LT(end.time, 0.03);
  EXPECT_GT(end.time, s.contact + 0.002);
}

// The felt's integral, kept per key, against the closed form
// J = sqrt(pi) Gamma(1 + 1/q) / Gamma(1/2 + 1/q) with q = p + 1, and to the
// bit against the same integral worked out afresh (the strike's set-up takes
// the kept value, so its blows must not move).
TEST(Hammer, FeltIntegralOfEveryKeyIsTheIntegralOfItsExponent) {
  for (unsigned key = 0; key < 88; ++key) {
    const double p = hm::felt_exponent(key);
    EXPECT_EQ(p, 2.3 + 0.7 * static_cast<double>(key) / 87.0);
    const double q = p + 1.0;
    const double closed = std::sqrt(std::numbers::pi) * std::tgamma(1.0 + 1.0 / q) / std::tgamma(0.5 + 1.0 / q);
    const double kept = hm::felt_integral_of_key(key);
    EXPECT_NEAR(kept, closed, 2e-3 * closed) << key;
    const double again = hm::felt_integral_of_key(key);
    const double fresh = hm::felt_integral(p);
    EXPECT_EQ(std::memcmp(&kept, &fresh, sizeof kept), 0) << key;
    EXPECT_EQ(std::memcmp(&again, &fresh, sizeof kept), 0) << key;
  }
  // Beyond the keyboard nothing is kept, the integral is still made.
  EXPECT_EQ(hm::felt_integral_of_key(200), hm::felt_integral(hm::felt_exponent(200)));
}
