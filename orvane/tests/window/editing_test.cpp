// The editing dialogs as the frame loop draws them, headless on a real App
// (silent player, fake devices): the layer dialog's presses, the curve
// dialog's drags, wheel turns and buttons with the values they store, and
// the comparison's rows, "All at once", locks, hidden settings and its one
// undo step. What was drawn is read back from the frame's draw lists, what
// it did from the App.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "frame/midi.hpp"
#include "live/preset_ids.hpp"
#include "window/editing.hpp"
#include "window/gui_case.hpp"
#include "window/kit.hpp"

namespace {

using orvane::window::FrameInput;
using orvane::window::rgba;
using orvane_core::Params;
using orvane_core::ParamSpec;
namespace live = orvane::live;
namespace window = orvane::window;

constexpr ImU32 kScale = rgba(52, 58, 70), kGold = rgba(235, 200, 50), kBand = rgba(44, 40, 58);

class EditingTest : public orvane::test::GuiCase {
 protected:
  EditingTest() : GuiCase(true) {}
  // One frame with the pointer at (x, y) (none: away), the button held or
  // not, the wheel turned by `wheel` lines, Shift held or not.
  void frame(float x = -1.0f, float y = -1.0f, bool down = false, double wheel = 0.0, bool shift = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = x < 0.0f ? ImVec2(-FLT_MAX, -FLT_MAX) : ImVec2(x, y);
    io.MouseDown[0] = down;
    io.KeyShift = shift;
    // The toolkit's backend hands it the wheel too.
    io.MouseWheel = static_cast<float>(wheel);
    ImGui::NewFrame();
    FrameInput input;
    if (wheel != 0.0) input.events.emplace_back(window::WheelIn{0.0, wheel});
    gui_->update(shell_, input);
    ImGui::Render();
    io.KeyShift = false;
  }
  void settle(float x = -1.0f, float y = -1.0f) {
    for (int i = 0; i < 4; ++i) frame(x, y);
  }
  void click(float x, float y, bool shift = false) {
    frame(x, y, false, 0.0, shift);
    frame(x, y, true, 0.0, shift);
    frame(x, y, false, 0.0, shift);
  }
  // The last text drawn last frame that is exactly `text`: a dialog's,
  // drawn over the screen (which may show the same words).
  std::optional<orvane::test::Headless::Text> last(std::string_view text) const {
    std::optional<orvane::test::Headless::Text> found;
    for (const auto& t : ui_->texts())
      if (t.text == text) found = t;
    return found;
  }
  // Its centre.
  std::optional<ImVec2> centre_of(std::string_view text) const {
    const auto t = last(text);
    if (!t) return std::nullopt;
    return ImVec2(t->box.cx(), t->box.cy());
  }
  bool drawn(std::string_view text) const { return ui_->text(text).has_value(); }
  // The first text drawn last frame that begins with `start`.
  std::optional<std::string> beginning(std::string_view start) const {
    for (const auto& t : ui_->texts())
      if (std::string_view(t.text).starts_with(start)) return t.text;
    return std::nullopt;
  }
  live::App& app() { return gui_->app; }
};

// ---- The layer dialog ----

TEST_F(EditingTest, TheLayerDialogsPressesAreClampedAndTheChannelMaskIsNeverEmpty) {
  app().run_action(live::Action(live::Action::SlotSettings, 0));
  ASSERT_TRUE(app().dialog && std::holds_alternative<live::Layers>(*app().dialog));
  settle();
  EXPECT_TRUE(drawn("+0 dB"));
  EXPECT_TRUE(drawn("+0"));
  EXPECT_TRUE(drawn("0 ms"));
  // The "−" and "+" of the row whose value reads `value`.
  const auto press = [&](std::string_view value, bool plus) {
    settle();
    const auto v = last(value);
    ASSERT_TRUE(v) << value;
    const auto row = ui_->row(v->box.cy());
    const auto sign = std::find_if(row.begin(), row.end(), [&](const auto& t) {
      return t.text == (plus ? "+" : "\u2212") && (plus ? t.box.left > v->box.right : t.box.right < v->box.left);
    });
    ASSERT_NE(sign, row.end()) << value;
    click(sign->box.cx(), sign->box.cy());
  };
  app().routing[0].level_db = 12.0f;
  press("+12 dB", true);
  EXPECT_EQ(app().routing[0].level_db, 12.0f);
  app().routing[0].level_db = -40.0f;
  press("-40 dB", false);
  EXPECT_EQ(app().routing[0].level_db, -40.0f);
  press("-40 dB", true);
  EXPECT_EQ(app().routing[0].level_db, -39.0f);
  press("+0", true);
  EXPECT_EQ(app().routing[0].octave, 1);
  settle();
  EXPECT_TRUE(drawn("+1"));
  press("0 ms", true);
  EXPECT_EQ(app().routing[0].delay_ms, 5.0f);

  // Channel boxes, by their texts "1 " … "16".
  const auto channel = [&](int c) {
    settle();
    // The padding space is no glyph.
    const std::string text = std::to_string(c);
    const auto t = last(text);
    ASSERT_TRUE(t) << text;
    // The box is 20 points left of the text.
    click(t->box.left - 12.0f, t->box.cy());
  };
  struct Step {
    std::uint16_t before;
    int click;
    std::uint16_t after;
  } steps[] = {
      {0xFFFF, 3, 1u << 2},  // from all: that channel alone
      {1u << 2, 3, 0xFFFF},  // the only one: all again
      {0b11, 2, 0b01},       // one of two: the other stays
      {0b01, 1, 0xFFFF},     // the last one: all, never none
      {0b101, 2, 0b111},     // added
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.click);
    app().routing[0].channels = s.before;
    channel(s.click);
    EXPECT_EQ(app().routing[0].channels, s.after);
  }
  // The Sound box turns the slot off only when another one sounds.
  settle();
  const auto on = last("On");
  ASSERT_TRUE(on);
  click(on->box.left - 12.0f, on->box.cy());
  EXPECT_TRUE(app().on[0]);
  EXPECT_NE(app().status.find("only one sounding"), std::string::npos) << app().status;

