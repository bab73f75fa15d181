// A slider row and the sliders view switch, headless on a real App: the
// bar, handle and preset mark read back from the draw list, and what a
// drag, a held button, the wheel and clicks hand the App.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "live/app_rig.hpp"
#include "live/knob_text.hpp"
#include "live/label.hpp"
#include "window/slider_case.hpp"
#include "window/sliders.hpp"

namespace {

using orvane::window::Rect;
using orvane::window::rgba;
namespace live = orvane::live;

// Each handle colour is its bar's colour with 40 added per channel and held at 255: blue 58, 150,
// 221 gives 98, 190 and, since 221 + 40 passes the top, 255. Bar and handle therefore never share
// a colour, and a lookup by colour tells them apart.
constexpr ImU32 kBlue = rgba(58, 150, 221), kPurple = rgba(200, 90, 210), kMark = rgba(126, 134, 148);
constexpr ImU32 kBlueHandle = rgba(98, 190, 255), kPurpleHandle = rgba(240, 130, 250);
constexpr ImU32 kSelectedSegment = rgba(70, 84, 112);

// A panel's row: label 118 wide, so the track runs from 226 to 414.
constexpr Rect kRow{100, 200, 500, 218};
// The track starts 8 points after the label, 100 + 118 + 8 = 226, and stops 86 short of the row's
// right end, 500 - 86 = 414. That makes it 188 points long, the divisor behind every expected
// value below. A change to kRow or to the label width in row() has to be carried over here by
// hand.
constexpr float kXs = 226.0f, kXe = 414.0f, kMid = 209.0f;

class KnobTest : public orvane::test::SliderCase {
 protected:
  void SetUp() override {
    SliderCase::SetUp();
    app().sliders = 3;  // every slider visible, so each can be selected
  }
  void row(std::string_view name = "reverb_amount") { gui_->knob(kRow, name, 118.0f); }
  // The live and the opened value both `v`.
  void both(std::string_view name, double v) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the test would run
    // on with the old values.
    ASSERT_TRUE(app().params.set(name, v));
    ASSERT_TRUE(app().opened.set(name, v));
  }
  void draw(std::string_view name = "reverb_amount") {
    // The pointer is put outside the window with the button up, so what is read back shows the row
    // neither hovered nor pressed.
    frame(-1, -1, false, [&] { row(name); });
  }
};

TEST_F(KnobTest, TheBarRunsFromTheTracksStartToTheValueAndTheHandleSitsOnIt) {
  struct Case {
    double value;
    // A quarter of the 188-point track is 47, so the value 0.25 puts the handle at 273.
    float handle_x;
  } cases[] = {{0.0, kXs}, {1.0, kXe}, {0.25, kXs + 0.25f * (kXe - kXs)}};
  for (const Case& c : cases) {
    both("reverb_amount", c.value);
    draw();
    const auto bar = shape(kBlue);
    const auto handle = shape(kBlueHandle);
    ASSERT_TRUE(handle) << c.value;
    EXPECT_NEAR(handle->cx(), c.handle_x, 0.01f) << c.value;
    EXPECT_NEAR(handle->cy(), kMid, 0.01f);
    // At the minimum the bar has no width and leaves no blue shape to find, while the handle is
    // still drawn at the track's start.
    if (c.value == 0.0) {
      EXPECT_FALSE(bar) << "an empty bar at the minimum";
    } else {
      ASSERT_TRUE(bar) << c.value;
      EXPECT_NEAR(bar->left, kXs, 0.01f);
      EXPECT_NEAR(bar->right, c.handle_x, 0.01f) << c.value;
      EXPECT_NEAR(bar->top, kMid - 2.0f, 0.01f);
      EXPECT_NEAR(bar->bottom, kMid + 2.0f, 0.01f);
    }
  }
}

TEST_F(KnobTest, BlueWhileItEqualsThePresetPurpleWithTheMarkOnceItDiffers) {
  struct Case {
    double above;  // the live value over the opened 0.3
    // The comparison with the preset has a tolerance: 0.5e-9 apart still counts as equal, 2e-9
    // apart does not. A plain inequality would turn the second case purple.
    bool changed;
  } cases[] = {{0.0, false}, {0.5e-9, false}, {2e-9, true}, {0.4, true}};
  for (const Case& c : cases) {
    both("reverb_amount", 0.3);
    // Only the live value moves; the opened one stays 0.3. In the last case the live value is 0.7,
    // yet the mark is expected at 226 + 0.3 * 188 = 282.4, before the half point. Both values are
    // set afresh for each case, so the differences don't add up.
    app().params.values[*orvane_core::Params::index("reverb_amount")] = 0.3 + c.above;
    draw();
    EXPECT_EQ(shape(kBlue).has_value(), !c.changed) << c.above;
    EXPECT_EQ(shape(kPurple).has_value(), c.changed) << c.above;
    EXPECT_EQ(shape(c.changed ? kPurpleHandle : kBlueHandle).has_value(), true) << c.above;
    const auto mark = shape(kMark);
    ASSERT_EQ(mark.has_value(), c.changed) << c.above;
    if (c.changed) {
      // The toolkit draws a line through pixel centres: half a point on.
      EXPECT_NEAR(mark->cx(), kXs + 0.3f * (kXe - kXs) + 0.5f, 0.01f) << "where the preset had it";
      EXPECT_NEAR(mark->top, kMid - 5.0f + 0.5f, 0.01f);
      EXPECT_NEAR(mark->bottom, kMid + 5.0f + 0.5f, 0.01f);
    }
  }
}

