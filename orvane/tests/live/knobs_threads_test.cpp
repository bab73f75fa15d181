// The knob layer of the live App on a silent player with real Draft builds:
// setting, nudging, adjusting and rolling knobs, the slider view, the
// panels shown, the Dynamic range setting, the curve editor, and the own
// dynamic range's watcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "band_rig.hpp"
#include "live/sound_knobs.hpp"
#include "mix/dynamics.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::live::App;
using orvane::test::BandTest;
using orvane::test::mix_slots;
using orvane::test::python_reads;
using orvane_core::Params;

// Fixture for tests that call the App's knob methods directly and compare its state with times on
// the rig's own clock, which the tests step by hand.
class Knobs : public BandTest {
 protected:
  // The edited sound becomes the default piano (or the voices), with nothing
  // pending.
  void piano(bool voices = false) {
    app().params = Params{};
    if (voices) {
      // A failed ASSERT leaves this helper, not the test that called it.
      ASSERT_TRUE(app().params.set("engine", 1.0));
    }
    // Cleared so that a rebuild time seen later comes from the step under test.
    app().rebuild_at.reset();
  }
  // The chosen knob is kept as an index into the visible list, so the slider level and the
  // instrument must be set before this is called; a change of either gives the index another
  // meaning.
  void choose(std::string_view knob) {
    const auto shown = app().visible();
    const auto at = std::find(shown.begin(), shown.end(), knob);
    ASSERT_NE(at, shown.end()) << knob;
    app().chosen_knob = static_cast<std::size_t>(at - shown.begin());
  }
  // The due time a rebuild should have. Comparing it exactly works because the clock stands still
  // between the knob's move and the check.
  std::optional<orvane::live::Instant> in(std::chrono::milliseconds ms) { return clock->now() + ms; }
};

TEST_F(Knobs, SettingAKnobRoundsSnapsClampsAndPushesGainLive) {
  auto& a = app();
  struct Case {
    const char* knob;
    double value;
    bool fine;
    double result;
  };
  // size moves on a grid of 0.0015: 0.9874 is nearest to 658 steps, 0.987. 1.0004 goes to 667
  // steps, 1.0005, which is within half a step of the default 1.0 and becomes exactly that. For
  // eq_1k the coarse grid is 0.5 and the fine one 0.1.
  const Case cases[] = {
      {"eq_1k", 3.26, false, 3.5},     {"eq_1k", 3.26, true, 3.3},        {"voice_style", 2.6, false, 3.0},
      {"voice_style", -5, false, 0.0}, {"seed", 12345.4, false, 12345.0}, {"seed", 0.3, false, 0.0},
      {"seed", 1e13, false, 1e12},     {"size", 0.9874, false, 0.987},    {"size", 1.0004, false, 1.0},
  };
  for (const auto& c : cases) {
    a.rebuild_at.reset();
    a.set_knob_to(c.knob, c.value, c.fine);
    EXPECT_NEAR(a.params.get(c.knob), c.result, 1e-12) << c.knob << " " << c.value;
    EXPECT_EQ(a.rebuild_at, in(250ms)) << c.knob;
  }
  EXPECT_EQ(a.params.get("size"), 1.0) << "snapped exactly to the default";

  // A seed close to its default is never snapped to it.
  a.set_knob_to("seed", 1.0, false);
  EXPECT_EQ(a.params.get("seed"), 1.0);

  // Gain: the step is 0.052; 0.69 gives 0.676, within half a step of 0.7.
  for (const auto& [value, result] : {std::pair{0.74, 0.728}, std::pair{0.69, 0.7}}) {
    a.rebuild_at.reset();
    // 0.74 goes to 14 steps, 0.728, which is 0.028 from the default 0.7. That is more than half a
    // step, 0.026, so it stays.
    a.set_knob_to("gain", value, false);
    EXPECT_NEAR(a.params.get("gain"), result, 1e-12);
    EXPECT_FALSE(a.rebuild_at) << "gain is not rebuilt";
    const float trim = mix_slots(a)[0].trim_target;
    // Gain is in decibels and the trim is a factor, so the difference from engine_gain is divided
    // by 20 and raised from 10: 6 dB more would be about 2. The trim is a float, hence the wider
    // tolerance.
    EXPECT_NEAR(trim, std::pow(10.0, (result - a.engine_gain[0]) / 20.0), 1e-6) << "trimmed in the mix";
  }
  EXPECT_EQ(a.params.get("gain"), 0.7);

  // Character turns the older seed mode off.
  ASSERT_TRUE(a.params.set("seed_knobs", 1.0));
  ASSERT_TRUE(a.params.set("template", 77.0));
  // Both parameters were made nonzero above, so the zeros below can come only from this call.
  a.set_knob_to("character", 0.4, false);
  EXPECT_EQ(a.params.get("seed_knobs"), 0.0);
  EXPECT_EQ(a.params.get("template"), 0.0);
}

