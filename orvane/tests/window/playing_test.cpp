// The screen's playing regions headless on a real App (silent player, fake
// devices): the slot strip, the keyboard, the pedals and the band above the
// keyboard, each drawn into the toolkit's draw list and read back from it,
// with what they handed the App.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "live/app_rig.hpp"
#include "live/label.hpp"
#include "player/keys.hpp"
#include "window/gui.hpp"
#include "window/gui_case.hpp"
#include "window/headless.hpp"
#include "window/layout.hpp"
#include "window/playing.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::live::Action;
using orvane::window::Heard;
using orvane::window::Rect;
using orvane::window::rgba;
using orvane_core::EventKind;
using Events = std::vector<std::pair<std::uint64_t, EventKind>>;

// drawn_in() compares whole packed colours, alpha included, so these have to equal what the
// drawing code hands the toolkit bit for bit; one step off in a channel makes a test see nothing
// drawn.
constexpr ImU32 kAmber = rgba(235, 200, 50), kLight = rgba(214, 218, 226), kGrey = rgba(126, 134, 148);
constexpr ImU32 kHeld = rgba(195, 50, 0), kWhiteKey = rgba(232, 232, 232);
constexpr ImU32 kRoomBlue = rgba(70, 150, 255);

// The last frame's vertices of the case's window.
const ImVector<ImDrawVert>& vertices() { return ImGui::GetDrawData()->CmdLists[0]->VtxBuffer; }
// Both edges count as inside, so a vertex on the border shared by two touching rectangles belongs
// to both. The test rectangles are kept a little apart or narrow for that reason.
bool inside(const ImDrawVert& v, const Rect& r) {
  return v.pos.x >= r.left && v.pos.x <= r.right && v.pos.y >= r.top && v.pos.y <= r.bottom;
}
// Looks at vertices, not at covered pixels: a filled box that spans r with its corners outside
// goes unseen. The rectangles passed in must therefore hold a corner, an outline or a glyph of the
// thing looked for.
bool drawn_in(ImU32 colour, const Rect& r) {
  return std::any_of(vertices().begin(), vertices().end(),
                     [&](const auto& v) { return v.col == colour && inside(v, r); });
}
// Any alpha of the colour.
bool drawn_in_any_alpha(ImU32 colour, const Rect& r) {
  // The toolkit's smoothed shapes have an outer rim with the same red, green and blue at alpha 0.
  // Without the test for a nonzero alpha that invisible rim would count as drawn.
  return std::any_of(vertices().begin(), vertices().end(), [&](const auto& v) {
    return (v.col & ~IM_COL32_A_MASK) == (colour & ~IM_COL32_A_MASK) && (v.col >> IM_COL32_A_SHIFT) != 0 &&
           inside(v, r);
  });
}
// Gives FLT_MAX when the colour is nowhere in r, so an EXPECT_NEAR on the result fails instead of
// passing by chance.
float leftmost(ImU32 colour, const Rect& r) {
  float x = FLT_MAX;
  for (const auto& v : vertices())
    if (v.col == colour && inside(v, r)) x = std::min(x, v.pos.x);
  return x;
}

// Drives the region functions directly, frame by frame, and checks two results: the vertices left
// after the last frame and the Action or App state the calls produced. Nothing here carries out a
// returned Action, so the tests change the App themselves.
class PlayingTest : public orvane::test::GuiCase {
 protected:
  PlayingTest() : GuiCase(true) {}
  void TearDown() override {
    // The switch is a free function's state and outlives the fixture. Resetting it here covers a
    // test that turned it on and left early through a failed ASSERT.
    orvane::player::set_keys_off(false);
    GuiCase::TearDown();
  }
  orvane::live::App& app() { return gui_->app; }
  // Worked out anew from the current display size on each call, so a test that changes the size
  // must do so before asking for a rectangle. The reference is to the one member that the next
  // call overwrites, and strip() and card() call this too.
  const orvane::window::ScreenLayout& layout() {
    layout_ = orvane::window::lay_out({0, 0, ImGui::GetIO().DisplaySize.x, ImGui::GetIO().DisplaySize.y}, false, 2);
    return layout_;
  }

  // One frame with the pointer at (x, y), the button down or not.
  template <class F>
  void frame(float x, float y, bool down, F&& draw) {
    // Exactly one frame, unlike strip(), so that a test can spell out a press, a drag or a release
    // as the toolkit sees it over successive frames.
    ui_->begin(x, y, down);
    draw();
    ui_->end();
  }
  // The slot strip drawn at the pointer: the action it gave in the last of
  // a hover frame and the frame with the button as given.
  std::optional<Action> strip(float x = -1, float y = -1, bool down = false, Heard heard = {}) {
    // Lives across both frames and is written only when the strip returns something: an action
    // from the first frame survives an empty second one, and a later action replaces an earlier
    // one.
    std::optional<Action> got;
    const Rect s = *layout()[orvane::window::Region::SlotStrip];
    ui_->twice(x, y, down, [&] {
      if (auto a = orvane::window::slot_strip(app(), s, heard)) got = a;
    });
    return got;
  }
  // One frame of the strip.
  std::optional<Action> strip_frame(float x, float y, bool down) {
    // Taken as it comes from the single frame, empty or not, which lets a test say in which frame
    // of a drag nothing may happen.
    std::optional<Action> got;
    const Rect s = *layout()[orvane::window::Region::SlotStrip];
    frame(x, y, down, [&] { got = orvane::window::slot_strip(app(), s, {}); });
    return got;
  }
  // A click: pressed in one frame, let go in the next.
  std::optional<Action> click_strip(float x, float y) {
    // What the press returns is dropped. A control that acted on the press and not on the release
    // would come back empty here and fail the caller's check.
    strip(x, y, true);
    return strip(x, y, false);
  }
  // The card i's left and right edges at the canvas's width.
  std::pair<float, float> card(std::size_t i) {
    const Rect s = *layout()[orvane::window::Region::SlotStrip];
    // 182 is the 150 points of the MIDI out box and four gaps of 8. For a strip from 8 to 1592: w
    // = (1584 - 182) / 4 = 350.5, card 1 starts at 8 + 358.5 = 366.5, and after card 3 and its gap
    // the box starts at 1442.
    const float w = (s.width() - 182.0f) / 4.0f, xi = s.left + static_cast<float>(i) * (w + 8.0f);
    return {xi, xi + w};
  }
  Events take(const std::function<void()>& during) {
    // Brackets the callback with a recording, so the result holds what was played while it ran.
    // When stop() has no take to give, the result is an empty list, which a test expecting events
    // then reports.
    app().player.take()->start();
    during();
    return app().player.take()->stop().value_or(Events{});
  }