TEST_F(KnobTest, ADragPastEitherEndHoldsTheNearerEnd) {
  both("reverb_amount", 0.5);
  const auto draw_row = [&] { row(); };
  // A reference into the App's own values: it shows what each frame stored without another lookup,
  // as long as that storage stays in place.
  const double& v = app().params.values[*orvane_core::Params::index("reverb_amount")];
  // The row is drawn under the resting pointer first, so that the next frame's button down counts
  // as a press on the track.
  hover(300, kMid, draw_row);
  frame(300, kMid, true, draw_row);
  EXPECT_NEAR(v, (300.0 - kXs) / (kXe - kXs), 1e-3) << "the press sets the value under it";
  struct Step {
    float x, y;
    double value;
  } steps[] = {{20, kMid, 0.0}, {1, 100, 0.0}, {900, kMid, 1.0}, {1600, 600, 1.0}, {kXs, kMid, 0.0}};
  for (const Step& s : steps) {
    frame(s.x, s.y, true, draw_row);
    EXPECT_DOUBLE_EQ(v, s.value) << s.x;
  }
}

TEST_F(KnobTest, AHeldStillButtonSendsNothingAndAOnePointMoveSendsOneValue) {
  both("reverb_amount", 0.5);
  const auto draw_row = [&] { row(); };
  double& v = app().params.values[*orvane_core::Params::index("reverb_amount")];
  hover(320, kMid, draw_row);
  // The press at 320 is 94 points into the 188-point track and so stands for 0.5, the value
  // already there.
  frame(320, kMid, true, draw_row);
  // Moved behind the row's back: a frame that sent a value would put it
  // back under the pointer.
  v = 0.9;
  // Cleared after the press, so that a time found here later can only come from the held frames.
  app().rebuild_at.reset();
  for (int i = 0; i < 3; ++i) frame(320, kMid, true, draw_row);
  EXPECT_DOUBLE_EQ(v, 0.9);
  EXPECT_FALSE(app().rebuild_at) << "no value was set";
  // One point on is 95 / 188, about 0.505, far enough from the planted 0.9 to show that the move
  // was sent.
  frame(321, kMid, true, draw_row);
  EXPECT_NEAR(v, (321.0 - kXs) / (kXe - kXs), 1e-3);
  EXPECT_TRUE(app().rebuild_at);
}

TEST_F(KnobTest, TheWheelAdjustsTwoPercentAStepOrNudgesFineSteps) {
  struct Case {
    const char* how;
    int steps;
    bool shift, fine_mode;
    // A plain step is 0.02 of this 0 to 1 slider, so three give 0.06; with Shift or in fine mode a
    // step is 0.01, so three give 0.03.
    double after;  // from 0.5
  } cases[] = {
      {"plain", 3, false, false, 0.56},    {"plain, down", -3, false, false, 0.44}, {"Shift", 3, true, false, 0.53},
      {"fine mode", 3, false, true, 0.53}, {"one step", 1, false, false, 0.52},
  };
  for (const Case& c : cases) {
    both("reverb_amount", 0.5);
    app().chosen_knob = 0;  // another slider: the wheel selects this one
    app().fine_mode = c.fine_mode;
    ImGui::GetIO().KeyShift = c.shift;
    hover(
        300, kMid, [&] { row(); }, c.steps);
    EXPECT_NEAR(app().params.get("reverb_amount"), c.after, 1e-9) << c.how;
    EXPECT_EQ(app().selected(), std::optional<std::string_view>("reverb_amount")) << c.how;
    // The toolkit's input state outlives the case, so a Shift left down would make the next plain
    // case step finely.
    ImGui::GetIO().KeyShift = false;
  }
}

