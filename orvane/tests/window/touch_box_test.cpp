// The velocity curve box headless on a real App: the curve and its handles
// read back from the draw list, handle drags, the rows' states, the
// keyboard caption and the last note, and what reaches the App's curve.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "live/app_rig.hpp"
#include "window/slider_case.hpp"
#include "window/sliders.hpp"

namespace {

using orvane::sound::Shape;
using orvane::sound::Touch;
using orvane::window::Rect;
using orvane::window::rgba;
namespace live = orvane::live;

// Draws the velocity curve box in headless ImGui frames, then checks three things: the vertices
// and texts those frames left, the App's own curve after drags and clicks, and the velocity map
// behind the player. Colour is what tells the parts apart in the draw list, so these values must
// equal the box's own exactly. Most tests set the App's state first, draw or drag next, and read
// last, because the draw list shows only the latest frame.
constexpr ImU32 kAmber = rgba(235, 200, 50), kLight = rgba(214, 218, 226), kGrey = rgba(126, 134, 148);
constexpr ImU32 kBlue = rgba(58, 150, 221), kPoint = rgba(255, 220, 70);

// B (100, 500) to (500, 700): the square's side is 166, from (110, 526) to
// (276, 692); the right column from 286 to 492.
constexpr Rect kB{100, 500, 500, 700};
// Window y grows downwards, so the loudest velocity lies at kTop and the softest at kBottom.
constexpr float kLeft = 110, kTop = 526, kS = 166, kRight = kLeft + kS, kBottom = kTop + kS;
constexpr float kXr = kRight + 10;

// Velocity 1 lands on the bottom edge and 127 on the top one: 64 gives 692 - 63 / 126 * 166 = 609.
float y_of(double velocity) { return kBottom - static_cast<float>((velocity - 1.0) / 126.0) * kS; }

// Every shape vertex of the colour in the last frame, any window.
template <class F>
bool any_vertex(ImU32 colour, F&& where) {
  // Needs a finished frame before it. The match is on the whole colour including alpha, so the
  // transparent fringe ImGui adds for smooth edges does not count.
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; i < data->CmdListsCount; ++i)
    for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer)
      if (v.col == colour && where(v.pos)) return true;
  return false;
}

class TouchBoxTest : public orvane::test::SliderCase {
 protected:
  void box() { gui_->velocity_curve(kB); }
  void draw() {
    // The pointer at (-1, -1) is outside the box, so no hover look or tooltip gets into what is
    // read back.
    frame(-1, -1, false, [&] { box(); });
  }
  // A drag from (x, y) to (x, to).
  void drag(float x, float y, float to) {
    // ImGui keeps no widgets between frames, so the box has to be drawn again in each of the four
    // steps: hover, press in place, move, release.
    const auto d = [&] { box(); };
    hover(x, y, d);
    frame(x, y, true, d);
    frame(x, to, true, d);
    frame(x, to, false, d);
  }
};

TEST_F(TouchBoxTest, TheDefaultIsTheDiagonalWithoutResetAndWithAmountDisabled) {
  draw();
  // Must come first: the next check would also pass with no curve drawn at all. Its 2.2 has room
  // for half the line's width across the diagonal (1.41) and half a velocity step of 166 / 126
  // points (0.66).
  ASSERT_TRUE(any_vertex(kAmber, [](ImVec2) { return true; }));
  // A 2-point line along the diagonal; the velocities are whole numbers.
  EXPECT_FALSE(any_vertex(kAmber, [](ImVec2 p) { return std::abs((p.x - kLeft) - (kBottom - p.y)) > 2.2f; }));
  const auto curve = shape(kAmber);
  EXPECT_NEAR(curve->left, kLeft, 1.5f);
  EXPECT_NEAR(curve->right, kRight, 1.5f);
  EXPECT_NEAR(curve->top, kTop, 1.5f);
  EXPECT_NEAR(curve->bottom, kBottom, 1.5f);
  EXPECT_FALSE(ui_->text("Reset"));
  EXPECT_EQ(ui_->text("Amount")->colour, kGrey);
  EXPECT_EQ(ui_->text("Softest")->colour, kLight);
  EXPECT_EQ(ui_->text("Loudest")->colour, kLight);
  EXPECT_TRUE(ui_->text("Linear"));

  // Nothing changed, nothing handed back: a curve put in behind the box's
  // back does not reach the velocity map.
  app().touch.softest = 50;
  draw();
  // With the softest at 50 a rebuilt map would play input 1 at 50, so a 1 here means the old map
  // still stands. The Reset button does follow the curve that was put in.
  EXPECT_EQ(app().player.velocity()->table[1].load(), 1);
  EXPECT_TRUE(ui_->text("Reset"));
}