  // Keeps the last computed layout alive for the references layout() gives out.
  orvane::window::ScreenLayout layout_;
};

// --- Slot strip

TEST(SlotSummary, TheLayerSettingsInOrderAndNothingForAnOffNeutralSlot) {
  using orvane::live::Routing;
  // The routing's values stand in the order gain in dB, delay in ms, channel mask, octaves. Bit 0
  // of the mask is channel 1, so 0b11100 reads "ch 3-5", and a full mask is not mentioned. An off
  // slot still gets its text once a setting differs from neutral, and 0.4 dB rounds to "0 dB".
  struct Case {
    Routing routing;
    bool on;
    const char* text;
  } cases[] = {
      {{}, false, ""},
      {{}, true, "0 dB"},
      {{3.0f, 0.0f, 0xFFFF, 0}, false, "+3 dB"},
      {{-6.0f, 20.0f, 0b11100, 1}, true, "-6 dB, ch 3-5, +1 oct, +20 ms"},
      {{0.0f, 0.0f, 0xFFFF, -2}, true, "0 dB, -2 oct"},
      {{0.4f, 0.0f, 0xFFFF, 0}, true, "0 dB"},
  };
  for (const Case& c : cases) EXPECT_EQ(orvane::window::slot_summary(c.routing, c.on), c.text) << c.text;
}

