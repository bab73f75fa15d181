#include "voices/synth/resonators.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "frame/params.hpp"
#include "voices/plan/voice_values.hpp"
#include "voices/synth/glottal.hpp"
#include "voices/synth/singer.hpp"

namespace oc = orvane_core;
namespace vc = orvane_core::voices;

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

TEST(SetFilters, ASingersNasalPoleFollowsItsVoiceType) {
  EXPECT_FLOAT_EQ(vc::nasal_scale(2), 0.98f);         // Tenor
  EXPECT_FLOAT_EQ(vc::nasal_scale(3), 0.90f * 1.1f);  // Alto: a women's type
  vc::Singer s;
  s.voice_type = 5;
  s.filters = vowel_filters();
  vc::set_filters(kRate, s);
  EXPECT_NEAR(std::arg(upper_pole(s.filters.nasal_pole)), 2.0 * std::numbers::pi * 270.0 * 0.96 * 1.1 / kRate, 1e-6);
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
  for (const Case c : {Case{0, false, 4}, Case{0, true, 1.5}, Case{1, false, 9}, Case{1, true, 6.48f},
                       Case{3, false, 12}, Case{3, true, 9.48f}})
    EXPECT_FLOAT_EQ(vc::air_gain_db(c.air, c.women), c.db) << c.air << " " << c.women;
}

namespace {

// A voice's values with an empty breath-gain cache, as a new engine has them.
struct Voice {
  vc::VoiceValues values;
  vc::GainCache gain_cache{};
};

Voice engine_with(std::initializer_list<std::pair<const char*, double>> settings) {
  oc::Params p;
  for (const auto& [name, value] : settings) EXPECT_TRUE(p.set(name, value)) << name;
  return Voice{vc::voice_values(p.resolved(), 48000.0, 0)};
}

vc::BreathGains breath_gains(Voice& v, std::size_t type, const vc::FormantSet& vowel, std::uint8_t note, float effort,
                             float intensity) {
  return vc::breath_gains(v.values, v.gain_cache, type, vowel, note, effort, intensity);
}

const vc::FormantSet& aah(bool women) { return vc::vowel_table(women)[0]; }

}  // namespace

TEST(BreathGains, AirIsCappedAtTwoDecibelsOfHeardPower) {
  int capped = 0, free = 0;
  for (const double air : {0.0, 1.0, 3.0}) {
    Voice e = engine_with({{"voice_air", air}, {"voice_vib_depth", 0.0}});
    for (const std::size_t type : {std::size_t{0}, std::size_t{2}, std::size_t{5}}) {
      // "a" gently sung stays under the cap; "i" sung hard goes over it.
      for (const auto& [vowel_index, effort] : {std::pair{0, 0.5f}, std::pair{2, 1.0f}}) {
        const bool women = vc::voice_type_row(type).women;
        const vc::FormantSet& vowel = vc::vowel_table(women)[vowel_index];
        const std::uint8_t note = women ? 69 : 57;
        const vc::BreathGains g = breath_gains(e, type, vowel, note, effort, 0.0f);

        // The heard power of the same note, straight from the harmonics.
        vc::HeardHarmonics h;
        const float f0 = 440.0f * std::exp2((note - 69.0f) / 12.0f);
        vc::heard_harmonics(e.values, h, type, vowel, f0, effort, 0.0f, 2, true);
        const float plain = h.power(true, std::nullopt);
        auto boosted = [&](float db) { return h.power(true, vc::air_eq(h.formant_scale, e.values.rate, db)); };
        const float law = vc::air_gain_db(static_cast<float>(air), women);
        const float limit = plain * 1.5848932f;
        if (boosted(law) <= limit) {
          ++free;
          EXPECT_EQ(g.air_db, law) << air << " " << type;
        } else {
          ++capped;
          // The largest of the eight bisection points within the cap: one
          // step of law/256 higher goes over it.
          EXPECT_LE(boosted(g.air_db), limit) << air << " " << type;
          EXPECT_GT(boosted(g.air_db + law / 256.0f), limit) << air << " " << type;
          const float steps = g.air_db / (law / 256.0f);
          EXPECT_NEAR(steps, std::round(steps), 1e-3f);
        }
        // Without vibrato or breathiness the compensation undoes the boost: at
        // most 2 dB down, never up.
        EXPECT_LE(g.loudness_gain, 1.0f);
        EXPECT_GE(g.loudness_gain, 1.0f / std::sqrt(1.5848932f) - 1e-6f);
        EXPECT_NEAR(g.loudness_gain * g.loudness_gain * boosted(g.air_db), plain, 1e-4f * plain);
      }
    }
  }
  EXPECT_GT(capped, 0);
  EXPECT_GT(free, 0);
}

TEST(BreathGains, NoBreathGivesAUnitNoiseGainAndBreathAFiniteOne) {
  Voice clean = engine_with({{"voice_breath", 0.0}});
  EXPECT_EQ(breath_gains(clean, 2, aah(false), 60, 0.45f, 0.0f).noise_gain, 1.0f);
  for (const double breath : {0.3, 2.0}) {
    Voice e = engine_with({{"voice_breath", breath}, {"voice_nasal", 0.4}, {"voice_air", 1.0}});
    const vc::BreathGains g = breath_gains(e, 4, aah(true), 72, 0.7f, 0.3f);
    EXPECT_GE(g.noise_gain, 0.1f);
    EXPECT_LE(g.noise_gain, 4.0f);
    EXPECT_NE(g.noise_gain, 1.0f);
    EXPECT_GE(g.loudness_gain, 0.1f);
    EXPECT_LE(g.loudness_gain, 4.0f);
  }
}

TEST(BreathGains, RepeatedCallsComeFromTheCache) {
  Voice e = engine_with({{"voice_breath", 0.8}, {"voice_air", 2.0}});
  const vc::FormantSet vowel = vc::vowel_table(false)[3];
  const vc::BreathGains first = breath_gains(e, 1, vowel, 50, 0.45f, 0.2f);
  const vc::BreathGains again = breath_gains(e, 1, vowel, 50, 0.45f, 0.2f);
  EXPECT_EQ(first.loudness_gain, again.loudness_gain);
  EXPECT_EQ(first.noise_gain, again.noise_gain);
  EXPECT_EQ(first.air_db, again.air_db);

  // Marking the filled entry shows where the second answer came from; any
  // other argument misses it.
  auto filled = std::find_if(e.gain_cache.begin(), e.gain_cache.end(), [](const auto& c) { return c.filled; });
  ASSERT_NE(filled, e.gain_cache.end());
  filled->gains.noise_gain = -7.0f;
  EXPECT_EQ(breath_gains(e, 1, vowel, 50, 0.45f, 0.2f).noise_gain, -7.0f);
  EXPECT_EQ(breath_gains(e, 1, vowel, 50, 0.45f, 0.2f + 1e-7f).noise_gain, first.noise_gain);
  vc::FormantSet moved = vowel;
  moved.nasal_zero = 1.0f;
  EXPECT_NE(breath_gains(e, 1, moved, 50, 0.45f, 0.2f).noise_gain, -7.0f);
}