  // Close, and a click on the dimmed screen.
  settle();
  const auto close = centre_of("Close");
  ASSERT_TRUE(close);
  click(close->x, close->y);
  EXPECT_FALSE(app().dialog);
  app().run_action(live::Action(live::Action::SlotSettings, 0));
  settle();
  click(30.0f, 600.0f);
  EXPECT_FALSE(app().dialog);
}

// ---- The curve dialog ----

// The graph's geometry as the bars show it: the left edge, the bar width
// and the bottom and top of the value scale.
struct Graph {
  float left = 0, k = 0, bottom = 0, top = 0;
  float x_of(int bar) const { return left + (static_cast<float>(bar) + 0.5f) * k; }
};

class CurveTest : public EditingTest {
 protected:
  void SetUp() override {
    EditingTest::SetUp();
    ASSERT_TRUE(app().params.set("hardness", 0.5));
    app().open_curve("hardness");
    ASSERT_TRUE(app().dialog && std::holds_alternative<live::Curve>(*app().dialog));
    settle();
    ASSERT_TRUE(drawn("Hardness along the keyboard"));
  }
  // From the scale's outer lines (its bottom and top, 210 apart, 560
  // long), drawn symmetrically about their points.
  Graph graph() const {
    float x0 = FLT_MAX, x1 = -FLT_MAX, y0 = FLT_MAX, y1 = -FLT_MAX;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
      if (!w->Active || !std::string_view(w->RootWindow->Name).starts_with("over the sheet")) continue;
      for (const ImDrawVert& v : w->DrawList->VtxBuffer)
        if (v.col == kScale) {
          x0 = std::min(x0, v.pos.x), x1 = std::max(x1, v.pos.x);
          y0 = std::min(y0, v.pos.y), y1 = std::max(y1, v.pos.y);
        }
    }
    EXPECT_LT(x0, x1);
    Graph g;
    g.k = 70.0f;
    g.left = (x0 + x1) * 0.5f - 280.0f;
    g.bottom = (y0 + y1) * 0.5f + 105.0f;
    g.top = g.bottom - 210.0f;
    return g;
  }
  std::array<double, 8> values() { return app().curve_values("hardness"); }
  std::size_t selected() { return std::get<live::Curve>(*app().dialog).bar; }
};