TEST_F(TouchBoxTest, TheEndHandlesStopAtEachOtherAndAtTheVelocitiesACurveHolds) {
  struct Case {
    const char* what;
    bool loudest_handle;
    std::uint8_t softest, loudest;
    // A window y rather than a velocity: 300 is above the square and asks for 127, which the
    // loudest handle then holds to 100.
    float to;
    std::uint8_t want_softest, want_loudest;
  } cases[] = {
      {"softest up to 40", false, 1, 127, y_of(40), 40, 127},
      {"softest above the loudest", false, 1, 100, 300, 100, 100},
      {"loudest below the softest", true, 30, 127, 900, 30, 30},
      {"softest far below the square", false, 20, 127, 1500, 1, 127},
      {"loudest far above the square", true, 1, 90, -400, 1, 127},
  };
  for (const Case& c : cases) {
    Touch t;
    t.softest = c.softest;
    t.loudest = c.loudest;
    app().set_touch(t);
    const float x = c.loudest_handle ? kRight : kLeft;
    // The press has to land on the handle where the case's curve puts it, or nothing is grabbed.
    drag(x, y_of(c.loudest_handle ? c.loudest : c.softest), c.to);
    EXPECT_EQ(app().touch.softest, c.want_softest) << c.what;
    EXPECT_EQ(app().touch.loudest, c.want_loudest) << c.what;
    EXPECT_EQ(app().player.velocity()->table[127].load(), c.want_loudest) << "the map follows";
  }
}

TEST_F(TouchBoxTest, ACurveHandleFirstMakesTheCurveCustomFromItsShapeThenMovesItsPoint) {
  Touch heavy;
  heavy.shape = Shape::Heavy;
  app().set_touch(heavy);
  // Handle 4 sits at the input velocity 64: Heavy at 0.5 plays 0.25 of the
  // span, velocity 33.
  drag(kLeft + kS / 2, y_of(33), y_of(100));
  EXPECT_EQ(app().touch.shape, Shape::Custom);
  auto want = heavy.as_drawn();
  // Velocity 100 is 99 steps above 1 out of 126, about 0.786. The tight tolerance below asks for
  // exactly that whole velocity, not the raw pointer height, and for the other seven points to
  // stay as Heavy drew them.
  want[3] = 99.0 / 126.0;
  for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(app().touch.points[i], want[i], 1e-12) << i;
  draw();
  EXPECT_TRUE(ui_->text("Custom"));
}

TEST_F(TouchBoxTest, TheFixedShapeHasNoSoftestHandleAndItsHandlesOnTheLoudestLine) {
  Touch fixed;
  fixed.shape = Shape::Fixed;
  fixed.loudest = 100;
  app().set_touch(fixed);
  draw();
  const auto squares = shape(kBlue);
  ASSERT_TRUE(squares);
  // The handle is 9 points wide around kRight. A softest handle would pull the left edge of the
  // blue area to about kLeft.
  EXPECT_NEAR(squares->left, kRight - 4.5f, 0.01f) << "only the loudest handle";
  const auto points = shape(kPoint);
  ASSERT_TRUE(points);
  EXPECT_NEAR(points->top, y_of(100) - 3.0f, 0.01f);
  EXPECT_NEAR(points->bottom, y_of(100) + 3.0f, 0.01f);
  EXPECT_EQ(ui_->text("Softest")->colour, kGrey);
  EXPECT_EQ(ui_->text("Amount")->colour, kGrey);
  // A drag where the softest handle would be moves nothing.
  drag(kLeft, y_of(100), y_of(50));
  EXPECT_EQ(app().touch, fixed);
}

TEST_F(TouchBoxTest, TheCaptionNamesTheKeyboardAndALongNameIsClippedWholeOnHover) {
  struct Case {
    std::uint32_t output;
    const char* keyboard;
    const char* caption;
  } cases[] = {{live::kSilent, "", "Keyboard: none chosen"},
               {live::kSilent, "Port 1", "Keyboard: Port 1"},
               {live::kHost, "Port 1", "Keyboard: the host's notes"}};
  for (const Case& c : cases) {
    // The last case keeps "Port 1" set, which shows that the host's output wins over a named
    // keyboard.
    app().output_kind = c.output;
    app().touch_keyboard = c.keyboard;
    draw();
    const auto caption = ui_->text(c.caption);
    ASSERT_TRUE(caption) << c.caption;
    EXPECT_EQ(caption->colour, kGrey);
    EXPECT_NEAR(caption->box.right, kB.right - 8, 1.5f);
  }
  app().output_kind = live::kSilent;
  app().touch_keyboard = "A MIDI keyboard whose port has a very long name indeed";
  const std::string whole = "Keyboard: " + app().touch_keyboard;
  draw();
  EXPECT_FALSE(ui_->text(whole)) << "clipped";
  bool clipped = false;
  // The full string cannot be looked up once it is clipped, so the caption is found by its grey
  // and its row, 12 points below the box's top.
  for (const auto& t : ui_->texts())
    if (t.colour == kGrey && std::abs(t.box.cy() - (kB.top + 12)) < 4) {
      clipped = true;
      // Drawn under the clip from B.left + 124: the glyph it cuts starts
      // left of it.
      EXPECT_EQ(t.clip.left, kB.left + 124);
      EXPECT_EQ(t.clip.right, kB.right - 8);
    }
  EXPECT_TRUE(clipped);
  hover(400, kB.top + 12, [&] { box(); });
  EXPECT_TRUE(ui_->text(whole)) << "whole on hover";
}