TEST_F(Knobs, AnUnknownKnobStopsTheProgram) {
  // This style runs the test program afresh for the death check instead of going on from a fork,
  // which would carry over just the calling thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(app().set_knob_to("no_such_knob", 1.0, false), "known parameter");
}

TEST_F(Knobs, NudgeAndAdjustMoveTheChosenSlider) {
  auto& a = app();
  piano();
  // Level 3 shows the full list; choose() would not find size on the bottom row.
  a.sliders = 3;
  choose("size");
  ASSERT_TRUE(a.params.set("size", 0.987));
  a.nudge(1.0);
  EXPECT_NEAR(a.params.get("size"), 1.0, 1e-12);
  EXPECT_EQ(a.rebuild_at, in(250ms));
  ASSERT_TRUE(a.params.set("size", 1.5));
  a.nudge(1.0);
  EXPECT_EQ(a.params.get("size"), 1.5);

  // Gain nudged is rebuilt, not pushed.
  choose("gain");
  // The nudge of size left a rebuild pending, which would satisfy the check below even if gain's
  // nudge asked for none.
  a.rebuild_at.reset();
  a.nudge(-3.0);
  EXPECT_NEAR(a.params.get("gain"), 0.4, 1e-12);  // 0.7 by tenths
  EXPECT_EQ(a.rebuild_at, in(250ms));

  // Adjust: a fraction of the range; a choice knob one choice by the sign.
  choose("size");
  ASSERT_TRUE(a.params.set("size", 0.5));
  // A tenth of the 1.5 range takes 0.5 to 0.65, and the nearest grid point is 433 steps, 0.6495.
  a.adjust(0.1);
  EXPECT_NEAR(a.params.get("size"), 0.6495, 1e-12);  // 0.65 on the 0.0015 grid
  piano(true);
  choose("voice_style");
  ASSERT_TRUE(a.params.set("voice_style", 2.0));
  a.adjust(0.25);
  EXPECT_EQ(a.params.get("voice_style"), 3.0);
  // The sign bit decides, not a comparison with zero: -0.0 goes one choice down, twice here from 3
  // to 1, and 0.0 goes one up.
  a.adjust(-0.0);
  a.adjust(-0.0);
  EXPECT_EQ(a.params.get("voice_style"), 1.0);
  a.adjust(0.0);
  EXPECT_EQ(a.params.get("voice_style"), 2.0);

  // Nothing visible: nothing moves.
  a.sliders = 1;
  const Params before = a.params;
  a.nudge(5.0);
  a.adjust(0.5);
  EXPECT_EQ(a.params, before);
}

TEST_F(Knobs, RollingMovesTheSoundKnobsAsWorkedOutApart) {
  auto& a = app();
  piano();
  const auto knobs = orvane::live::sound_knobs(false);
  // The script gets a knob's place in this list, not its name, so the order of the list is part of
  // what is compared.
  const auto place = [&](std::string_view k) { return std::find(knobs.begin(), knobs.end(), k) - knobs.begin(); };
  Params base = a.params;
  ASSERT_TRUE(base.set("strike", 1.8));  // above the rolling range's top
  a.params = base;
  const std::vector<double> values(base.values.begin(), base.values.end());
  // Read before the roll: the clock stands still, so the roll draws from the same nanoseconds that
  // the script is given.
  const std::uint64_t ns = clock->wall_ns();
  a.roll(values);
  EXPECT_EQ(a.rebuild_at, in(100ms));
  const Params rolled = a.params;

  // Worked out by the committed script from the same nanoseconds and base.
  struct Knob {
    const char* name;
    double lower, upper;
  };
  const Knob checked[] = {{"sustain", 0.3, 2.5}, {"damper", 0.45, 1.0}, {"strike", 0.0, 1.5}};
  std::vector<std::string> argv = {"/usr/bin/python3", std::string(ORVANE_TEST_DATA) + "/../live/roll_check.py",
                                   std::to_string(ns)};
  for (const auto& k : checked) {
    // The knob's own maximum must not lie below the rolling range's top, or it would cut the roll
    // short of the limits the script is given.
    ASSERT_EQ(orvane_core::params::registry()[*Params::index(k.name)].max >= k.upper, true);
    argv.push_back(std::to_string(place(k.name)));
    // Hexadecimal floats carry the doubles over without decimal rounding, which is what allows the
    // exact comparison below.
    argv.push_back(fmt::format("{:a}", k.lower));
    argv.push_back(fmt::format("{:a}", k.upper));
    argv.push_back(fmt::format("{:a}", base.get(k.name)));
  }
  const auto run = orvane::test::run_child(argv, orvane::test::environment_without({}));
  ASSERT_EQ(run.code, 0) << run.out;
  // Read back exactly from the script's hexadecimal floats.
  std::istringstream lines(run.out);
  for (const auto& k : checked) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << run.out;
    EXPECT_EQ(rolled.get(k.name), std::strtod(line.c_str(), nullptr)) << k.name << " " << line;
  }
  EXPECT_LE(rolled.get("strike"), 1.8);
  EXPECT_NE(rolled, base);

  // The same nanoseconds and base give the same sound; the next ones another.
  a.params = base;
  a.roll(values);
  EXPECT_EQ(a.params, rolled);
  for (int i = 0; i < 20; ++i) {
    clock->step(1ns);
    a.params = base;
    a.roll(values);
    EXPECT_LE(a.params.get("strike"), 1.8);
    EXPECT_GE(a.params.get("damper"), 0.45 - 1e-12);
  }
  EXPECT_NE(a.params, rolled);
}