TEST(SlotLight, FullAtOnceAQuarterHalfWayAndGoneAt150Ms) {
  // The expected curve is the square of the time left: at 0.075 s, (1 - 0.5)^2 = 0.25, and half of
  // that, 0.125, for a slot that is not heard. A negative age, a note stamped after now, must give
  // 1; the bare square would give about 1.14 for -0.01 s.
  struct Case {
    double seconds;
    bool heard;
    double b;
  } cases[] = {{0.0, true, 1.0},  {0.075, true, 0.25},   {0.15, true, 0.0}, {0.5, true, 0.0},
               {0.0, false, 0.5}, {0.075, false, 0.125}, {-0.01, true, 1.0}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(orvane::window::light_of(c.seconds, c.heard), c.b) << c.seconds;
}

TEST(MidiOutBox, TheStateLineForEachCase) {
  using orvane::window::midi_out_state;
  constexpr ImU32 green = rgba(60, 210, 90);
  struct Case {
    bool on, file, osc;
    std::string_view text;
    ImU32 colour;
  } cases[] = {{true, false, true, "On, live", green},
               {true, true, false, "On", green},
               {false, true, false, "Off", kLight},
               {false, false, true, "Off, live", kLight},
               {false, false, false, "No file", kGrey}};
  for (const Case& c : cases) {
    // Being on decides the colour before the file is looked at, and osc adds ", live" to either
    // word. The grey "No file" is left for the case where all three are false.
    const auto [text, colour] = midi_out_state(c.on, c.file, c.osc);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(colour, c.colour) << c.text;
  }
}

TEST_F(PlayingTest, SlotStripShowsEachSlotsStateAndItsLight) {
  // In these coordinates a card is 62 points high, and its lower row of buttons and summary runs
  // from y = 210 to 230. The click tests aim at y = 220 for the same row.
  const float yt = 176, yb = 238, row_top = yb - 28, row_bottom = yb - 8;
  const auto title = [&](std::size_t i) { return Rect{card(i).first + 10, yt, card(i).first + 32, yt + 34}; };
  // Starts at +110, left of both places the summary can begin (+118 and +168), so leftmost() can
  // tell them apart. It stops 88 short of the card's end to keep the Settings button's text out.
  const auto summary = [&](std::size_t i) {
    return Rect{card(i).first + 110, row_top, card(i).second - 88, row_bottom};
  };
  const auto lamp = [&](std::size_t i) { return Rect{card(i).second - 27, yt + 5, card(i).second - 3, yt + 29}; };
  const Rect midi_box{1592 - 150, yt, 1592, yb};
  auto& a = app();

  // With MIDI out on no card is edited, lit or heard; the box is amber.
  a.midi_out_on = true;
  // The note is stamped at now itself, age 0, when a light would be at its brightest. A dark lamp
  // below can thus only come from MIDI out being on, not from a faded note.
  Heard noted;
  noted.now = 48000;
  noted.keys.slots[0] = 48000;
  strip(-1, -1, false, noted);
  for (std::size_t i = 0; i < 4; ++i) {
    // Widened by 2 points to catch an outline drawn on the card's border. That stays clear of the
    // neighbours 8 points away, which matters for card 3, beside a box that is amber at this
    // moment.
    EXPECT_FALSE(drawn_in(kAmber, {card(i).first - 2, yt - 2, card(i).second + 2, yb + 2})) << i;
    EXPECT_TRUE(drawn_in(kGrey, title(i))) << i;
    // The glow is looked for at any alpha because it is drawn translucent; an exact colour match
    // could miss it and let the check pass wrongly.
    EXPECT_FALSE(drawn_in_any_alpha(rgba(60, 210, 90), lamp(i))) << i;
  }
  EXPECT_TRUE(drawn_in(rgba(22, 52, 32), lamp(0)));  // the core at rest
  EXPECT_TRUE(drawn_in(kAmber, midi_box));
  EXPECT_TRUE(drawn_in(kGrey, summary(0)));  // "0 dB", not heard
  EXPECT_FALSE(drawn_in(kLight, summary(0)));
  a.midi_out_on = false;

  // One slot on: no Room button, the summary from xi + 118; two: from 168.
  strip();
  EXPECT_TRUE(drawn_in(kAmber, title(0)));
  EXPECT_FALSE(drawn_in(kRoomBlue, {card(0).first, row_top, card(0).second, row_bottom}));
  // The tolerance leaves room for the first glyph, whose quad need not begin exactly at the text's
  // start.
  EXPECT_NEAR(leftmost(kLight, summary(0)), card(0).first + 118, 2.0f);
  a.toggle_layer(1);
  strip();
  // The button takes +116 to +162, which is why the summary moves from +118 to +168 as soon as a
  // second slot is on, in both cards alike.
  EXPECT_TRUE(drawn_in(kRoomBlue, {card(0).first + 116, row_top, card(0).first + 162, row_bottom}));
  EXPECT_NEAR(leftmost(kLight, summary(0)), card(0).first + 168, 2.0f);
  EXPECT_NEAR(leftmost(kLight, summary(1)), card(1).first + 168, 2.0f);

  // Soloing B greys A's summary and halves A's light; muting B greys B.
  Heard both;
  // Both notes have age 0, so any difference in brightness between the two lamps comes from solo
  // and mute alone.
  both.now = 96000;
  both.keys.slots[0] = 96000;
  both.keys.slots[1] = 96000;
  a.solo[1] = true;
  strip(-1, -1, false, both);
  EXPECT_TRUE(drawn_in(kGrey, summary(0)));
  EXPECT_TRUE(drawn_in(kLight, summary(1)));
  // The core is mixed linearly from its resting colour (22, 52, 32) to the full (120, 255, 140).
  // At b = 0.5: red 22 + 49 = 71, green 52 + 101.5 = 153.5, rounded to 154, blue 32 + 54 = 86.
  EXPECT_TRUE(drawn_in(rgba(71, 154, 86), lamp(0)));    // b = 0.5
  EXPECT_TRUE(drawn_in(rgba(120, 255, 140), lamp(1)));  // b = 1
  // B is still soloed at this point, so this also pins down that mute wins over solo.
  a.muted[1] = true;
  strip(-1, -1, false, both);
  EXPECT_TRUE(drawn_in(kGrey, summary(1)));
  EXPECT_TRUE(drawn_in(rgba(71, 154, 86), lamp(1)));
  a.solo[1] = a.muted[1] = false;

  // An off slot with neutral settings sums up nothing; on, "0 dB".
  strip();
  // Both colours are ruled out, since a summary comes in light or in grey and either would be text
  // where none belongs.
  EXPECT_FALSE(drawn_in(kLight, summary(2)));
  EXPECT_FALSE(drawn_in(kGrey, summary(2)));
  a.toggle_layer(2);
  strip();
  EXPECT_TRUE(drawn_in(kLight, summary(2)));
}

TEST_F(PlayingTest, ANotesLightIsFullAtOnceAQuarterAfter75MsAndGoneAfter150) {
  auto& a = app();
  a.hold_key_at(true, 60, 100);
  Heard h;
  // The note reaches the snapshot through the running player, so this polls, for up to 200 x 10 ms
  // = 2 s, and leaves at the first report.
  for (int i = 0; i < 200 && !h.keys.slots[0]; ++i) {
    std::this_thread::sleep_for(10ms);
    h = orvane::window::heard_now(a);
  }
  ASSERT_TRUE(h.keys.slots[0]) << "the player never reported slot A's note";
  // From here on real time plays no part: the cases place now at a chosen number of frames after
  // this stamp, so a slow machine cannot shift the fade.
  const std::uint64_t last = *h.keys.slots[0];
  const Rect lamp{card(0).second - 27, 181, card(0).second - 3, 205};
  // The middle core is the mix at b = 0.25: red 22 + 24.5 = 46.5, rounded to 47, green 52 + 50.75
  // = 102.75, to 103, blue 32 + 27 = 59. At 0.15 s the core is back at its resting colour.
  struct Case {
    double after;
    ImU32 core;
    bool halo;
  } cases[] = {{0.0, rgba(120, 255, 140), true}, {0.075, rgba(47, 103, 59), true}, {0.15, rgba(22, 52, 32), false}};
  for (const Case& c : cases) {
    h.now = last + static_cast<std::uint64_t>(c.after * h.rate);
    strip(-1, -1, false, h);
    EXPECT_TRUE(drawn_in(c.core, lamp)) << c.after;
    // Glow and quiet ring exclude each other: each case must show exactly one of them.
    EXPECT_EQ(drawn_in_any_alpha(rgba(60, 210, 90), lamp), c.halo) << c.after;
    EXPECT_EQ(drawn_in(rgba(52, 58, 70), lamp), !c.halo) << c.after;  // the quiet ring
  }
  a.hold_key_at(false, 0, 80);
}

TEST_F(PlayingTest, ANarrowWindowSqueezesTheSummaryThenClipsItAndShowsItWholeOnHover) {
  const std::string full = orvane::window::slot_summary({-6.0f, 20.0f, 0b11100, 1}, true);
  // The limits are measured with the font the strip's words use, not written as numbers, so the
  // cases hold if the font or the wording changes. The summary goes down in half points from 12.5
  // and stops at 10, even for a width of 1.
  const float at10 = gui::text_width(full, orvane::window::words(10.0f));
  const float at105 = gui::text_width(full, orvane::window::words(10.5f));
  const float at125 = gui::text_width(full, orvane::window::words(12.5f));
  struct Case {
    float width, size;
  } cases[] = {{at125 + 1, 12.5f},   {at125 - 1, 12.0f}, {at105 + 0.5f, 10.5f},
               {at10 + 0.5f, 10.0f}, {at10 - 1, 10.0f},  {1, 10.0f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(orvane::window::summary_size(full, c.width), c.size) << c.width;

  // A window whose one-slot summary box is 40 points short of the text at
  // 10 points: box = (W - 182) / 4 - 206.
  const float inner = (at10 - 40.0f + 206.0f) * 4.0f + 182.0f;
  // The strip keeps 8 points free on either side, hence the 16. The size must be set before
  // card(0) below, which lays the screen out from it.
  ImGui::GetIO().DisplaySize = {inner + 16.0f, 992.0f};
  app().routing[0] = {-6.0f, 20.0f, 0b11100, 1};
  const auto [xi, ri] = card(0);
  const Rect box{xi + 118, 210, ri - 88, 230};
  strip(box.left + 5, box.cy());  // the hover text comes a frame after it is asked for
  strip(box.left + 5, box.cy());
  EXPECT_TRUE(drawn_in(kLight, box));
  // The case's own window and the hover text's, which the toolkit draws as a second window.
  EXPECT_EQ(ui_->windows_drawn(), 2) << "the whole text as hover text";
  // Clipped to the box: its text is drawn under the box's clip.
  const auto& commands = ImGui::GetDrawData()->CmdLists[0]->CmdBuffer;
  // ClipRect holds left, top, right and bottom in x, y, z and w, so this compares the two sides.
  // Some draw command must have exactly the box's width, or the overlong text would run on under
  // the Settings button.
  EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [&](const ImDrawCmd& c) {
    return std::abs(c.ClipRect.x - box.left) < 0.01f && std::abs(c.ClipRect.z - box.right) < 0.01f;
  }));
  strip(xi + 200, 180);  // elsewhere on the card
  EXPECT_EQ(ui_->windows_drawn(), 1);
}

TEST_F(PlayingTest, TheStripAnswersClicksOnlyEachControlItsAction) {
  // A second slot must be on for the Room button to exist; with one slot on, the click at +130
  // would land on the summary and give EditSlot.
  app().toggle_layer(1);
  const auto [xi, ri] = card(1);
  struct Case {
    const char* what;
    float x, y;
    Action::Kind kind;
    std::size_t index;
  } cases[] = {
      {"free space", xi + 150, 180, Action::EditSlot, 1},
      {"On", xi + 20, 220, Action::ToggleLayer, 1},
      {"S", xi + 70, 220, Action::Solo, 1},
      {"M", xi + 100, 220, Action::MuteSlot, 1},
      {"Room", xi + 130, 220, Action::UseRoom, 1},
      {"Settings", ri - 40, 220, Action::SlotSettings, 1},
      {"summary", xi + 175, 220, Action::EditSlot, 1},
      {"MIDI out box", 1500, 190, Action::MidiOut, 0},
      {"MIDI out port", 1500, 220, Action::ChooseMidiOut, 0},
  };
  // The strip reports an action and leaves the App as it is, so the rows do not disturb each
  // other. If the "On" click really switched slot B off, the Room button would be gone three rows
  // later.
  for (const Case& c : cases) {
    const auto got = click_strip(c.x, c.y);
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->kind, c.kind) << c.what;
    EXPECT_EQ(got->index, c.index) << c.what;
  }
  // A drag that comes onto a card and lets go there, and a wheel turn.
  EXPECT_FALSE(strip_frame(800, 120, false));
  EXPECT_FALSE(strip_frame(800, 120, true));
  EXPECT_FALSE(strip_frame(xi + 150, 180, true));
  EXPECT_FALSE(strip_frame(xi + 150, 180, false));
  EXPECT_FALSE(strip_frame(xi + 150, 180, false));
  for (const float wheel : {1.0f, -1.0f}) {
    ImGui::GetIO().MouseWheel = wheel;
    EXPECT_FALSE(strip_frame(xi + 150, 180, false));
    EXPECT_FALSE(strip_frame(1500, 190, false));
  }
  ImGui::GetIO().MouseWheel = 0.0f;
}