TEST_F(TouchBoxTest, TheLastNoteRowAndDotShowOnlyOnceAKeyWasPlayed) {
  const auto dot_near = [](float x, float y) {
    return any_vertex(kBlue, [&](ImVec2 p) { return std::hypot(p.x - x, p.y - y) <= 5.01f; });
  };
  // The end handles are blue like the dot but reach only 4.5 points inwards, so blue further in
  // than 6 can only be the dot.
  const auto between_ends = [](ImVec2 p) { return p.x > kLeft + 6 && p.x < kRight - 6; };
  draw();
  const auto none = ui_->text("Play a key to test.");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->colour, kGrey);
  EXPECT_FALSE(any_vertex(kBlue, between_ends)) << "no dot";

  // The output velocity is in the low byte, the input in the next, and a 1 sits above both: 64 in,
  // 80 out.
  app().player.velocity()->last.store((1u << 16) | (64u << 8) | 80u);
  draw();
  const auto row = ui_->text("Last note: 64 in, 80 out");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->colour, kBlue);
  EXPECT_TRUE(any_vertex(kBlue, between_ends));
  // Input 64 is 63 / 126 of the way across, x = 193, and output 80 is at a y of about 588.
  EXPECT_TRUE(dot_near(kLeft + 63.0f / 126.0f * kS, y_of(80)));
}

TEST_F(TouchBoxTest, ResetKeepsAllNotesAndAllNotesTurnsOverWithItsStatusLine) {
  Touch t;
  t.softest = 10;
  t.all = true;
  // Set before the clicks, since the curve is kept under the keyboard's name, as "touch:Port 1".
  app().touch_keyboard = "Port 1";
  app().set_touch(t);
  click(kXr + 32, kB.top + 146, [&] { box(); });
  Touch want;
  want.all = true;
  EXPECT_EQ(app().touch, want);
  draw();
  EXPECT_FALSE(ui_->text("Reset")) << "the default curve";

  click(kXr + 130, kB.top + 146, [&] { box(); });
  EXPECT_FALSE(app().touch.all);
  EXPECT_EQ(app().status, "Velocity curve: for this keyboard only.");
  click(kXr + 130, kB.top + 146, [&] { box(); });
  EXPECT_TRUE(app().touch.all);
  EXPECT_EQ(app().status, "Velocity curve: for all notes.");
  // Read after the second turn, so the entry ends in "all"; its 1 and 127 are the softest and
  // loudest after Reset dropped the 10.
  const std::string kept = orvane::test::python_reads(settings());
  EXPECT_NE(kept.find("'touch:Port 1': 'linear 0.500 1 127"), std::string::npos) << kept;
  EXPECT_NE(kept.find(" all'"), std::string::npos) << kept;
}

TEST_F(TouchBoxTest, TheShapeChooserOpensTheShapesAtOnce) {
  click(kXr + 120, kB.top + 36, [&] { box(); });
  ASSERT_TRUE(app().dialog);
  EXPECT_NE(std::get_if<live::Chooser>(&*app().dialog), nullptr);
}

TEST(HandleVelocity, AlwaysWithinTheVelocitiesACurveHolds) {
  using orvane::window::handle_velocity;
  // Halfway up, (692 - 609) / 166 = 0.5 gives 1 + 63 = 64. A side of zero or less and a NaN height
  // must give 1, because converting a NaN or out-of-range float to an integer is undefined.
  struct Case {
    float y, bottom, side;
    int v;
  } cases[] = {
      {692, 692, 166, 1},     {526, 692, 166, 127}, {609, 692, 166, 64},          {2000, 692, 166, 1},
      {-2000, 692, 166, 127}, {600, 692, 0, 1},     {std::nanf(""), 692, 166, 1}, {600, 692, -5, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(handle_velocity(c.y, c.bottom, c.side), c.v) << c.y << " " << c.side;
}

}  // namespace