TEST_F(Knobs, TheDynamicRangeStepsFromTheSoundsOwn) {
  auto& a = app();
  // Turns the second slot on, so that a step has two sounds to rebuild.
  a.toggle_layer(1);
  ASSERT_TRUE(settle());
  // The watcher's own answer first, so that it cannot replace the range put
  // in its place.
  ASSERT_TRUE(orvane::test::tick_until(a, [&] { return a.own_range().has_value(); }));
  // The measured range is kept with the parameters it belongs to and counts while they match the
  // edited sound.
  a.kept_range = std::pair{a.params, 24.4};
  a.dynamics = 0.0;
  auto started = a.builds_started;
  // A setting of 0 stands for the sound's own range, so the step starts from 24.4, shown as 24,
  // and goes up to 25.
  a.step_dynamics(true);
  EXPECT_EQ(a.dynamics, 25.0);
  EXPECT_EQ(a.build_options.dynamics, 25.0);
  EXPECT_EQ(a.builds_started, started + 2) << "both slots on";
  EXPECT_EQ(a.status, "Dynamic range: 25 dB (the piano's own 24).");
  EXPECT_NE(python_reads(settings()).find("'dynamics': '25'"), std::string::npos) << python_reads(settings());
  ASSERT_TRUE(settle());

  a.compare = orvane::live::Compare{a.params, false};
  started = a.builds_started;
  // One down from 25 is 24, the own range once rounded, so 0 is stored instead of a fixed 24.
  a.step_dynamics(false);
  EXPECT_EQ(a.dynamics, 0.0) << "24 is the sound's own";
  EXPECT_EQ(a.builds_started, started + 3) << "and the comparison's sound";
  EXPECT_EQ(a.status, "Dynamic range: the piano's own, 24 dB.");
  EXPECT_NE(python_reads(settings()).find("'dynamics': '0'"), std::string::npos) << python_reads(settings());
  ASSERT_TRUE(settle());
  a.compare.reset();
  a.sync_layers();

  // 6 and 60 are the ends of the setting, and a step outwards from either leaves it there.
  a.dynamics = 6.0;
  a.step_dynamics(false);
  EXPECT_EQ(a.dynamics, 6.0);
  a.dynamics = 60.0;
  a.step_dynamics(true);
  EXPECT_EQ(a.dynamics, 60.0);
  ASSERT_TRUE(settle());
}

TEST_F(Knobs, TheSliderViewKeepsTheChosenKnob) {
  auto& a = app();
  piano();
  // Levels run from 1, hidden, to 3, all; 0 and 9 are brought into that range before they are
  // stored.
  a.set_sliders(0);
  EXPECT_EQ(a.sliders, 1);
  EXPECT_EQ(a.status, "Piano settings: hidden.");
  EXPECT_NE(python_reads(settings()).find("'sliders': '1'"), std::string::npos) << python_reads(settings());
  EXPECT_FALSE(a.selected());
  a.set_sliders(2);
  EXPECT_EQ(a.status, "Piano settings: mix & touch (the bottom row).");
  choose("gain");
  a.set_sliders(9);
  EXPECT_EQ(a.sliders, 3);
  EXPECT_EQ(a.status, "Piano settings: all.");
  EXPECT_EQ(a.selected(), "gain");
  // gain stands at another index in the shorter list, so the knob is looked up again by name and
  // its index rewritten.
  a.set_sliders(2);
  EXPECT_EQ(a.selected(), "gain");
  a.set_sliders(3);
  choose("size");  // not on the bottom row
  a.set_sliders(2);
  EXPECT_EQ(a.chosen_knob, 0u);
  EXPECT_EQ(a.selected(), "mic_inside");
}