TEST_F(KnobTest, WithACurveTheWheelDoesNothingAndATrackClickOpensTheCurveDialog) {
  ASSERT_TRUE(app().params.set_curve("hardness", {0.1, 0.1, 0.0, 0.0, -0.1, -0.2, -0.2, -0.3}));
  const auto draw_row = [&] { row("hardness"); };
  const double before = app().params.get("hardness");
  hover(300, kMid, draw_row, 3);
  EXPECT_EQ(app().params.get("hardness"), before);
  EXPECT_FALSE(app().dialog);
  // The sketch and the range of the curve's values.
  const auto sketch = shape(rgba(235, 200, 50));
  ASSERT_TRUE(sketch);
  // Kept in a local because the two iterators taken from it below must not outlive the list.
  const auto values = app().curve_values("hardness");
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  const auto spec = orvane_core::params::registry()[*orvane_core::Params::index("hardness")];
  // Takes off the spaces around a formatted value, since the row shows the two ends without
  // padding. A text of spaces alone becomes empty: the first erase clears it, and the second then
  // starts at position 0.
  const auto trim = [](std::string t) {
    t.erase(0, t.find_first_not_of(' '));
    t.erase(t.find_last_not_of(' ') + 1);
    return t;
  };
  const std::string text = trim(live::fmt_knob(*lo, spec)) + " to " + trim(live::fmt_knob(*hi, spec));
  frame(-1, -1, false, draw_row);
  EXPECT_TRUE(ui_->text(text)) << text;
  click(300, kMid, draw_row);
  ASSERT_TRUE(app().dialog);
  const auto* curve = std::get_if<live::Curve>(&*app().dialog);
  ASSERT_NE(curve, nullptr);
  EXPECT_EQ(curve->knob, "hardness");
}

TEST_F(KnobTest, AClickOnTheRowOrAPressOnTheTrackSelectsItAndItShowsSelected) {
  constexpr ImU32 kHighlight = rgba(52, 56, 66), kGold = rgba(235, 200, 50);
  const auto shown = app().visible();
  // The chosen slider is kept as a position among the visible ones, not as a name, so the expected
  // number is looked up in that same list.
  const auto at = static_cast<std::size_t>(std::find(shown.begin(), shown.end(), "reverb_decay") - shown.begin());
  struct Case {
    const char* where;
    float x;
    bool press_only;  // held down, not yet let go
  } cases[] = {{"the label", 150, false}, {"the value", 470, false}, {"the track", 300, true}};
  for (const Case& c : cases) {
    app().chosen_knob = 0;
    const auto d = [&] { row("reverb_decay"); };
    draw("reverb_decay");
    EXPECT_FALSE(shape(kHighlight));
    hover(c.x, kMid, d);
    frame(c.x, kMid, true, d);
    // The label and the value are judged after a full click, the track while the button is still
    // down: there the press alone has to select.
    if (!c.press_only) frame(c.x, kMid, false, d);
    EXPECT_EQ(app().chosen_knob, at) << c.where;
    // One more frame draws the row with the selection already made; it also lets go of the button
    // after the track case, so the next case starts with it up.
    frame(c.x, kMid, false, d);
    const auto fill = shape(kHighlight);
    ASSERT_TRUE(fill) << c.where;
    EXPECT_EQ(*fill, kRow);
    EXPECT_EQ(ui_->text(live::label("reverb_decay"))->colour, kGold);
  }
}

TEST_F(KnobTest, OnlyTheSevenCurveSlidersHaveTheCurveButtonAndItOpensTheCurveDialog) {
  constexpr ImU32 kWaveOff = rgba(92, 100, 116);
  struct Case {
    const char* name;
    bool button;
  } cases[] = {
      {"knock", true}, {"velocity_brightness", true}, {"damper", true}, {"reverb_decay", false}, {"voice_type", false}};
  for (const Case& c : cases) {
    // A dialog left open by the case before would be taken for one opened by this click.
    app().dialog.reset();
    draw(c.name);
    EXPECT_EQ(shape(kWaveOff).has_value(), c.button) << c.name;
    // The point lies 13 in from the right end, where a curve slider has its button. On the other
    // rows the same click must open no curve dialog.
    click(kRow.right - 13, kMid, [&] { row(c.name); });
    const auto* curve = app().dialog ? std::get_if<live::Curve>(&*app().dialog) : nullptr;
    EXPECT_EQ(curve != nullptr, c.button) << c.name;
    if (curve != nullptr) {
      EXPECT_EQ(curve->knob, c.name);
    }
  }
}