// --- Keyboard

TEST_F(PlayingTest, KeyboardPressesPlayTheKeyUnderThePointerAtItsDepth) {
  const Rect r = *layout()[orvane::window::Region::Keyboard];
  const orvane::window::Keybed bed(r);
  // The rest relies on this width. At 28 points a black key's half width of 0.3 keys is 8.4, so
  // the press at cs4 - 8 further down still hits C#4.
  ASSERT_FLOAT_EQ(bed.w, 28.0f);
  // White keys count from 0 at A0: A0 and B0 come before C1, so C1 is 2 and C4 is 2 + 3 x 7 = 23.
  const float c4 = bed.left + 23 * bed.w;   // C4 is white key 23
  const float cs4 = bed.left + 24 * bed.w;  // C#4's centre line
  const float black_bottom = bed.top + 0.62f * bed.h;
  // Depth is measured along the key that is hit. A black key ends at 62 % of the bed and already
  // gives 120 there, while one point lower the white key gives 77. The velocity runs from 4 to
  // 120, and a point on the far right edge still counts as the last key, 108.
  struct Case {
    const char* what;
    float x, y;
    int note, velocity;
  } cases[] = {
      {"C#4's left edge", cs4 - 0.3f * bed.w, bed.top + 20, 61, 49},
      {"C#4's right edge", cs4 + 0.3f * bed.w, black_bottom, 61, 120},
      {"below the black keys under C#4", cs4 - 2, black_bottom + 1, 60, 77},
      {"below them between C#4 and D#4", cs4 + 14, black_bottom + 1, 62, 77},
      {"C4's top edge", c4 + 14, bed.top, 60, 4},
      {"C4's bottom", c4 + 14, bed.bottom(), 60, 120},
      {"past the right end", bed.right(), bed.bottom(), 108, 120},
  };
  for (const Case& c : cases) {
    const auto [note, velocity] = orvane::window::key_at(bed, c.x, c.y);
    EXPECT_EQ(note, c.note) << c.what;
    EXPECT_EQ(velocity, c.velocity) << c.what;
  }

  // Through the frames: a press on the black key's edge, then the top and
  // the bottom of C4, each reaching the take.
  bool playing = false;
  const Heard none;
  // Hover, press, release. The first frame brings the pointer onto the keys with the button up, so
  // the press is seen to begin there and not as a drag coming in from elsewhere.
  const auto press = [&](float x, float y) {
    frame(x, y, false, [&] { orvane::window::keyboard(app(), playing, r, none); });
    frame(x, y, true, [&] { orvane::window::keyboard(app(), playing, r, none); });
    frame(x, y, false, [&] { orvane::window::keyboard(app(), playing, r, none); });
  };
  const Events events = take([&] {
    press(cs4 - 8, bed.top + 20);  // the toolkit holds the pointer to whole points
    press(c4 + 14, bed.top);
    press(c4 + 14, bed.bottom());
  });
  std::vector<std::pair<int, int>> ons;
  // The releases are in the take too and are passed over here; the drag test below checks their
  // order.
  for (const auto& [t, w] : events)
    if (w.is_press()) ons.emplace_back(w.note(), w.velocity());
  EXPECT_EQ(ons, (std::vector<std::pair<int, int>>{{61, 49}, {60, 4}, {60, 120}}));
  EXPECT_FALSE(app().screen_key);
  EXPECT_FALSE(playing);
}