TEST_F(Knobs, ThePanelsShownFollowTheInstrumentAndTheLevel) {
  auto& a = app();
  struct Case {
    bool voices;
    std::uint8_t level;
    std::size_t count;
    const char* first;
    const char* last;
  };
  // The counts and end knobs are fixed here, so a knob added to a panel or taken from one needs
  // its row changed too.
  const Case cases[] = {
      {false, 2, 30, "mic_inside", "una_corda"},
      {false, 3, 79, "size", "una_corda"},
      {true, 2, 15, "reverb_amount", "dynamic_range"},
      {true, 3, 73, "voice_type", "dynamic_range"},
  };
  for (const auto& c : cases) {
    piano(c.voices);
    a.sliders = c.level;
    const auto shown = a.visible();
    ASSERT_EQ(shown.size(), c.count) << c.voices << " " << int(c.level);
    EXPECT_EQ(shown.front(), c.first);
    EXPECT_EQ(shown.back(), c.last);
    // 40 is past the end of both bottom rows, of 30 and 15 knobs, where the last knob is selected.
    // The longer lists reach it.
    a.chosen_knob = 40;
    EXPECT_EQ(a.selected(), c.level == 2 ? c.last : shown[40]);
    EXPECT_EQ(a.chosen_knob, 40u) << "never stored clamped";
  }
  a.sliders = 1;
  EXPECT_TRUE(a.visible().empty());
}

TEST_F(Knobs, TheCurveEditorSetsBarsAndCancelsBackExactly) {
  auto& a = app();
  piano();
  a.sliders = 3;
  // gain has no curve to edit, so neither an undo entry nor a dialog may appear.
  a.open_curve("gain");
  EXPECT_TRUE(a.undo.empty());
  EXPECT_FALSE(a.dialog);

  ASSERT_TRUE(a.params.set("aftersound", -22.0));
  const Params before = a.params;
  a.open_curve("aftersound");
  ASSERT_EQ(a.undo.size(), 1u);
  ASSERT_TRUE(a.dialog);
  const auto* editor = std::get_if<orvane::live::Curve>(&*a.dialog);
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->bar, 3u);
  EXPECT_EQ(editor->knob, "aftersound");
  EXPECT_EQ(a.selected(), "aftersound");
  // Bars are offsets from the knob's value, limited so that the sum stays in the knob's range: at
  // -22, an offset of 20 is cut to 16, giving -6, and -20 is cut to -14, giving -36.
  a.set_curve_bar("aftersound", 0, 20.0);
  a.set_curve_bar("aftersound", 1, -20.0);
  a.set_curve_bar("aftersound", 2, 0.123);
  EXPECT_EQ(std::get<orvane::live::Curve>(*a.dialog).bar, 2u);
  auto bars = *a.params.curve("aftersound");
  EXPECT_NEAR(bars[0], 16.0, 1e-12);
  EXPECT_NEAR(bars[1], -14.0, 1e-12);
  EXPECT_NEAR(bars[2], 0.1, 1e-12);
  EXPECT_EQ(a.rebuild_at, in(250ms));
  const auto shown = a.curve_values("aftersound");
  EXPECT_NEAR(shown[0], -6.0, 1e-12);
  EXPECT_NEAR(shown[1], -36.0, 1e-12);
  EXPECT_NEAR(shown[3], -22.0, 1e-12);
  a.rebuild_at.reset();
  a.set_curve_bar("aftersound", 2, 0.1 + 1e-13);  // no change worth a rebuild
  EXPECT_FALSE(a.rebuild_at);

  // Cancelling after changes: back exactly, rebuilt on the next frame.
  a.cancel_curve();
  EXPECT_EQ(a.params, before);
  EXPECT_EQ(a.rebuild_at, in(0ms));
  EXPECT_TRUE(a.undo.empty());
  EXPECT_FALSE(a.dialog);
  EXPECT_EQ(a.status, "Aftersound: its curve is back as it was.");

  // Without changes: nothing rebuilt, the undo entry still popped.
  a.rebuild_at.reset();
  a.status.clear();
  // Opening pushes an undo entry even if no bar is moved afterwards, so cancelling has to take it
  // off again.
  a.open_curve("knock");
  a.cancel_curve();
  EXPECT_FALSE(a.rebuild_at);
  EXPECT_TRUE(a.undo.empty());
  EXPECT_EQ(a.status, "Knock: its curve is back as it was.");

  // Steps of 0.01 for narrow ranges.
  for (const char* knob : {"hardness", "strike"}) {
    a.set_curve_bar(knob, 5, 0.123);
    EXPECT_NEAR((*a.params.curve(knob))[5], 0.12, 1e-12) << knob;
  }

  // Writing all eight bars: equal values flatten into the value.
  ASSERT_TRUE(a.params.set("knock", 0.35));
  // These are whole values, not offsets.
  a.put_curve_values("knock", {0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6});
  EXPECT_EQ(a.params.get("knock"), 0.6);
  EXPECT_FALSE(a.params.curve("knock"));
  ASSERT_TRUE(a.params.set("knock", 0.35));
  a.rebuild_at.reset();
  const std::array<double, 8> shaped = {0.3, 0.35, 0.35, 0.35, 0.35, 0.35, 0.35, 0.4};
  a.put_curve_values("knock", shaped);
  // The value holds at 0.35 and the bars keep their differences from it, so 0.3 is stored as
  // -0.05.
  EXPECT_EQ(a.params.get("knock"), 0.35);
  const auto offsets = *a.params.curve("knock");
  const std::array<double, 8> wanted = {-0.05, 0, 0, 0, 0, 0, 0, 0.05};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(offsets[i], wanted[i], 1e-15) << i;
  EXPECT_EQ(a.rebuild_at, in(250ms));
  a.rebuild_at.reset();
  a.put_curve_values("knock", shaped);
  EXPECT_FALSE(a.rebuild_at) << "the same values twice rebuild once";
}