TEST_F(CurveTest, ADragSetsTheBarUnderThePointerFromItsHeightAndTheBarDrawnLastIsGold) {
  const Graph g = graph();
  struct Case {
    const char* what;
    float x, y;
    int bar;
    double value;
  } cases[] = {
      {"above the graph", g.x_of(2), g.top - 6.0f, 2, 1.0},
      {"below it", g.x_of(4), g.bottom + 10.0f, 4, 0.0},
      {"left of C1's bar", g.left - 30.0f, g.top + 105.0f, 0, 0.5},
      {"a quarter up on C6", g.x_of(5), g.bottom - 52.5f, 5, 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    frame(c.x, c.y);
    frame(c.x, c.y, true);  // the press is a pointer change
    frame(c.x, c.y);
    EXPECT_NEAR(values()[static_cast<std::size_t>(c.bar)], c.value, 0.006);
    EXPECT_EQ(selected(), static_cast<std::size_t>(c.bar));
    settle();
    // The gold bar is the edited one's, and the read-out names its C.
    const auto gold = ui_->bounds(kGold);
    ASSERT_TRUE(gold);
    EXPECT_EQ(std::floor(((gold->left + gold->right) * 0.5f - g.left) / g.k), static_cast<float>(c.bar));
    const auto readout = beginning("On the keys around C");
    ASSERT_TRUE(readout);
    EXPECT_EQ(*readout, "On the keys around C" + std::to_string(c.bar + 1) + ": Hardness " +
                            window::curve_readout(values()[static_cast<std::size_t>(c.bar)], 0.01));
  }
  // Held and dragged across: each frame's pointer draws the bar under it.
  frame(g.x_of(6), g.bottom - 21.0f);
  frame(g.x_of(6), g.bottom - 21.0f, true);
  frame(g.x_of(7), g.bottom - 189.0f, true);
  frame(g.x_of(7), g.bottom - 189.0f);
  EXPECT_NEAR(values()[6], 0.1, 0.006);
  EXPECT_NEAR(values()[7], 0.9, 0.006);
}

TEST_F(CurveTest, TheWheelAndTheAllButtonsStepByFiveStepsOrWithShiftByOne) {
  const Graph g = graph();
  const float y = g.bottom - 100.0f;
  frame(g.x_of(3), y);
  frame(g.x_of(3), y, false, 1.0);
  EXPECT_NEAR(values()[3], 0.55, 1e-12);
  frame(g.x_of(3), y, false, 1.0, true);
  EXPECT_NEAR(values()[3], 0.56, 1e-12);
  frame(g.x_of(1), y, false, -2.0);
  EXPECT_NEAR(values()[1], 0.4, 1e-12);
  EXPECT_EQ(selected(), 1u);
  // Outside the graph the wheel does nothing.
  frame(g.left - 30.0f, y, false, 1.0);
  EXPECT_NEAR(values()[0], 0.5, 1e-12);

  const auto before = values();
  settle();
  const auto up = centre_of("All up");
  ASSERT_TRUE(up);
  click(up->x, up->y, true);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(values()[i], before[i] + 0.01, 1e-12) << i;
  click(up->x, up->y);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(values()[i], before[i] + 0.06, 1e-12) << i;
  const auto down = centre_of("All down");
  ASSERT_TRUE(down);
  click(down->x, down->y);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(values()[i], before[i] + 0.01, 1e-12) << i;
}

TEST_F(CurveTest, FlatOkAndCancelStoreKeepOrPutBackTheCurve) {
  app().put_curve_values("hardness", {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8});
  settle();
  const auto flat = centre_of("Flat");
  ASSERT_TRUE(flat);
  click(flat->x, flat->y);
  for (const double v : values()) EXPECT_DOUBLE_EQ(v, 0.45);
  EXPECT_EQ(app().status, "Hardness: no curve. It is the same on every key.");
  EXPECT_FALSE(app().params.curve("hardness"));
  // Cancel: as when opened (0.5 with no curve), and the open's undo step
  // goes.
  const std::size_t undo = app().undo.size();
  settle();
  const auto cancel = centre_of("Cancel");
  ASSERT_TRUE(cancel);
  click(cancel->x, cancel->y);
  EXPECT_FALSE(app().dialog);
  EXPECT_DOUBLE_EQ(app().params.get("hardness"), 0.5);
  EXPECT_EQ(app().undo.size(), undo - 1);
  // OK keeps what was drawn.
  app().open_curve("hardness");
  app().put_curve_values("hardness", {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8});
  settle();
  const auto ok = centre_of("OK");
  ASSERT_TRUE(ok);
  click(ok->x, ok->y);
  EXPECT_FALSE(app().dialog);
  EXPECT_NEAR(values()[7], 0.8, 1e-12);
}

TEST_F(CurveTest, TheKeyboardBelowIsDrawnAndNoBackdropDimsTheScreen) {
  ImGuiWindow* dim = ImGui::FindWindowByName("##backdrop");
  EXPECT_TRUE(dim == nullptr || !dim->Active);
  EXPECT_TRUE(gui_->keyboard_rect.has_value());
}

// What the dispatcher stores after the body, one case a row: the App's
// curve of a registry slider, or the snapping and shifting alone for the
// ranges no curve slider has.
TEST(CurveResults, ValuesAreSnappedToTheRangesStepAndKeptWithinIt) {
  const ParamSpec unit{"u", "", 0.0, 1.0, 0.5}, wide{"w", "", 0.0, 1000.0, 0.0}, db{"d", "", -40.0, 12.0, 0.0},
      empty{"e", "", 3.0, 3.0, 3.0};
  struct Case {
    const ParamSpec* spec;
    double step, in, stored;
  } cases[] = {
      {&unit, 0.01, 0.123456, 0.12}, {&unit, 0.01, 0.125, 0.13},  {&unit, 0.01, 1.7, 1.0},
      {&unit, 0.01, -0.2, 0.0},      {&wide, 10.0, 123.4, 120.0}, {&wide, 10.0, 125.0, 130.0},
      {&db, 0.1, -3.14159, -3.1},    {&db, 0.1, 11.96, 12.0},     {&empty, 0.01, 7.0, 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_DOUBLE_EQ(window::curve_step(*c.spec), c.step);
    EXPECT_DOUBLE_EQ(window::curve_snap(c.in, *c.spec), c.stored);
  }
  // The read-out: the step's decimals, never a minus zero.
  EXPECT_EQ(window::curve_readout(-0.001, 0.01), "0.00");
  EXPECT_EQ(window::curve_readout(-0.004, 0.1), "0.0");
  EXPECT_EQ(window::curve_readout(-0.3, 10.0), "0");
  EXPECT_EQ(window::curve_readout(-0.006, 0.01), "-0.01");
  EXPECT_EQ(window::curve_readout(123.4, 10.0), "123");
  // All up and All down: held to the range; bars spread wider than it (the
  // App never stores such) do not move.
  using Bars = std::array<double, 8>;
  EXPECT_EQ(window::curve_shifted({1, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, unit, 0.05),
            (Bars{1, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}));
  EXPECT_EQ(window::curve_shifted({0.25, 0.5, 0.75, 0.75, 0.75, 0.75, 0.75, 0.75}, unit, -0.5),
            (Bars{0, 0.25, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}));
  const Bars spread{-0.5, 1.5, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(window::curve_shifted(spread, unit, 0.05), spread);
  EXPECT_EQ(window::curve_shifted(spread, unit, -0.05), spread);
}

TEST_F(CurveTest, TheAppStoresWhatEachResultAsksInItsOrder) {
  using Asked = window::CurveAsked;
  struct Case {
    const char* what;
    std::array<double, 8> start;
    Asked asked;
    std::array<double, 8> after;
    std::size_t bar;
  };
  const auto edit = [](std::size_t bar, double v) {
    Asked a;
    a.bar_edit = Asked::BarEdit{"hardness", bar, v, false};
    return a;
  };
  Asked flatten;
  flatten.flatten = true;
  flatten.shift = 0.05;  // ignored beside a flatten
  Asked up;
  up.shift = 0.05;
  Asked flat_then_bar = edit(2, 0.9);
  flat_then_bar.flatten = true;
  const std::array<double, 8> ramp{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
  const std::array<double, 8> half{0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
  const Case cases[] = {
      {"a bar stored on its step", half, edit(3, 0.123456), {0.5, 0.5, 0.5, 0.12, 0.5, 0.5, 0.5, 0.5}, 3},
      {"a bar past the range", half, edit(6, 3.0), {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 1.0, 0.5}, 6},
      {"a bar below it", half, edit(0, -1.0), {0.0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, 0},
      {"a flatten", ramp, flatten, {0.45, 0.45, 0.45, 0.45, 0.45, 0.45, 0.45, 0.45}, 3},
      {"All up at the top", {1.0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, up, {1.0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, 3},
      {"a flatten, then a bar", ramp, flat_then_bar, {0.45, 0.45, 0.9, 0.45, 0.45, 0.45, 0.45, 0.45}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app().put_curve_values("hardness", c.start);
    std::get<live::Curve>(*app().dialog).bar = 3;
    window::apply_curve(app(), c.asked);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(values()[i], c.after[i], 1e-12) << i;
    EXPECT_EQ(selected(), c.bar);
  }
}

// ---- The comparison ----

class CompareTest : public EditingTest {
 protected:
  std::string tenor() const { return *live::list_preset_id("set:Smooth Tenor"); }
  // A piano preset of the user's, with a curve on hardness.
  std::string piano() {
    const auto path = dir_ / "user" / "presets" / "Curved Grand.json";
    orvane::test::write_all(path, R"({"base": "default", "params": {"engine": 0, "hardness": 0.8},)"
                                  R"( "curves": {"hardness": [0.1, 0, 0, 0, 0, 0, 0.2, 0]}})");
    return "file:" + path.string();
  }
  void compare_with(const std::string& id) {
    app().start_compare(id);
    ASSERT_TRUE(app().compare);
    ASSERT_TRUE(app().dialog && std::holds_alternative<live::Comparison>(*app().dialog));
    settle();
  }
  // The row of a parameter's label: its track's ends and middle height.
  struct Track {
    float start = 0, end = 0, y = 0;
  };
  std::optional<Track> track(std::string_view label) const {
    const auto t = ui_->text(label);
    if (!t) return std::nullopt;
    // The lock box's left edge is 4 points from the row's; the row ends 12
    // before the area's edge.
    const ImGuiWindow* rows = rows_area();
    if (rows == nullptr) return std::nullopt;
    const float left = t->box.left - 28.0f;
    const float right = rows->InnerRect.Max.x - 12.0f;
    return Track{left + 300.0f, right - 230.0f, t->box.cy()};
  }
  // The scrolling rows area, when one was drawn.
  static ImGuiWindow* rows_area() {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (w->Active && std::string_view(w->Name).find("##rows") != std::string_view::npos) return w;
    return nullptr;
  }
  // Scrolls the rows area until the text is drawn.
  bool reveal(std::string_view text) {
    for (float at = 0.0f;; at += 300.0f) {
      ImGuiWindow* rows = rows_area();
      if (rows == nullptr) return false;
      rows->Scroll.y = std::min(at, rows->ScrollMax.y);
      settle();
      if (drawn(text)) return true;
      if (at >= rows->ScrollMax.y) return false;
    }
  }
  std::optional<Track> all_at_once() const {
    const auto band = ui_->bounds(kBand);
    if (!band) return std::nullopt;
    return Track{band->left + 300.5f, band->right - 230.5f, (band->top + band->bottom) * 0.5f};
  }
  void drag(float x0, float y, float x1) {
    frame(x0, y);
    frame(x0, y, true);
    frame(x1, y, true);
    frame(x1, y);
  }
  double position(std::string_view knob) { return window::compare_position(*app().compare, app().params, knob); }
};

TEST_F(CompareTest, TheCountAndTheRowsFollowWhatDiffers) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, double>> set;  // on yours before comparing
    const char* count;
    bool all_at_once, hidden;
  } cases[] = {
      {"the same sound", {}, "No slider differs: the two are the same piano.", false, false},
      {"only a hidden setting",
       {{"hardness", 0.9}},
       "1 slider differs. Each row goes from yours on the left to Smooth Tenor's on the right: drag it, or turn the "
       "wheel over it.",
       false,
       true},
      {"two sliders",
       {{"voice_air", 1.0}, {"voice_breath", 0.5}},
       "2 sliders differ. Each row goes from yours on the left to Smooth Tenor's on the right: drag it, or turn the "
       "wheel over it.",
       true,
       false},
  };
  const Params tenor_sound = app().params;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app().params = tenor_sound;
    for (const auto& [knob, value] : c.set) ASSERT_TRUE(app().params.set(knob, value));
    compare_with(tenor());
    EXPECT_TRUE(drawn(c.count));
    EXPECT_EQ(beginning("All at once (").has_value(), c.all_at_once);
    EXPECT_EQ(drawn("Not on the screen"), c.hidden);
    EXPECT_EQ(drawn("Character seed, and the settings not on the panels"), c.hidden);
    // An empty rows area without rows.
    EXPECT_EQ(rows_area() != nullptr, c.all_at_once || c.hidden);
    // No file: no play button, and the key line names the keyboard.
    EXPECT_FALSE(drawn("\u25b6 Play file"));
    EXPECT_TRUE(drawn("Tab: switch \u00b7 Play the keys below or your keyboard"));
    app().end_compare();
  }
}

TEST_F(CompareTest, LocksHoldRowsOutOfAllAtOnceWhichSetsTheOthersHalfWay) {
  ASSERT_TRUE(app().params.set("voice_air", 1.0));
  ASSERT_TRUE(app().params.set("voice_breath", 0.5));
  compare_with(tenor());
  ASSERT_EQ(app().compare->differing.size(), 2u);
  // Locking both by their boxes: the row and its hint go.
  for (const char* label : {"Air", "Breath"}) {
    const auto t = ui_->text(label);
    ASSERT_TRUE(t) << label;
    click(t->box.left - 17.0f, t->box.cy());
    settle();
  }
  EXPECT_EQ(app().compare->locked.size(), 2u);
  EXPECT_FALSE(beginning("All at once ("));
  EXPECT_FALSE(drawn("Tick a row's lock box to keep it where you set it by hand."));
  // One unlocked: back, counting one.
  const auto air = ui_->text("Air");
  ASSERT_TRUE(air);
  click(air->box.left - 17.0f, air->box.cy());
  settle();
  EXPECT_TRUE(drawn("All at once (1 not locked)"));
  EXPECT_TRUE(drawn("Tick a row's lock box to keep it where you set it by hand."));

  const auto all = all_at_once();
  ASSERT_TRUE(all);
  drag(all->start, all->y, (all->start + all->end) * 0.5f);
  EXPECT_NEAR(app().compare->blend, 0.5, 0.005);
  settle();
  EXPECT_TRUE(drawn(" 50%") || drawn("50%"));
  ASSERT_EQ(app().compare->locked, std::vector<std::string>{"voice_breath"});
  EXPECT_NEAR(position("voice_air"), 0.5, 0.01);
  EXPECT_DOUBLE_EQ(position("voice_breath"), 0.0);
}

TEST_F(CompareTest, AnEndHoldsTheOthersValueAndCurveAndTheComparisonIsOneUndoStep) {
  // Yours: the tenor with another voice style (a choice slider); theirs: a
  // piano with a curve on hardness.
  ASSERT_TRUE(app().params.set("voice_style", 3.0));
  const std::size_t undo = app().undo.size();
  compare_with(piano());
  const live::Compare& c = *app().compare;
  ASSERT_GT(c.differing.size(), 10u);
  for (const auto& [label, knob] : {std::pair{"Hardness", "hardness"}, std::pair{"Style", "voice_style"}}) {
    SCOPED_TRACE(knob);
    ASSERT_TRUE(reveal(label));
    const auto t = track(label);
    ASSERT_TRUE(t) << label;
    drag(t->start + 10.0f, t->y, t->end + 40.0f);
    EXPECT_EQ(app().params.get(knob), c.theirs.get(knob));
    EXPECT_EQ(app().params.curve(knob), c.theirs.curve(knob));
    EXPECT_DOUBLE_EQ(position(knob), 1.0);
    // The wheel over it asks for more; it stays at the other's end, and
    // the list does not scroll under the pointer.
    frame((t->start + t->end) * 0.5f, t->y);
    const float scrolled = rows_area()->Scroll.y;
    frame((t->start + t->end) * 0.5f, t->y, false, -1.0);
    EXPECT_EQ(rows_area()->Scroll.y, scrolled);
    // A step down leaves a choice slider on the other's choice.
    if (std::string_view(knob) == "hardness") {
      EXPECT_NEAR(position(knob), 0.95, 0.002);
    }
    frame((t->start + t->end) * 0.5f, t->y, false, 2.0);
    EXPECT_EQ(rows_area()->Scroll.y, scrolled);
    EXPECT_EQ(app().params.get(knob), c.theirs.get(knob));
    EXPECT_DOUBLE_EQ(position(knob), 1.0);
    settle();
    if (std::string_view(knob) == "hardness") {
      EXPECT_TRUE(drawn("curve"));
    }
  }
  // The hidden settings taken from the other, then all put back: still
  // one undo step for the whole comparison.
  ASSERT_TRUE(c.other_differ);
  ASSERT_TRUE(reveal("Curved Grand's"));
  const auto theirs = centre_of("Curved Grand's");
  ASSERT_TRUE(theirs);
  click(theirs->x, theirs->y);
  EXPECT_EQ(app().params.get("engine"), c.theirs.get("engine"));
  EXPECT_EQ(app().params.get("voice_style"), c.theirs.get("voice_style"));
  EXPECT_EQ(app().undo.size(), undo + 1);
  settle();
  const auto back = centre_of("Put all back");
  ASSERT_TRUE(back);
  click(back->x, back->y);
  EXPECT_EQ(app().params, app().compare->mine);
  EXPECT_EQ(app().undo.size(), undo + 1);
  // Keep and close ends it: the status line says what was taken.
  settle();
  const auto keep = centre_of("Keep and close");
  ASSERT_TRUE(keep);
  click(keep->x, keep->y);
  EXPECT_FALSE(app().compare);
  EXPECT_EQ(app().status, "The sliders taken from Curved Grand are kept. Undo takes them back.");
}

TEST_F(CompareTest, PutAllBackOnAnUnchangedSoundAddsNoUndoStep) {
  ASSERT_TRUE(app().params.set("voice_air", 1.0));
  const std::size_t undo = app().undo.size();
  compare_with(tenor());
  const auto back = centre_of("Put all back");
  ASSERT_TRUE(back);
  click(back->x, back->y);
  EXPECT_EQ(app().undo.size(), undo);
  EXPECT_FALSE(app().compare->taken);
  // Hear the other, then save as new: the comparison ends and the box
  // opens.
  settle();
  const auto hear = centre_of("Hear Smooth Tenor");
  ASSERT_TRUE(hear);
  click(hear->x, hear->y);
  EXPECT_TRUE(app().compare->hearing_theirs);
  EXPECT_EQ(app().status, "Hearing Smooth Tenor. Tab goes back to yours.");
  settle();
  const auto save = centre_of("Save as new preset\u2026");
  ASSERT_TRUE(save);
  click(save->x, save->y);
  EXPECT_FALSE(app().compare);
  ASSERT_TRUE(app().dialog);
  EXPECT_TRUE(std::holds_alternative<live::SavePreset>(*app().dialog));
}

TEST_F(CompareTest, WithAFileLoadedItsButtonPlaysAndStopsIt) {
  // Its first note 10 s in: nothing sounds while the case runs.
  const orvane_core::midi::Event events[] = {{10.0, 0, orvane_core::EventKind::note_on(60, 90)},
                                             {11.0, 0, orvane_core::EventKind::note_off(60)}};
  const auto song = dir_ / "late.mid";
  orvane::test::write_all(song, orvane_core::midi::to_smf(events));
  app().load_file(song, false);
  ASSERT_TRUE(app().file);
  compare_with(tenor());
  EXPECT_TRUE(drawn("Tab: switch \u00b7 Space: play the file \u00b7 or play the keys below"));
  const auto play = centre_of("\u25b6 Play file");
  ASSERT_TRUE(play);
  click(play->x, play->y);
  settle();
  EXPECT_FALSE(app().file->transport.stopped());
  const auto stop = centre_of("\u25a0 Stop file");
  ASSERT_TRUE(stop);
  click(stop->x, stop->y);
  EXPECT_TRUE(app().file->transport.stopped());
  EXPECT_TRUE(app().compare);
}

TEST(ComparePosition, TheMostDifferentPartGivesTheRowsPlace) {
  live::Compare c;
  Params live_sound;
  ASSERT_TRUE(c.mine.set("hardness", 0.2));
  ASSERT_TRUE(c.theirs.set("hardness", 0.6));
  ASSERT_TRUE(live_sound.set("hardness", 0.3));
  EXPECT_DOUBLE_EQ(window::compare_position(c, live_sound, "hardness"), 0.25);
  // A curve point differing more than the value wins.
  ASSERT_TRUE(c.theirs.set_curve("hardness", {0, 0, 0, 0, 0, 0, 0, 0.8}));
  ASSERT_TRUE(live_sound.set_curve("hardness", {0, 0, 0, 0, 0, 0, 0, 0.6}));
  EXPECT_DOUBLE_EQ(window::compare_position(c, live_sound, "hardness"), 0.75);
  // On equal differences the later part wins.
  ASSERT_TRUE(c.theirs.set_curve("hardness", {0, 0.4, 0, 0, 0, 0, 0, 0.4}));
  ASSERT_TRUE(live_sound.set_curve("hardness", {0, 0.4, 0, 0, 0, 0, 0, 0.1}));
  EXPECT_DOUBLE_EQ(window::compare_position(c, live_sound, "hardness"), 0.25);
  // Held to 0..1; nothing differing is 0.
  ASSERT_TRUE(live_sound.set_curve("hardness", {0, 0, 0, 0, 0, 0, 0, -0.3}));
  EXPECT_DOUBLE_EQ(window::compare_position(c, live_sound, "hardness"), 0.0);
  EXPECT_DOUBLE_EQ(window::compare_position(c, live_sound, "knock"), 0.0);
  EXPECT_EQ(window::compare_count(1, "X").substr(0, 16), "1 slider differs");
  EXPECT_EQ(window::compare_count(3, "X").substr(0, 17), "3 sliders differ.");
}

}  // namespace