TEST_F(PlayingTest, ADragAlongTheKeysPlaysEachInTurnAndTheReleaseLetsTheLastGo) {
  const Rect r = *layout()[orvane::window::Region::Keyboard];
  const orvane::window::Keybed bed(r);
  // Below the black keys, which end at 0.62 of the height, so moving sideways at this depth goes
  // straight from one white key to the next.
  const float y = bed.top + 0.9f * bed.h;
  const float c4 = bed.left + 23 * bed.w + 10, d4 = c4 + bed.w, e4 = d4 + bed.w;
  bool playing = false;
  const Heard none;
  const auto at = [&](float x, bool down) {
    frame(x, y, down, [&] { orvane::window::keyboard(app(), playing, r, none); });
  };
  std::vector<std::optional<std::uint8_t>> held;
  const Events events = take([&] {
    at(c4, false);
    // The 5-point steps stay within a key 28 points wide and must not strike it again; the steps
    // to d4 and e4 cross a border and must change the key.
    for (const float x : {c4, c4 + 5, d4, d4 + 5, e4}) {
      at(x, true);
      held.push_back(app().screen_key);
    }
    at(e4, false);
  });
  EXPECT_EQ(held, (std::vector<std::optional<std::uint8_t>>{60, 60, 62, 62, 64}));
  std::vector<std::pair<bool, int>> seen;
  for (const auto& [t, w] : events) seen.emplace_back(w.is_press(), w.note());
  // The key being left is let go before the next one sounds, so two keys are never down together
  // during a drag.
  EXPECT_EQ(seen, (std::vector<std::pair<bool, int>>{
                      {true, 60}, {false, 60}, {true, 62}, {false, 62}, {true, 64}, {false, 64}}));
  EXPECT_FALSE(app().screen_key);
  EXPECT_FALSE(playing);
  // What the keyboard let go of is pending at the player until its time.
  ASSERT_FALSE(app().released_keys.empty());
  EXPECT_EQ(app().released_keys.back().first, 64);
}

TEST_F(PlayingTest, KeysLitAreTheHeardLessThosePendingReleaseAndTheMouseKey) {
  const Rect r = *layout()[orvane::window::Region::Keyboard];
  const orvane::window::Keybed bed(r);
  const float c4 = bed.left + 23 * bed.w, e4 = bed.left + 25 * bed.w;
  // The bottom 20 points lie below the black keys, and 27 of the 28 points of width leave out the
  // next key's edge, so a colour found here belongs to this key.
  const Rect c4_key{c4, bed.bottom() - 20, c4 + 27, bed.bottom()}, e4_key{e4, bed.bottom() - 20, e4 + 27, bed.bottom()};
  auto& a = app();
  a.hold_key_at(true, 60, 90);
  // The release passes key 0, yet C4 is the key that goes up: the App lets go of the key it is
  // holding, not of the number given here.
  a.hold_key_at(false, 0, 80);
  ASSERT_EQ(a.released_keys.size(), 1u);
  // The second half of a pending entry is the player's frame at which the note-off takes effect.
  // One frame earlier the key must still be hidden, even though the player reports it as held.
  const std::uint64_t off_at = a.released_keys[0].second;
  Heard h;
  h.now = off_at - 1;
  h.keys.held.set(60);  // the player still holds C4
  h.keys.held.set(64);  // and E4, from a MIDI keyboard
  bool playing = false;
  frame(-1, -1, false, [&] { orvane::window::keyboard(a, playing, r, h); });
  EXPECT_TRUE(drawn_in(kWhiteKey, c4_key)) << "drawn up at once";
  EXPECT_FALSE(drawn_in(kHeld, c4_key));
  EXPECT_TRUE(drawn_in(kHeld, e4_key));
  h.now = off_at;  // its note-off time: the list is pruned
  frame(-1, -1, false, [&] { orvane::window::keyboard(a, playing, r, h); });
  // An entry goes as soon as now reaches its time, not one frame later. The snapshot still has C4
  // set, so with nothing hiding it the key lights up again.
  EXPECT_TRUE(a.released_keys.empty());
  EXPECT_TRUE(drawn_in(kHeld, c4_key));

  // Under the test switch only the mouse's key lights.
  orvane::player::set_keys_off(true);
  const Heard off = orvane::window::heard_now(a);
  EXPECT_TRUE(off.keys.held.none());
  a.hold_key_at(true, 64, 90);
  // The snapshot is empty, so the one lit key can come only from screen_key. The result is indexed
  // by note number.
  const auto lit = orvane::window::lit_keys(a, off);
  EXPECT_EQ(std::count(lit.begin(), lit.end(), true), 1);
  EXPECT_TRUE(lit[64]);
  a.hold_key_at(false, 0, 80);
  orvane::player::set_keys_off(false);

  // Disabled (under a dialog) the keys only draw.
  frame(c4 + 10, bed.bottom() - 5, false, [&] {});
  for (bool down : {true, false}) {
    // The frame before put the pointer on C4 with the button up, so this would be a proper press
    // if the keys were enabled.
    frame(c4 + 10, bed.bottom() - 5, down, [&] {
      ImGui::BeginDisabled(true);
      orvane::window::keyboard(a, playing, r, h);
      ImGui::EndDisabled();
    });
    EXPECT_FALSE(a.screen_key);
  }
}

TEST_F(PlayingTest, AWideWindowKeeps28PointKeysCentred) {
  ImGui::GetIO().DisplaySize = {3000.0f, 992.0f};
  const Rect r = *layout()[orvane::window::Region::Keyboard];
  const orvane::window::Keybed bed(r);
  EXPECT_FLOAT_EQ(bed.w, 28.0f);
  // 52 white keys of 28 points make 1456, the limit the keyboard keeps to however wide the window
  // is.
  EXPECT_FLOAT_EQ(r.width(), 52 * 28.0f);
  // The block of keys, gap and pedals centred between 8 and 2992.
  EXPECT_FLOAT_EQ(r.left, 1500.0f - (14.0f + 1456.0f + 112.0f) / 2.0f);
  bool playing = false;
  frame(-1, -1, false, [&] { orvane::window::keyboard(app(), playing, r, {}); });
  // Searches the full 3000 points, so a white key drawn left of the keyboard's own rectangle would
  // show up as a smaller x.
  EXPECT_NEAR(leftmost(kWhiteKey, {0, r.top, 3000, r.bottom}), r.left, 0.5f);  // inside its smoothed edge
}