TEST(TrackFraction, HeldToTheTrackAndZeroForAnEmptyRange) {
  using orvane::window::track_fraction;
  // An empty or reversed range and a NaN all give 0 instead of a division's result. In the last
  // case the range, 2e308, is beyond a double, so dividing plain differences would be infinity by
  // infinity, a NaN, where 1 is expected. For the ordinary case, -6 in -12..12 is 6 / 24 = 0.25.
  struct Case {
    double u, minimum, maximum, t;
  } cases[] = {
      {0.5, 0.0, 1.0, 0.5},          {-3.0, 0.0, 1.0, 0.0},     {7.0, 0.0, 1.0, 1.0},
      {2.0, 2.0, 2.0, 0.0},          {5.0, 2.0, 2.0, 0.0},      {0.5, 1.0, 0.0, 0.0},
      {std::nan(""), 0.0, 1.0, 0.0}, {-6.0, -12.0, 12.0, 0.25}, {1e308, -1e308, 1e308, 1.0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(track_fraction(c.u, c.minimum, c.maximum), c.t) << c.u << " in " << c.minimum << ".." << c.maximum;
}

// --- The sliders view switch

class SwitchTest : public orvane::test::SliderCase {
 protected:
  void draw_switch(const Rect& r) { gui_->sliders_switch(r); }
};

TEST_F(SwitchTest, AClickOnASegmentNotSelectedSetsTheViewAndOnTheSelectedOneNothing) {
  const Rect r{1244, 88, 1592, 112};
  struct Case {
    std::uint8_t from;
    float x;  // in the segment clicked
    std::uint8_t to;
    bool kept;  // the settings file holds the new view
  } cases[] = {{3, 1560, 3, false}, {3, 1390, 1, true}, {1, 1390, 1, false}, {1, 1480, 2, true}};
  for (const Case& c : cases) {
    // The second and third cases both end in view 1. Without the removal, the file written by the
    // second would make the third, a click on the selected segment, look as if it had saved.
    std::filesystem::remove(settings());
    app().sliders = c.from;
    click(c.x, 100, [&] { draw_switch(r); });
    EXPECT_EQ(app().sliders, c.to) << c.x;
    const std::string kept = orvane::test::python_reads(settings());
    EXPECT_EQ(kept.find("'sliders': '" + std::to_string(c.to) + "'") != std::string::npos, c.kept) << kept;
  }
}

TEST_F(SwitchTest, TheCaptionFollowsTheInstrumentAndTheSegmentsShareTheSpareWidth) {
  const Rect wide{1244, 88, 1592, 112}, narrow{1244, 88, 1300, 112};
  for (const double engine : {0.0, 1.0}) {
    ASSERT_TRUE(app().params.set("engine", engine));
    for (const bool is_narrow : {false, true}) {
      const Rect r = is_narrow ? narrow : wide;
      float x0 = 0.0f, w[3] = {};
      for (std::uint8_t view = 1; view <= 3; ++view) {
        app().sliders = view;
        // The widths are measured while a frame is being drawn, with the fonts the switch itself
        // uses, and handed out through the captured variables for the checks after it.
        frame(-1, -1, false, [&] {
          draw_switch(r);
          const auto caption = engine >= 0.5 ? "Voice settings" : "Piano settings";
          x0 = r.left + gui::text_width(caption, orvane::window::words(12.5f)) + 8.0f;
          const char* labels[] = {"Hidden", "Mix & touch", "All"};
          for (int i = 0; i < 3; ++i) w[i] = gui::text_width(labels[i], orvane::window::strong(13.0f)) + 18.0f;
        });
        EXPECT_TRUE(ui_->text(engine >= 0.5 ? "Voice settings" : "Piano settings"));
        // What the caption and the three labels leave free is split evenly: 30 spare points would
        // widen each segment by 10. The narrow switch is 56 points wide, less than the 8 after the
        // caption and the three paddings of 18 together, so there the share is held at 0 whatever
        // the font measures.
        const float e = std::max(r.right - x0 - (w[0] + w[1] + w[2]), 0.0f) / 3.0f;
        float left = x0;
        for (int i = 0; i + 1 < view; ++i) left += w[i] + e;
        const auto seg = shape(kSelectedSegment);
        ASSERT_TRUE(seg) << int(view);
        EXPECT_NEAR(seg->left, left, 0.01f) << int(view);
        // Each segment is drawn 2 points short of the next one's start, which leaves the gap
        // between them. The last therefore ends 2 points before the switch's right end when there
        // is width to share.
        EXPECT_NEAR(seg->right, left + w[view - 1] + e - 2.0f, 0.01f) << int(view);
        if (is_narrow) {
          EXPECT_EQ(e, 0.0f);
          if (view == 3) {
            EXPECT_GT(seg->right, r.right) << "the row runs past the right end";
          }
        } else if (view == 3) {
          EXPECT_NEAR(seg->right, r.right - 2.0f, 0.01f) << "the spare width is shared";
        }
      }
    }
  }
}

}  // namespace
