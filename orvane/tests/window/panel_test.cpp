// The sound panels headless on a real App: the rows that fit, the Reverb &
// output extras and their Auto level switch (read back from the settings
// file by python's json), and the graphic equaliser's drags, wheel,
// read-out and Flat button.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "live/app_rig.hpp"
#include "live/label.hpp"
#include "live/panels.hpp"
#include "window/slider_case.hpp"
#include "window/sliders.hpp"

namespace {

using orvane::window::Rect;
using orvane::window::rgba;
namespace live = orvane::live;

constexpr ImU32 kAmber = rgba(235, 200, 50), kLight = rgba(214, 218, 226), kGrey = rgba(126, 134, 148);

// The span points at the panel's own knob list, not a copy. An unknown name is recorded as a
// failure without stopping the test, and the caller gets an empty span.
std::span<const std::string_view> knobs_of(std::string_view panel) {
  for (const live::Panel& p : live::panels())
    if (p.name == panel) return p.knobs;
  ADD_FAILURE() << "no panel " << panel;
  return {};
}

class PanelTest : public orvane::test::SliderCase {
 protected:
  void draw_panel(const Rect& r, std::string_view title, std::span<const std::string_view> names) {
    gui_->panel(r, title, std::nullopt, names);
  }
};

TEST_F(PanelTest, OnlyTheRowsThatFitAreDrawnAndTheReverbExtrasAlways) {
  // first(5) needs a panel with at least five knobs. Five rows would end at 42, 60, 78, 96 and 114
  // below the top, so the heights under test cut the list at different places.
  const auto mics = knobs_of("Mics").first(5);
  struct Case {
    const char* title;
    std::span<const std::string_view> names;
    float height;
    std::size_t shown;
  } cases[] = {
      {"Mics", mics, 88.0f, 3},  // rows end at 42, 60, 78, 96 ...
      {"Mics", mics, 78.0f, 3},  // a row ending on the bottom edge fits
      {"Mics", mics, 77.0f, 2}, {"Mics", mics, 400.0f, 5}, {"Reverb & output", knobs_of("Reverb & output"), 40.0f, 0},
  };
  for (const Case& c : cases) {
    const Rect r{100, 100, 500, 100 + c.height};
    // The pointer sits at (-1, -1), outside the panel, with the button up, so the frame only
    // draws.
    frame(-1, -1, false, [&] { draw_panel(r, c.title, c.names); });
    EXPECT_TRUE(ui_->text(c.title));
    // Checks both ways: the first c.shown labels must be there and the rest must not. At height 77
    // the third row, ending at 78, is already left out.
    for (std::size_t i = 0; i < c.names.size(); ++i)
      EXPECT_EQ(ui_->text(live::label(c.names[i])).has_value(), i < c.shown) << c.names[i] << " at " << c.height;
    if (std::string_view(c.title) == "Reverb & output") {
      // Below where the six rows would be, past the bottom.
      const auto type = ui_->text("Type");
      ASSERT_TRUE(type);
      // The sum is 244, the middle of a seventh row, while this panel's bottom edge is at 140.
      EXPECT_NEAR(type->box.cy(), 100 + 24 + 18 * 6 + 12, 4.0f);
      EXPECT_TRUE(ui_->text("Auto level"));
      // An empty reverb_type means the settings match no named type, and the panel then has to say
      // "custom".
      const auto room = app().reverb_type();
      EXPECT_TRUE(ui_->text(room ? *room : "custom"));
    }
  }
}

TEST_F(PanelTest, TheAutoLevelSwitchTurnsItOverKeepsItAndSaysSo) {
  const Rect r{100, 100, 500, 400};
  const auto names = knobs_of("Reverb & output");
  // Comes to 250: six knob rows and the Type row lie above it. The click at y1 + 13 therefore
  // lands at y = 263.
  const float y1 = 100 + 24 + 18 * 7;  // the Auto level row's top
  struct Case {
    bool from;
    const char* kept;
    const char* status;
    const char* shows;
  } cases[] = {
      {false, "'auto_level': 'on'", "Auto level on: a slider let go keeps the voice at its level.", "On"},
      {true, "'auto_level': 'off'", "Auto level off: the Gain stays where it is set.", "Off"},
  };
  for (const Case& c : cases) {
    app().auto_level.enabled = c.from;
    // Plants a pending result so that its removal by the click can be seen; only its presence is
    // checked, so an empty key and list will do.
    app().auto_level.next = std::pair{live::LevelKey{}, std::vector<orvane::sound::LayerPreset>{}};
    click(258, y1 + 13, [&] { draw_panel(r, "Reverb & output", names); });
    EXPECT_EQ(app().auto_level.enabled, !c.from);
    EXPECT_FALSE(app().auto_level.next) << "the pending result is forgotten";
    EXPECT_EQ(app().status, c.status);
    // The text searched is python's own print of the settings, hence the single quotes in the
    // expected strings.
    const std::string kept = orvane::test::python_reads(settings());
    EXPECT_NE(kept.find(c.kept), std::string::npos) << kept;
    // Another frame is drawn before the label is read, so that it shows the state the click left
    // behind.
    frame(-1, -1, false, [&] { draw_panel(r, "Reverb & output", names); });
    EXPECT_TRUE(ui_->text(c.shows));
  }
}

// --- The graphic equaliser: R (100, 100) to (500, 400) gives the graph G
// (134, 128) to (486, 350), bands 44 wide, 0 dB at 239 and 12 dB 111 high.
class EqTest : public PanelTest {
 protected:
  static constexpr Rect kR{100, 100, 500, 400};
  static constexpr float kLeft = 134.0f, kMid = 239.0f, kD = 111.0f, kBw = 44.0f;
  // The middle of band b: band 0 is at 156, band 2 at 134 + 2.5 * 44 = 244.
  static float band_x(std::size_t b) { return kLeft + (static_cast<float>(b) + 0.5f) * kBw; }
  // Screen y grows downwards, so a boost lies above kMid: 4.5 dB gives 239 - 0.375 * 111 =
  // 197.375, and -3 dB gives 266.75.
  static float y_of(double db) { return kMid - static_cast<float>(db / 12.0) * kD; }
  void draw_eq(const Rect& r = kR) { draw_panel(r, "EQ", bands_); }
  double band(std::size_t b) const { return gui_->app.params.get(bands_[b]); }
  std::size_t undo() const { return gui_->app.undo.size(); }
  // The order matters, since the tests mix indices and names: 1 is eq_125, 2 is eq_250, 5 is eq_2k
  // and 6 is eq_4k.
  std::span<const std::string_view> bands_ = knobs_of("EQ");
};

TEST_F(EqTest, ADragSetsTheBandUnderThePointerFromItsHeightHeldToTwelveDb) {
  const auto draw = [&] { draw_eq(); };
  hover(band_x(2), kMid, draw);
  // The press starts on the graph, over band 2. The button then stays down through the steps
  // below, so positions outside the graph still belong to this drag. Unheld, y = 60 would read
  // (239 - 60) / 111 * 12 = 19.4 dB.
  frame(band_x(2), kMid, true, draw);
  struct Step {
    float x, y;
    std::size_t band;
    double db;
  } steps[] = {
      {band_x(2), 60, 2, 12.0},                                 // above the graph
      {band_x(2), 380, 2, -12.0},                               // below it
      {band_x(2), y_of(4.5), 2, 4.5}, {10, y_of(6.0), 0, 6.0},  // left of the first band
      {900, y_of(-7.5), 7, -7.5},                               // right of the last
  };
  for (const Step& s : steps) {
    frame(s.x, s.y, true, draw);
    EXPECT_DOUBLE_EQ(band(s.band), s.db) << s.x << ", " << s.y;
    EXPECT_EQ(app().selected(), std::optional<std::string_view>(bands_[s.band]));
  }
}

TEST_F(EqTest, OneDragAcrossBandsLeavesOneUndoEntryAndSetsEachBandItCrossed) {
  const auto draw = [&] { draw_eq(); };
  const std::size_t before = undo();
  const double levels[] = {0.0, 3.0, -3.0, 6.0, -6.0, 9.0};
  hover(band_x(1), y_of(levels[1]), draw);
  // One frame per band with the button never up between them, which is what makes it a single
  // drag. Band 0 is left out to show that a band not crossed keeps its value.
  for (std::size_t b = 1; b <= 5; ++b) frame(band_x(b), y_of(levels[b]), true, draw);
  for (std::size_t b = 1; b <= 5; ++b) EXPECT_DOUBLE_EQ(band(b), levels[b]) << b;
  EXPECT_EQ(band(0), 0.0);
  EXPECT_EQ(undo(), before + 1);
  EXPECT_TRUE(app().eq_drag);
  // The drag ends only when a frame is drawn with the button up; until then eq_drag stays set.
  frame(band_x(5), y_of(9.0), false, draw);
  EXPECT_FALSE(app().eq_drag) << "cleared once the graph is let go";
  // The undo entry holds the sound before the drag.
  EXPECT_EQ(app().undo.back().get("eq_125"), 0.0);
  // The first pressed frame starts the drag and pushes the entry; the second must not push
  // another.
  frame(band_x(6), y_of(1.0), true, draw);
  frame(band_x(6), y_of(2.0), true, draw);
  EXPECT_EQ(undo(), before + 2) << "a new drag, a new entry";
}

TEST_F(EqTest, TheWheelStepsTheBarUnderThePointerHalfADbOrATenthFine) {
  struct Case {
    const char* how;
    int steps;
    bool fine_mode, shift;
    double after;
  } cases[] = {{"plain", 3, false, false, 1.5},
               {"fine mode", 3, true, false, 0.3},
               {"Shift", 3, false, true, 0.3},
               {"down", -2, false, false, -1.0}};
  for (const Case& c : cases) {
    // Each case starts from 0 dB, so the result is steps times step size: 3 * 0.5 = 1.5, or 3 *
    // 0.1 = 0.3 when fine.
    ASSERT_TRUE(app().params.set("eq_250", 0.0));
    app().fine_mode = c.fine_mode;
    ImGui::GetIO().KeyShift = c.shift;
    const std::size_t before = undo();
    // At y = 300 a drag would set about -6.6 dB; the wheel must use the pointer only to pick the
    // band, not the level.
    hover(
        band_x(2), 300, [&] { draw_eq(); }, c.steps);
    // The key state belongs to ImGui's shared input and would otherwise carry over into later
    // frames.
    ImGui::GetIO().KeyShift = false;
    EXPECT_NEAR(band(2), c.after, 1e-12) << c.how;
    EXPECT_EQ(app().selected(), std::optional<std::string_view>("eq_250"));
    EXPECT_EQ(undo(), before) << "the wheel pushes no undo entry";
  }
}

TEST_F(EqTest, TheReadOutNamesTheSelectedBandOrSaysHowToUseTheGraph) {
  app().chosen_knob = 0;  // the first microphone slider
  frame(-1, -1, false, [&] { draw_eq(); });
  const auto hint = ui_->text("Drag the bars \u00b7 wheel: \u00bd dB");
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->colour, kGrey);
  EXPECT_FALSE(shape(kAmber)) << "no band is selected";