// --- Pedals

struct Catcher final : orvane::platform::Port {
  std::vector<std::vector<std::uint8_t>> got;
  bool send_raw(std::span<const std::uint8_t> message) override {
    // The span only views the sender's bytes, so they are copied to be readable after the call.
    got.emplace_back(message.begin(), message.end());
    return true;
  }
};

TEST_F(PlayingTest, PedalsSendWhatTheyAreSetToOnceAndOnlyWhenItChanges) {
  const Rect column = *layout()[orvane::window::Region::Pedals];
  const float px = column.left, sustain_y = column.top + 20;
  // The pedals' memory of what was sent last, handed in by reference each frame. It has to outlive
  // the frames: a fresh array per frame would lose what keeps a still pointer from sending again.
  std::array<std::uint8_t, 3> sent{};
  const Heard none;
  const auto at = [&](float x, float y, bool down) {
    frame(x, y, down, [&] { orvane::window::pedals(app(), sent, column, none); });
  };
  const auto values = [](const Events& events) {
    // Pairs of pedal and value: 2 is sustain, 3 sostenuto and 4 soft, as the expected lists below
    // use them.
    std::vector<std::pair<int, int>> out;
    for (const auto& [t, w] : events) out.emplace_back(w.kind_byte(), w.pedal_value());
    return out;
  };
  // The bar is 112 points long: 56 is the middle and gives 64, 5 is about 4.5 % and falls in the
  // zone that gives 0. The first case also shows that a press sends even when the value equals the
  // stored 0.
  struct Case {
    const char* what;
    std::vector<std::pair<float, bool>> moves;  // x on the sustain row, down
    std::vector<std::pair<int, int>> sent;
  } cases[] = {
      {"the leftmost 5 % gives 0", {{px + 5, false}, {px + 5, true}, {px + 5, false}}, {{2, 0}}},
      {"to the right end, 127",
       {{px + 5, false}, {px + 5, true}, {px + 112, true}, {px + 112, false}},
       {{2, 0}, {2, 127}}},
      {"held still: once",
       {{px + 56, false}, {px + 56, true}, {px + 56, true}, {px + 56, true}, {px + 56, false}},
       {{2, 64}}},
      {"again on the same value: sent as it goes down",
       {{px + 56, false}, {px + 56, true}, {px + 56, false}, {px + 56, true}, {px + 56, false}},
       {{2, 64}, {2, 64}}},
  };
  for (const Case& c : cases) {
    const Events events = take([&] {
      for (const auto& [x, down] : c.moves) at(x, sustain_y, down);
    });
    EXPECT_EQ(values(events), c.sent) << c.what;
  }
  // Sostenuto and soft toggle at 64 from what is heard.
  Heard soft_down;
  // Soft is heard at 100, above the threshold of 64, so its click sends 0, while sostenuto is
  // heard at 0 and gets 127. The rows are 28 points apart, hence the offsets.
  soft_down.keys.pedals[2] = 100;
  const Events toggled = take([&] {
    for (const bool down : {false, true, false})
      frame(px + 50, column.top + 28 + 20, down, [&] { orvane::window::pedals(app(), sent, column, none); });
    for (const bool down : {false, true, false})
      frame(px + 50, column.top + 56 + 20, down, [&] { orvane::window::pedals(app(), sent, column, soft_down); });
  });
  EXPECT_EQ(values(toggled), (std::vector<std::pair<int, int>>{{3, 127}, {4, 0}}));
}

TEST_F(PlayingTest, AKeyboardsSustainFillsTheBarWithNothingSent) {
  const Rect column = *layout()[orvane::window::Region::Pedals];
  std::array<std::uint8_t, 3> sent{};
  Heard h;
  h.keys.pedals[0] = 127;
  // The pointer is off the window: the bar follows what is heard, and showing a value must not
  // send it back to the player.
  const Events events = take([&] { frame(-1, -1, false, [&] { orvane::window::pedals(app(), sent, column, h); }); });
  EXPECT_TRUE(events.empty());
  // One point wide at the column's right end, which only a bar filled to 127 reaches.
  EXPECT_TRUE(drawn_in(kHeld, {column.right - 1, column.top + 16, column.right, column.top + 27}));
  EXPECT_TRUE(drawn_in(kLight, {column.left, column.top, column.left + 60, column.top + 15}));
  h.keys.pedals[0] = 0;
  frame(-1, -1, false, [&] { orvane::window::pedals(app(), sent, column, h); });
  EXPECT_FALSE(drawn_in(kHeld, column));
}

TEST_F(PlayingTest, APedalGoesToTheTargetSlotsLowestChannel) {
  auto& a = app();
  // The channel is the number of the lowest set bit, counted from 0: 0b11100 gives 2 and 0x8000
  // gives 15. An empty mask falls back to 0. An edited slot that is off gives way to the first
  // slot that is on, and is used after all when none is.
  struct Case {
    const char* what;
    std::array<bool, 4> on;
    std::size_t edited;
    std::array<std::uint16_t, 4> masks;
    std::size_t slot;
    std::uint8_t channel;
  } cases[] = {
      {"channels 3-5", {true, false, false, false}, 0, {0b11100, 0xFFFF, 0xFFFF, 0xFFFF}, 0, 2},
      {"every channel", {true, false, false, false}, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 0, 0},
      {"no channel", {true, false, false, false}, 0, {0, 0xFFFF, 0xFFFF, 0xFFFF}, 0, 0},
      {"channel 16", {true, false, false, false}, 0, {0x8000, 0xFFFF, 0xFFFF, 0xFFFF}, 0, 15},
      {"the edited slot off: the first on", {false, false, true, true}, 1, {1, 2, 0b1000, 0x10}, 2, 3},
      {"none on: the edited", {false, false, false, false}, 3, {1, 2, 4, 0x20}, 3, 5},
  };
  for (const Case& c : cases) {
    // All three inputs are set for each case, so nothing carries over from the row before.
    a.on = c.on;
    a.edited = c.edited;
    for (std::size_t i = 0; i < 4; ++i) a.routing[i].channels = c.masks[i];
    const auto [slot, channel] = orvane::window::pedal_target(a);
    EXPECT_EQ(slot, c.slot) << c.what;
    EXPECT_EQ(channel, c.channel) << c.what;
  }
}

