// The velocity gains at a note-on: the note's oscillators, residual, noise,
// knock and what it gives the sympathetic strings are all scaled by the gain
// of its velocity, and nothing else of the voice moves.
#include <gtest/gtest.h>

#include <cmath>

#include "piano/engine/synth_engine.hpp"
#include "piano/engine/synth_helpers.hpp"

using namespace synth_test;
using oc::EventKind;
using oc::QualityLevel;

TEST(VelocityGain, ScalesEveryPartOfTheNote) {
  pe::VelocityLevels levels{};
  for (std::size_t v = 0; v < 128; ++v)
    levels[v] = -20.0 * static_cast<double>(127 - std::max<std::size_t>(v, 1)) / 126.0;
  // Final for the string bank; no body response, so no level correction
  // stands between the two engines.
  const Sets knobs{{"residual", 0.5}, {"hammer_noise", 0.5}, {"resonance", 0.5},
                   {"even_keys", 0},  {"regulation", 0},     {"resonance_model", 0}};
  oc::Params loud = params_with(knobs);
  ASSERT_TRUE(loud.set("dynamics", 40));
  pe::SynthEngine plain(params_with(knobs), kRate, QualityLevel::Final, 3);
  pe::SynthEngine spread(loud, kRate, QualityLevel::Final, 3, &levels);
  ASSERT_FALSE(plain.velocity_gain.has_value());
  ASSERT_TRUE(spread.velocity_gain.has_value());
  ASSERT_EQ(spread.body, nullptr);

  for (std::uint8_t velocity : {std::uint8_t{30}, std::uint8_t{127}}) {
    SCOPED_TRACE(int{velocity});
    plain.voices.clear();
    spread.voices.clear();
    const std::size_t bank_before = spread.bank->size();
    ASSERT_EQ(plain.bank->size(), bank_before);
    plain.apply(0, EventKind::note_on(76, velocity));
    spread.apply(0, EventKind::note_on(76, velocity));
    const double g = static_cast<double>((*spread.velocity_gain)[velocity]);
    EXPECT_NEAR(20.0 * std::log10(g), levels[velocity] * (40.0 / 20.0 - 1.0), 1e-5);

    const pe::Voice& a = plain.voices.at(0);
    const pe::Voice& b = spread.voices.at(0);
    ASSERT_EQ(a.partials.size(), b.partials.size());
    for (std::size_t i = 0; i < a.partials.size(); ++i) {
      EXPECT_DOUBLE_EQ(b.partials[i].z.re, a.partials[i].z.re * g) << i;
      EXPECT_DOUBLE_EQ(b.partials[i].z.im, a.partials[i].z.im * g) << i;
      EXPECT_EQ(b.partials[i].free_step, a.partials[i].free_step);
    }
    ASSERT_FALSE(a.residual_left.empty());
    ASSERT_EQ(a.residual_left.size(), b.residual_left.size());
    ASSERT_EQ(a.residual_right.size(), b.residual_right.size());
    for (std::size_t i = 0; i < a.residual_left.size(); i += 37) {
      EXPECT_EQ(b.residual_left[i], a.residual_left[i] * static_cast<float>(g));
      if (i < a.residual_right.size()) {
        EXPECT_EQ(b.residual_right[i], a.residual_right[i] * static_cast<float>(g));
      }
    }
    ASSERT_TRUE(a.noise_on);
    EXPECT_DOUBLE_EQ(b.noise.gain, a.noise.gain * g);
    EXPECT_DOUBLE_EQ(b.knock_amp, a.knock_amp * g);
    EXPECT_EQ(b.gain_left, a.gain_left);
    EXPECT_EQ(b.fade_in, a.fade_in);

    // The strings the note excites hear it at its new level.
    ASSERT_EQ(plain.bank->size(), spread.bank->size());
    ASSERT_GT(spread.bank->size(), bank_before);
    for (std::size_t i = bank_before; i < spread.bank->size(); ++i) {
      const auto& za = plain.bank->items()[i].osc.z;
      const auto& zb = spread.bank->items()[i].osc.z;
      EXPECT_NEAR(std::hypot(zb.re, zb.im), std::hypot(za.re, za.im) * g, 1e-12 + 1e-9 * std::hypot(za.re, za.im));
    }
  }
}