  ASSERT_TRUE(app().params.set("eq_4k", -3.0));
  const auto shown = app().visible();
  // chosen_knob is a position in the visible list, not a band number, so the band is looked up by
  // name there.
  app().chosen_knob = static_cast<std::size_t>(std::find(shown.begin(), shown.end(), "eq_4k") - shown.begin());
  frame(-1, -1, false, [&] { draw_eq(); });
  const auto said = ui_->text("4 kHz  -3.0 dB");
  ASSERT_TRUE(said);
  EXPECT_EQ(said->colour, kLight);
  EXPECT_EQ(ui_->text("4k")->colour, kAmber);
  // The selected bar: band 6 from 0 dB down to -3 dB, a point beyond.
  const auto bar = shape(kAmber);
  ASSERT_TRUE(bar);
  // Band 6 spans 398 to 442; with 4 points free on each side the bar runs from 402 to 438.
  EXPECT_NEAR(bar->left, kLeft + 6 * kBw + 4, 0.01f);
  EXPECT_NEAR(bar->right, kLeft + 7 * kBw - 4, 0.01f);
  EXPECT_NEAR(bar->top, kMid - 1, 0.01f);
  EXPECT_NEAR(bar->bottom, y_of(-3.0) + 1, 0.01f);

  struct Case {
    const char* band;
    double db;
    const char* text;
  } cases[] = {
      {"eq_63", 0.0, "63 Hz  +0.0 dB"}, {"eq_1k", -2.5, "1 kHz  -2.5 dB"}, {"eq_500", 12.0, "500 Hz  +12.0 dB"}};
  for (const Case& c : cases) EXPECT_EQ(orvane::window::eq_readout(c.band, c.db), c.text);
  // Negative zero must not show its sign: plain signed formatting would print "-0.0".
  EXPECT_EQ(orvane::window::eq_readout("eq_63", -0.0), "63 Hz  +0.0 dB");
}