TEST_F(PlayingTest, WithThruTheSoftPedalGoesOutNotToThePlayerAndIsStillInTheTake) {
  auto& a = app();
  const Rect column = *layout()[orvane::window::Region::Pedals];
  std::array<std::uint8_t, 3> sent{};
  auto catcher = std::make_unique<Catcher>();
  // Taken before the move empties the unique_ptr. It is valid until the port is reset further
  // down, so the caught messages must be read before that.
  Catcher* out = catcher.get();
  {
    // The port is exchanged under its mutex, and the inner block gives the lock back before the
    // clicks that use the port.
    std::lock_guard lock(a.thru->mutex);
    a.thru->port = std::move(catcher);
  }
  const auto click_soft = [&] {
    return take([&] {
      // Each frame passes an empty Heard, so soft counts as up and both clicks ask for 127,
      // whatever the first one left behind.
      for (const bool down : {false, true, false})
        frame(column.left + 50, column.top + 76, down, [&] { orvane::window::pedals(a, sent, column, {}); });
    });
  };
  // Looks at least once and returns as soon as the pedal shows. A check that expects nothing
  // therefore waits the full time given, which is why that one gets 300 ms and the positive one
  // 2000.
  const auto soft_heard = [&](std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    do {
      if (orvane::window::heard_now(a).keys.pedals[2] == 127) return true;
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
  };
  Events events = click_soft();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second.raw(), EventKind::soft(127).raw());
  // A MIDI control change: 176 is the status byte for channel 1, 67 the soft pedal's controller
  // number, 127 its value. The channel is the default one, since no routing was set.
  EXPECT_EQ(out->got, (std::vector<std::vector<std::uint8_t>>{{176, 67, 127}}));
  EXPECT_FALSE(soft_heard(300ms)) << "the player took it too";
  // Without thru the same click reaches the player.
  {
    std::lock_guard lock(a.thru->mutex);
    // Destroys the Catcher, and out must not be used from here on.
    a.thru->port.reset();
  }
  events = click_soft();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second.raw(), EventKind::soft(127).raw());
  EXPECT_TRUE(soft_heard(2000ms));
}

// --- Band

TEST(HintNumbers, DecimalsByTheSizeOfTheNumber) {
  // Below 10 there are two decimals, from 10 one, from 100 none: 9.5 is "9.50", 12.34 "12.3",
  // 150.4 "150". Whole numbers from 10 up drop the decimals, so -24 is "-24" and not "-24.0".
  // Negative zero must lose its sign.
  struct Case {
    double value;
    const char* text;
  } cases[] = {{0.0, "0.00"},  {1.0, "1.00"}, {-24.0, "-24"}, {24.0, "24"},     {0.5, "0.50"},  {12.34, "12.3"},
               {150.4, "150"}, {10.0, "10"},  {-0.0, "0.00"}, {-12.5, "-12.5"}, {100.0, "100"}, {9.5, "9.50"}};
  for (const Case& c : cases) EXPECT_EQ(orvane::window::hint_number(c.value), c.text) << c.value;
}

TEST(BandLevels, EachChannelSetInOrderAndNothingWhileNoneIs) {
  // 0 dB counts as not set, so the zeroed array gives an empty text. Channels are named from 1:
  // index 9 is channel 10.
  std::array<float, 16> levels{};
  EXPECT_EQ(orvane::window::band_levels(levels), "");
  levels[0] = -6.0f;
  EXPECT_EQ(orvane::window::band_levels(levels), "Band level from Melvarre: channel 1 -6.0 dB");
  levels[9] = 2.5f;
  EXPECT_EQ(orvane::window::band_levels(levels), "Band level from Melvarre: channel 1 -6.0 dB, channel 10 +2.5 dB");
}

TEST_F(PlayingTest, TheHintLineNamesTheSelectedSliderWithItsRangeAndPresetValue) {
  auto& a = app();
  a.sliders = 3;
  const auto shown = a.visible();
  ASSERT_FALSE(shown.empty());
  const auto rows = orvane_core::params::registry();
  // Finds a visible slider by its range instead of its name, and returns its place in the visible
  // list, which is what chosen_knob counts in. The first match is enough.
  const auto index_with = [&](double lo, double hi) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.name == shown[i]; });
      if (row != rows.end() && row->min == lo && row->max == hi) return i;
    }
    return std::nullopt;
  };
  struct Case {
    double lo, hi;
    const char* range;
  } cases[] = {{0.0, 1.0, "[0.00 .. 1.00], in the preset "},
               {-12.0, 12.0, "[-12 .. 12], in the preset "}};  // no row runs from -24 to 24
  for (const Case& c : cases) {
    const auto i = index_with(c.lo, c.hi);
    // Recorded as a failure without leaving the test, so the other range is still checked.
    if (!i) {
      ADD_FAILURE() << "no visible slider from " << c.lo << " to " << c.hi;
      continue;
    }
    a.chosen_knob = *i;
    const std::string hint = orvane::window::hint_text(a, std::nullopt);
    EXPECT_TRUE(hint.starts_with(orvane::live::label(shown[*i]) + ": ")) << hint;
    EXPECT_NE(hint.find(c.range), std::string::npos) << hint;
    EXPECT_EQ(hint.find("changed, not saved"), std::string::npos) << hint;
  }
  // Past the end: the last slider's hint; a changed sound says so.
  a.chosen_knob = 100000;
  EXPECT_TRUE(orvane::window::hint_text(a, std::nullopt).starts_with(orvane::live::label(shown.back()) + ": "));
  // Picks the value on the far side of 0.5, so it differs from the current one whatever the preset
  // holds: 0.8 becomes 0.1, 0.3 becomes 0.9.
  ASSERT_TRUE(a.params.set("size", a.params.get("size") > 0.5 ? 0.1 : 0.9));
  EXPECT_TRUE(orvane::window::hint_text(a, std::nullopt).ends_with("  \u00b7  * = changed, not saved"));
  // A pedal under the pointer has the line; no slider shown, no line.
  EXPECT_TRUE(orvane::window::hint_text(a, 2).starts_with("Soft pedal: a piano's;"));
  a.sliders = 1;
  EXPECT_EQ(orvane::window::hint_text(a, std::nullopt), "");
  const auto& l = layout();
  frame(-1, -1, false, [&] {
    orvane::window::hint_band(a, l.hint_line, l.take_row, *l[orvane::window::Region::Keyboard], std::nullopt);
  });
  EXPECT_FALSE(drawn_in(kGrey, l.hint_line));
}