TEST_F(Knobs, TheOwnRangeIsMeasuredOnceTheSoundHasSettled) {
  auto& a = app();
  piano();
  a.start_build_slot(0);
  EXPECT_FALSE(a.own_range());
  // While a build is pending no watcher starts.
  a.tick();
  // The build may already have ended within that tick, and then a watcher is allowed.
  if (!a.builds.empty()) {
    EXPECT_FALSE(a.range_watch);
  }
  ASSERT_TRUE(orvane::test::tick_until(
      a, [&] { return a.own_range().has_value(); }, 120s));
  const auto table =
      orvane_core::mix::dynamics::levels(a.params, a.player.rate(), a.build_options.quality, a.build_options.seed);
  // The same parameters, rate, quality and seed go into both calculations, so the results must be
  // equal to the last bit.
  EXPECT_EQ(*a.own_range(), -(*table)[1]);
  EXPECT_GT(*a.own_range(), 6.0);

  // A knob change: none until rebuilt and measured again; one watcher at a
  // time.
  a.set_knob_to("hardness", 0.31, false);
  ASSERT_EQ(a.params.get("hardness"), 0.31);
  EXPECT_FALSE(a.own_range());
  a.tick();
  EXPECT_FALSE(a.range_watch) << "a rebuild is pending";
  std::size_t watchers = 0;
  bool had = false;
  ASSERT_TRUE(orvane::test::tick_until(a, [&] {
    // Counts the moments a watcher appears, not the ticks it lasts: had holds what the last look
    // saw.
    if (a.range_watch && !had) ++watchers;
    had = a.range_watch.has_value();
    return a.own_range().has_value();
  }));
  EXPECT_EQ(watchers, 1u);

  // The lyrics alone make it stale.
  a.params.set_lyrics("la la");
  EXPECT_FALSE(a.own_range());
}

TEST_F(Knobs, TheSettingReadsWithTheOwnRange) {
  auto& a = app();
  a.dynamics = 0.0;
  a.kept_range = std::pair{a.params, 31.6};
  EXPECT_EQ(a.dynamics_said(), "the piano's own, 32 dB");
  a.dynamics = 24.0;
  EXPECT_EQ(a.dynamics_said(), "24 dB (the piano's own 32)");
  // With no measurement kept, the text leaves the own range's number out instead of showing an old
  // one.
  a.kept_range.reset();
  EXPECT_EQ(a.dynamics_said(), "24 dB");
  a.dynamics = 0.0;
  EXPECT_EQ(a.dynamics_said(), "the piano's own");
}

}  // namespace