TEST_F(EqTest, FlatIsGreyAndDoesNothingWhileEveryBandIsAtZero) {
  const auto draw = [&] { draw_eq(); };
  // The point (464, 384) is on the button and below the graph's bottom edge at 350, so the click
  // cannot move a bar.
  const float fx = kR.right - 36, fy = kR.bottom - 16;
  // A marker text: any message set by the click on the grey button would replace it.
  app().status = "as it was";
  const std::size_t before = undo();
  frame(-1, -1, false, draw);
  EXPECT_EQ(ui_->text("Flat")->colour, kGrey);
  click(fx, fy, draw);
  EXPECT_EQ(undo(), before);
  EXPECT_EQ(app().status, "as it was");

  ASSERT_TRUE(app().params.set("eq_2k", 2.0));
  frame(-1, -1, false, draw);
  EXPECT_EQ(ui_->text("Flat")->colour, kLight);
  click(fx, fy, draw);
  EXPECT_EQ(band(5), 0.0);
  EXPECT_EQ(undo(), before + 1);
  EXPECT_EQ(app().status, "The equalizer is flat.");
}

TEST_F(EqTest, AGraphOfNoHeightTakesNoDragsOrWheelTurns) {
  // R.bottom - 50 at or above R.top + 28: a very short window.
  for (const float height : {78.0f, 60.0f, 20.0f}) {
    const Rect r{100, 100, 500, 100 + height};
    const auto draw = [&] { draw_eq(r); };
    const std::size_t before = undo();
    for (const float y : {100.0f, 128.0f, 150.0f}) {
      // Wheel, press, upward drag and release are all tried at each height, since each could
      // change a band or push an undo entry.
      hover(200, y, draw, 3);
      frame(200, y, true, draw);
      frame(200, y - 40, true, draw);
      frame(200, y - 40, false, draw);
    }
    for (std::size_t b = 0; b < 8; ++b) EXPECT_EQ(band(b), 0.0) << height;
    EXPECT_EQ(undo(), before);
    // A graph without height invites a division by zero, which would show up as infinite or NaN
    // coordinates.
    EXPECT_TRUE(ui_->all_finite());
  }
  // At height 78 the graph's top and bottom meet at 128, so no y can be turned into a level and
  // db_at returns nothing.
  const orvane::window::EqGraph flat(Rect{100, 100, 500, 178}, 8);
  EXPECT_FALSE(flat.live());
  EXPECT_FALSE(flat.db_at(120.0f));
  const orvane::window::EqGraph none(Rect{100, 100, 500, 400}, 0);
  EXPECT_FALSE(none.live());
  // Without bands there is no valid index, yet band_at still answers 0, so callers have to ask
  // live() first.
  EXPECT_EQ(none.band_at(300.0f), 0u);
}

}  // namespace
