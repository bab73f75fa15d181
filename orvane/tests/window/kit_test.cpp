// The widget kit drawn headless: its colours, hover texts, the slider's
// geometry and the tick box's label, read back from the draw list.
#include <gtest/gtest.h>

#include "window/headless.hpp"
#include "window/kit.hpp"

namespace {

using orvane::test::Headless;
using orvane::window::Rect;
using orvane::window::rgba;
namespace palette = orvane::window::palette;

TEST(Kit, ButtonRaisesItsFillWhileHoveredAndMoreWhilePressed) {
  Headless ui;
  const Rect r{100, 100, 200, 130};
  const auto fill = rgba(250, 120, 40);
  struct Case {
    float x;
    bool down;
    ImU32 drawn;
  } cases[] = {{50, false, fill}, {150, false, rgba(255, 142, 62)}, {150, true, rgba(255, 164, 84)}};
  for (const Case& c : cases) {
    ui.twice(c.x, 115, c.down, [&] { gui::button("Play", r, "Play", fill, palette::kLight); });
    EXPECT_TRUE(ui.colours().contains(c.drawn)) << "pointer at " << c.x << (c.down ? ", pressed" : "");
  }
  EXPECT_EQ(orvane::window::raised(rgba(10, 20, 30, 128), 0), rgba(10, 20, 30, 128));
}

TEST(Kit, ChooserShowsItsWholeTextOnHoverOnlyWhenItDoesNotFit) {
  Headless ui;
  const std::string text = "Concert Grand, a long name";
  ui.begin();
  const float w = gui::text_width(text, orvane::window::words(13.0f));
  ui.end();
  for (const auto& [box, tip] : {std::pair{w + 26.0f, false}, std::pair{w + 25.0f, true}}) {
    const Rect r{100, 100, 100 + box, 126};
    ui.twice(120, 113, false, [&] { gui::chooser("Preset", r, text, palette::kLight); });
    EXPECT_EQ(ui.windows_drawn() == 2, tip) << "box " << box - w << " points wider than the text";
  }
}

TEST(Kit, SliderHoldsItsKnobInsideAndADisabledOneNeverMoves) {
  Headless ui;
  const Rect r{100, 100, 400, 120};
  // Equal ends: the knob stays at the left end and a click keeps the value.
  std::pair<bool, double> got;
  ui.twice(300, 110, true, [&] { got = gui::small_slider("same", r, "Same", 0.5, 0.5, 0.5, "0.50", true); });
  EXPECT_TRUE(ui.all_finite());
  EXPECT_TRUE(got.first);
  EXPECT_EQ(got.second, 0.5);
  // A click at the track's three-quarter point sets three quarters of the range.
  const float x0 = r.left + 58, x1 = r.right - 34;
  ui.twice(x0 + 0.75f * (x1 - x0), 110, true,
           [&] { got = gui::small_slider("tone", r, "Tone", 0.2, 0.0, 1.0, "0.20", true); });
  EXPECT_TRUE(got.first);
  EXPECT_NEAR(got.second, 0.75, 1e-6);
  EXPECT_TRUE(ui.colours().contains(palette::kSliderFill));
  EXPECT_TRUE(ui.colours().contains(palette::kWhite));  // the knob under the pointer
  // Disabled: label, track and value only, and the click changes nothing.
  ui.twice(300, 110, true, [&] { got = gui::small_slider("off", r, "Off", 0.2, 0.0, 1.0, "0.20", false); });
  EXPECT_FALSE(got.first);
  EXPECT_EQ(got.second, 0.2);
  for (const ImU32 c : {palette::kSliderFill, palette::kKnob, palette::kWhite})
    EXPECT_FALSE(ui.colours().contains(c)) << std::hex << c;
  EXPECT_TRUE(ui.colours().contains(palette::kBorder));  // the track
  EXPECT_TRUE(ui.colours().contains(palette::kGrey));    // the texts
}

TEST(Kit, PanelWithAnAccentDrawsItsBorderAtSevenTenths) {
  Headless ui;
  const auto accent = rgba(70, 150, 255);
  ui.begin();
  gui::frame({100, 100, 300, 200}, "Room", &accent);
  ui.end();
  EXPECT_TRUE(ui.colours().contains(rgba(49, 105, 179, 179)));
  EXPECT_TRUE(ui.colours().contains(accent));  // the title
  EXPECT_EQ(orvane::window::scaled(rgba(255, 0, 1, 255), 0.7f), rgba(179, 0, 1, 179));
}

TEST(Kit, TickBoxLabelSitsTwentyPointsRightWhateverItsLength) {
  Headless ui;
  for (const char* label : {"Loop", "Loop the take while it plays, from its first note"}) {
    ui.begin();
    const float left = ImGui::GetCursorScreenPos().x;
    gui::tick(true, label);
    ui.end();
    const float text_left = ui.left_of(palette::kLight) - left;
    EXPECT_GE(text_left, 20.0f) << label;
    EXPECT_LT(text_left, 21.5f) << label;  // the first glyph's own bearing
    EXPECT_TRUE(ui.colours().contains(palette::kTick));
  }
}

}  // namespace
