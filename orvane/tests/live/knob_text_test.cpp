// The knob value texts and the instrument panels, as the screen and the
// pick lists read them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/params.hpp"
#include "live/knob_text.hpp"
#include "live/panels.hpp"

namespace {

using orvane::live::fmt_knob;
using orvane::live::groups;
using orvane::live::knob_text;
using orvane::live::list_panels;
using orvane_core::ParamSpec;

// The name has to be one the registry knows, because the optional index is dereferenced without a
// check.
const ParamSpec& row(std::string_view name) {
  return orvane_core::params::registry()[*orvane_core::Params::index(name)];
}

TEST(KnobText, DecimalsFromTheMagnitudeAndNeverFewerThanTheRangeNeeds) {
  struct Case {
    double value;
    ParamSpec spec;
    const char* text;
  };
  // The value's magnitude suggests the decimals and a narrow range can ask for more: 42.25 on a
  // range of 1000 gets tenths, while 150.25 on a range of 1.5 keeps hundredths. 42.25 is exact in
  // binary, so it is a true tie and goes to the even 42.2. The seed's 1e11 has to come out in
  // digits, not with an exponent.
  const Case cases[] = {
      {440.0, row("tuning"), "440.0"},  // range 51: tenths
      {1.0, row("size"), "1.00"},       // range 1.5: hundredths
      {0.7, row("gain"), "0.70"},
      {-12.5, row("gain"), "-12.5"},
      {20.0, row("gain"), "20.0"},                       // whole, but tenths for the range
      {0.5, ParamSpec{"wide", "", 0, 1000, 0}, "0.50"},  // below 10: two decimals
      {150.25, ParamSpec{"narrow", "", 0, 1.5, 0}, "150.25"},
      {42.0, ParamSpec{"wide", "", 0, 1000, 0}, "42"},
      {42.25, ParamSpec{"wide", "", 0, 1000, 0}, "42.2"},
      {1e11, row("seed"), "100000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_knob(c.value, c.spec), c.text) << c.value << " " << c.spec.name;
}

TEST(KnobText, ChoiceKnobsShowTheirChoiceRoundedAndClamped) {
  // 6.4 is read as choice 6, while 99 and -3 below lie outside their lists and take the last and
  // the first name.
  EXPECT_EQ(knob_text(6.4, row("voice_type")), "Mixed choir");
  EXPECT_EQ(knob_text(8.0, row("voice_type")), "Men's choir");
  EXPECT_EQ(knob_text(2.5, row("voice_style")), "Rock");  // halves away from zero
  EXPECT_EQ(knob_text(99.0, row("voice_language")), "Velaire");
  EXPECT_EQ(knob_text(-3.0, row("voice_singer")), "Standard");
  EXPECT_EQ(knob_text(1.0, row("voice_lyrics")), "In order");
  // size has no list of choices, so its text is the plain number.
  EXPECT_EQ(knob_text(1.0, row("size")), "1.00");
  // Every choice knob's range is its choices.
  for (std::string_view knob : {"voice_type", "voice_singer", "voice_style", "voice_mono", "voice_growl_pitch",
                                "voice_lyrics", "voice_language"}) {
    const auto names = orvane::live::choices_of(knob);
    ASSERT_TRUE(names) << knob;
    EXPECT_EQ(row(knob).min, 0.0) << knob;
    // Choices count from 0, so n names need a maximum of n - 1; a name added without raising the
    // maximum could not be reached.
    EXPECT_EQ(row(knob).max, static_cast<double>(names->size() - 1)) << knob;
  }
  EXPECT_FALSE(orvane::live::choices_of("voice_effort"));
}

TEST(Panels, TheInstrumentsGroupsAndTheNamesTheyShow) {
  const auto piano = groups(false);
  const auto voices = groups(true);
  ASSERT_EQ(piano.size(), 11u);
  ASSERT_EQ(voices.size(), 13u);
  EXPECT_EQ(piano.front().name, "Build");
  EXPECT_EQ(voices.front().name, "Voice");
  EXPECT_EQ(voices[10].name, "Reverb & output");
  EXPECT_EQ(voices[11].name, "EQ");
  EXPECT_EQ(voices[12].name, "Touch & pedals");
  ASSERT_EQ(voices[12].knobs.size(), 1u);
  EXPECT_EQ(voices[12].knobs[0], "dynamic_range");
  // Every knob named is a registry parameter.
  for (const auto& list : {piano, voices})
    for (const auto& p : list)
      for (auto k : p.knobs) EXPECT_TRUE(orvane_core::Params::index(k)) << k;

  const std::vector<std::string_view> asked = {"Mics", "Reverb & output", "No such panel"};
  // The piano's answer is the asked list unchanged, its third name included. For the voices one
  // name of the three is left.
  EXPECT_EQ(list_panels(asked, false), asked);
  EXPECT_EQ(list_panels(asked, true), (std::vector<std::string_view>{"Reverb & output"}));
}

}  // namespace
