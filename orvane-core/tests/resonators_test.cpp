#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "stream/resonators.hpp"

namespace vc = orvane_core::stream::voices;

namespace {

constexpr float kRate = 48000.0f;

// The poles of y = a x + b y1 + c y2 are the roots of z^2 - b z - c.
std::complex<double> upper_pole(const vc::Reso& r) {
  const std::complex<double> disc = std::sqrt(std::complex<double>(double(r.b) * r.b + 4.0 * r.c));
  const std::complex<double> z = (double(r.b) + disc) / 2.0;
  return z.imag() >= 0 ? z : std::conj(z);
}

vc::TractFilters vowel_filters() {
  vc::TractFilters f;
  f.formant_freq = {700, 1220, 2600, 3300, 4200};
  f.formant_bw = {80, 90, 120, 150, 200};
  f.nasal_amount = 0.0f;
  f.nasal_zero = 0.0f;
  return f;
}

// A value no computation gives: a coefficient still holding it was not touched.
constexpr float kMark = 12345.0f;

void mark_all(vc::TractFilters& f) {
  for (auto& r : f.formants) r.a = r.b = r.c = kMark;
  f.nasal_pole.a = f.nasal_pole.b = f.nasal_pole.c = kMark;
  f.nasal_zero_coef.a = f.nasal_zero_coef.b = f.nasal_zero_coef.c = kMark;
}

}  // namespace

TEST(Reso, PolesSitAtTheFrequencyAndBandwidthWithUnityGainAtZeroHz) {
  struct Case {
    float freq, bw;
  };
  for (const Case c : {Case{270, 100}, Case{700, 80}, Case{2600, 300}, Case{12000, 1400}}) {
    vc::Reso r;
    r.set(c.freq, c.bw, kRate);
    const std::complex<double> z = upper_pole(r);
    EXPECT_NEAR(std::abs(z), std::exp(-std::numbers::pi * c.bw / kRate), 1e-6) << c.freq;
    EXPECT_NEAR(std::arg(z), 2.0 * std::numbers::pi * c.freq / kRate, 1e-5) << c.freq;
    EXPECT_NEAR(r.a / (1.0 - r.b - r.c), 1.0, 1e-6);
  }
}

TEST(SetFilters, FirstCallSetsEverythingAndAZeroAmountZeroCancelsThePole) {
  vc::TractFilters f = vowel_filters();
  mark_all(f);
  const float scale = 0.9f * 1.1f;  // an alto: women's types lift the pole
  vc::set_filters(kRate, f, scale);
  for (std::size_t i = 0; i < vc::kFormants; ++i) {
    vc::Reso want;
    want.set(f.formant_freq[i], f.formant_bw[i], kRate);
    EXPECT_FLOAT_EQ(f.formants[i].a, want.a) << i;
    EXPECT_FLOAT_EQ(f.formants[i].b, want.b) << i;
    EXPECT_FLOAT_EQ(f.formants[i].c, want.c) << i;
  }
  EXPECT_NEAR(std::arg(upper_pole(f.nasal_pole)), 2.0 * std::numbers::pi * 270.0 * scale / kRate, 1e-6);
  EXPECT_NEAR(std::abs(upper_pole(f.nasal_pole)), std::exp(-std::numbers::pi * 100.0 / kRate), 1e-6);
  // At amount 0 the zero is the pole's inverse: the pair passes the signal
  // unchanged.
  EXPECT_FLOAT_EQ(f.nasal_zero_coef.a, 1.0f / f.nasal_pole.a);
  EXPECT_FLOAT_EQ(f.nasal_zero_coef.b, -f.nasal_pole.b / f.nasal_pole.a);
  EXPECT_FLOAT_EQ(f.nasal_zero_coef.c, -f.nasal_pole.c / f.nasal_pole.a);
  EXPECT_EQ(f.applied_zero, 600.0f);
}

TEST(SetFilters, RecomputesOnlyWhatMoved) {
  vc::TractFilters f = vowel_filters();
  vc::set_filters(kRate, f, 0.98f);
  const vc::TractFilters settled = f;

  // Unchanged targets, and a zero of 0 against an applied 600: no change.
  mark_all(f);
  vc::set_filters(kRate, f, 0.98f);
  f.nasal_zero = 600.0f;
  vc::set_filters(kRate, f, 0.98f);
  for (const auto& r : f.formants) EXPECT_EQ(r.a, kMark);
  EXPECT_EQ(f.nasal_zero_coef.a, kMark);

  // A new F2 frequency: only F2 is recomputed, from its cached radius.
  f = settled;
  mark_all(f);
  f.formant_freq[1] = 1300.0f;
  vc::set_filters(kRate, f, 0.98f);
  EXPECT_NE(f.formants[1].a, kMark);
  EXPECT_FLOAT_EQ(f.formants[1].c, settled.formants[1].c);
  for (std::size_t i : {0u, 2u, 3u, 4u}) EXPECT_EQ(f.formants[i].a, kMark) << i;
  EXPECT_EQ(f.nasal_pole.a, kMark);
  EXPECT_EQ(f.nasal_zero_coef.a, kMark);

  // A new F4 bandwidth: a new radius; the nasal amount moves the zero but
  // never the pole.
  f = settled;
  mark_all(f);
  f.formant_bw[3] = 300.0f;
  f.nasal_amount = 0.5f;
  f.nasal_zero = 1000.0f;
  vc::set_filters(kRate, f, 0.98f);
  EXPECT_FLOAT_EQ(f.formant_radius[3], std::exp(-std::numbers::pi_v<float> * 300.0f / kRate));
  EXPECT_NE(f.formants[3].a, kMark);
  EXPECT_EQ(f.formants[0].a, kMark);
  EXPECT_EQ(f.nasal_pole.a, kMark);
  vc::Reso zero;
  zero.set(0.98f * ((1000.0f - 270.0f) * 0.5f + 270.0f), (400.0f * 0.06f + 60.0f) * 0.5f + 100.0f, kRate);
  EXPECT_FLOAT_EQ(f.nasal_zero_coef.a, 1.0f / zero.a);

  // Clearing the applied nasal value (as after a non-finite state) redoes all.
  f.applied_nasal = std::numeric_limits<float>::quiet_NaN();
  mark_all(f);
  vc::set_filters(kRate, f, 0.98f);
  for (const auto& r : f.formants) EXPECT_NE(r.a, kMark);
  EXPECT_NE(f.nasal_pole.a, kMark);
}

TEST(SetFilters, TheZeroStaysBelowPointFourTwoOfTheRate) {
  vc::TractFilters f = vowel_filters();
  f.nasal_amount = 1.0f;
  f.nasal_zero = 30000.0f;
  vc::set_filters(8000.0f, f, 1.0f);
  // The zero's coefficients are the inverse of a resonator at 0.42 rate.
  const float b = -f.nasal_zero_coef.b / f.nasal_zero_coef.a;
  const float c = -f.nasal_zero_coef.c / f.nasal_zero_coef.a;
  const float r = std::sqrt(-c);
  EXPECT_NEAR(std::acos(b / (2.0f * r)), 2.0 * std::numbers::pi * 0.42, 1e-4);
}

TEST(AirGain, FollowsTheLawForMenAndWomen) {
  struct Case {
    float air;
    bool women;
    float db;
  };
  for (const Case c : {Case{0, false, 4}, Case{0, true, 1.5}, Case{1, false, 9}, Case{1, true, 6.48},
                       Case{3, false, 12}, Case{3, true, 9.48}})
    EXPECT_FLOAT_EQ(vc::air_gain_db(c.air, c.women), c.db) << c.air << " " << c.women;
}