TEST_F(PlayingTest, TheTakeTextTheTakeButtonsAndTheSavedVideosButton) {
  auto& a = app();
  const auto one = std::make_shared<orvane::player::Take>();
  // Two events but one note: the text counts the presses, and takes its seconds from the length.
  one->events = {{0.0, EventKind::note_on(60, 90)}, {0.4, EventKind::note_off(60)}};
  one->length = 0.4;
  // An empty take is not the same as no take: this one reads "0 notes, 0.0 s", a null pointer
  // gives no text.
  const auto none = std::make_shared<orvane::player::Take>();
  none->length = 0.0;
  struct Case {
    std::shared_ptr<const orvane::player::Take> take;
    const char* text;
  } cases[] = {{nullptr, ""}, {one, "1 note, 0.4 s"}, {none, "0 notes, 0.0 s"}};
  for (const Case& c : cases) {
    a.key_take = c.take;
    EXPECT_EQ(orvane::window::take_text(a), c.text);
  }

  const auto& l = layout();
  const Rect keys = *l[orvane::window::Region::Keyboard];
  // The buttons are placed from the keyboard's middle, not from the row's left end, so every x
  // below is counted from this point.
  const float x0 = keys.cx() - 86.0f, r = l.take_row.top;
  const Rect rec{x0, r - 3, x0 + 58, r + 15}, text{x0 + 180, r + 1, x0 + 300, r + 19};
  std::optional<Action> got;
  // Forgets the previous action first, so after a press and a release got holds what the release
  // frames gave, and a stale action cannot pass for a new one.
  const auto band = [&](float x = -1, float y = -1, bool down = false) {
    got.reset();
    ui_->twice(x, y, down, [&] {
      if (auto b = orvane::window::hint_band(a, l.hint_line, l.take_row, keys, std::nullopt)) got = b;
    });
  };
  a.player.take()->start();
  band();
  EXPECT_TRUE(drawn_in(rgba(120, 30, 20), rec));
  EXPECT_TRUE(drawn_in(rgba(255, 255, 255), rec));
  EXPECT_TRUE(drawn_in(rgba(255, 90, 70), text));  // "recording keys"
  (void)a.player.take()->stop();
  band();
  EXPECT_TRUE(drawn_in(rgba(255, 90, 70), rec));
  // key_take is still the empty take from the loop above, and its text replaces the recording
  // notice once recording stops.
  EXPECT_TRUE(drawn_in(kGrey, text));

  // The row's one action, each button its own.
  struct Click {
    float x;
    Action::Kind kind;
  } clicks[] = {{x0 + 20, Action::TakeRecord}, {x0 + 80, Action::TakePlay}, {x0 + 140, Action::TakeLoop}};
  for (const Click& c : clicks) {
    band(c.x, r + 5, true);
    band(c.x, r + 5, false);
    ASSERT_TRUE(got) << c.kind;
    EXPECT_EQ(got->kind, c.kind);
  }

  // The saved video's button while the status line announces it.
  const Rect video{l.take_row.right - 170, r - 2, l.take_row.right, r + 17};
  a.saved_video = orvane::video::hand::Saved{dir_ / "song_2027-01-01.mp4", "The video is saved: song_2027-01-01.mp4."};
  // The button depends on the status line being the video's own text. Below, saved_video stays set
  // and a different status alone takes the button away.
  a.status = a.saved_video->text;
  EXPECT_TRUE(orvane::window::video_shown(a));
  band();
  EXPECT_TRUE(drawn_in(kLight, video));
  a.status = "All notes off.";
  EXPECT_FALSE(orvane::window::video_shown(a));
  band();
  EXPECT_FALSE(drawn_in(kLight, video));
  // Checks the button's fill as well as its label, so an empty box left behind would be noticed.
  EXPECT_FALSE(drawn_in(orvane::window::palette::kSlate, video));

  // No band level set: no band-level text at the row's right end.
  a.status.clear();
  band();
  EXPECT_FALSE(drawn_in(kGrey, {l.take_row.right - 300, r, l.take_row.right, r + 18}));
  // Written straight into the player's shared statistics, the place the band reads levels from.
  // Zero is put back at the end, which again means not set.
  a.player.stats()->channel_db[0].store(-6.0f);
  band();
  EXPECT_TRUE(drawn_in(kGrey, {l.take_row.right - 300, r, l.take_row.right, r + 18}));
  a.player.stats()->channel_db[0].store(0.0f);
}

}  // namespace

namespace {

// A light fades in 150 ms, sooner than an idle frame (200 ms) comes; a key
// the mouse pressed sounds a little later.
TEST_F(PlayingTest, AHeldMouseKeyAndAFadingLightKeepTheWindowBusy) {
  orvane::window::Gui& gui = *gui_;
  ASSERT_TRUE(gui.idle());
  gui.keyboard_holding = true;
  EXPECT_FALSE(gui.idle());
  gui.keyboard_holding = false;
  gui.heard.now = 96000;
  gui.heard.rate = 48000;
  // Ages are in frames: at a rate of 48000, 150 ms is 7200 frames. At 7100, about 148 ms, the
  // light is still fading and the window must stay busy; at exactly 7200 it is gone.
  struct Case {
    std::uint64_t ago;
    bool idle;
  } cases[] = {{0, false}, {7100, false}, {7200, true}, {48000, true}};
  for (const Case& c : cases) {
    // Slot C is off by default, which shows that the check covers a slot by its last note and not
    // by its being on.
    gui.heard.keys.slots[2] = gui.heard.now - c.ago;
    EXPECT_EQ(gui.idle(), c.idle) << c.ago;
  }
}

}  // namespace
