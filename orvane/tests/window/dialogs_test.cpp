// The dialogs as the frame loop draws them, headless on a real App (silent
// player, fake devices): what a click on the dimmed screen does in each,
// the frame's scroll area, the chooser's rows and description panel, the
// save-preset name box's caret, and the key line of a confirmation. What
// was drawn is read back from the dialog windows' draw lists.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "window/gui_case.hpp"
#include "window/kit.hpp"
#include "window/popup.hpp"

namespace {

using orvane::window::FrameInput;
using orvane::window::Gui;
using orvane::window::rgba;
namespace live = orvane::live;
namespace palette = orvane::window::palette;

constexpr ImU32 kChosen = rgba(70, 84, 112), kRule = rgba(52, 58, 70), kHeading = rgba(143, 166, 200);

class DialogsTest : public orvane::test::GuiCase {
 protected:
  DialogsTest() : GuiCase(true) {}
  // One frame with the pointer at (x, y) (none: away), the button held or not.
  void frame(float x = -1.0f, float y = -1.0f, bool down = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = x < 0.0f ? ImVec2(-FLT_MAX, -FLT_MAX) : ImVec2(x, y);
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    FrameInput input;
    gui_->update(shell_, input);
    ImGui::Render();
  }
  // One frame whose input is the shell's events for these keys (and the
  // character Space types).
  void keys(std::initializer_list<std::pair<int, std::uint8_t>> pressed) {
    FrameInput input;
    for (const auto& [k, mods] : pressed) {
      input.events.emplace_back(orvane::window::KeyIn{k, mods});
      if (k == GLFW_KEY_SPACE) input.events.emplace_back(orvane::window::TextIn{U' '});
    }
    ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    ImGui::NewFrame();
    gui_->update(shell_, input);
    ImGui::Render();
  }
  // Frames enough for a dialog's size to follow its content.
  void settle(float x = -1.0f, float y = -1.0f) {
    for (int i = 0; i < 4; ++i) frame(x, y);
  }
  // A press and release at (x, y), the pointer resting there first.
  void click(float x, float y) {
    frame(x, y);
    frame(x, y, true);
    frame(x, y);
  }
  void open(live::Dialog d) { gui_->app.dialog = std::move(d); }
};

// The dialog's window of that title as the last frame drew it.
ImGuiWindow* dialog_window(const std::string& title) {
  ImGuiWindow* w = ImGui::FindWindowByName(("over the sheet" + title).c_str());
  return w != nullptr && w->Active ? w : nullptr;
}

// The vertices the dialog's window and the windows inside it drew.
std::vector<ImDrawVert> drawn(const std::string& title) {
  std::vector<ImDrawVert> out;
  ImGuiWindow* root = dialog_window(title);
  if (root == nullptr) return out;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && w->RootWindow == root)
      out.insert(out.end(), w->DrawList->VtxBuffer.begin(), w->DrawList->VtxBuffer.end());
  return out;
}

// A child window of the dialog whose name holds `part`.
ImGuiWindow* inner(const std::string& title, std::string_view part) {
  ImGuiWindow* root = dialog_window(title);
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && w->RootWindow == root && w != root && std::string_view(w->Name).find(part) != std::string::npos)
      return w;
  return nullptr;
}

// The box around the vertices of a colour between the heights `top` and
// `bottom`; empty (left > right) when there are none.
orvane::window::Rect extent(const std::vector<ImDrawVert>& v, ImU32 colour, float top = -FLT_MAX,
                            float bottom = FLT_MAX) {
  orvane::window::Rect r{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (const ImDrawVert& p : v)
    if (p.col == colour && p.pos.y >= top && p.pos.y <= bottom) {
      r.left = std::min(r.left, p.pos.x), r.right = std::max(r.right, p.pos.x);
      r.top = std::min(r.top, p.pos.y), r.bottom = std::max(r.bottom, p.pos.y);
    }
  return r;
}

// The positions of a colour's vertices below `top`, in drawing order.
std::vector<std::pair<float, float>> shape(const std::vector<ImDrawVert>& v, ImU32 colour, float top) {
  std::vector<std::pair<float, float>> out;
  for (const ImDrawVert& p : v)
    if (p.col == colour && p.pos.y > top) out.emplace_back(p.pos.x, p.pos.y);
  return out;
}

bool tooltip_shown() {
  ImGuiWindow* t = ImGui::FindWindowByName("##Tooltip_00");
  return t != nullptr && t->Active;
}

live::Chooser chooser(std::vector<std::pair<std::string, std::string>> rows, std::size_t selected,
                      live::Purpose purpose = live::Purpose::Preset, std::string title = "Choose") {
  live::Chooser c;
  c.rows = std::move(rows);
  c.selected = selected;
  c.purpose = purpose;
  c.title = std::move(title);
  return c;
}

TEST_F(DialogsTest, AClickOnTheDimmedScreenClosesOnlyTheDialogsThatSayIt) {
  struct Case {
    const char* what;
    std::function<void(Gui&)> open;
    bool closes;
  };
  const auto put = [](live::Dialog d) { return [d](Gui& g) { g.app.dialog = d; }; };
  const Case cases[] = {
      {"a chooser", put(chooser({{"a", "Alto"}, {"b", "Bass"}}, 0)), true},
      {"a chooser of inputs", put(chooser({{"a", "Alto\tfirst"}}, 0, live::Purpose::MidiIn)), true},
      {"a confirmation", put(live::Confirm{"Delete", live::ConfirmDeletePreset{"x.json", "X"}, "Delete?"}), true},
      {"the About box", put(live::About{}), true},
      {"the layer dialog", put(live::Layers{1, 0, 0}), true},
      {"the help", put(chooser({{"a", "Alto"}}, 0, live::Purpose::Help)), false},
      {"save-preset", put(live::SavePreset{}), false},
      {"the lyrics", put(live::Lyrics{"la"}), false},
      {"the video", put(live::Video{}), false},
      {"render to audio", put(live::Rendered{"done", "/x.flac", {}}), false},
      {"the curve dialog", [](Gui& g) { g.app.open_curve("hardness"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    c.open(*gui_);
    ASSERT_TRUE(gui_->app.dialog);
    const auto before = gui_->app.dialog->index();
    const std::string preset = gui_->app.preset_name;
    settle();
    // Far left, below the top bar: outside every dialog.
    click(30.0f, 600.0f);
    frame();
    EXPECT_EQ(!gui_->app.dialog.has_value(), c.closes);
    if (!c.closes && gui_->app.dialog) {
      EXPECT_EQ(gui_->app.dialog->index(), before);
    }
    EXPECT_EQ(gui_->app.preset_name, preset);
  }
}

TEST_F(DialogsTest, TabGivesAConfirmationsButtonsTheFocusAndEnterOrSpacePressesTheFocusedOne) {
  ASSERT_TRUE(gui_->app.params.set("size", 0.5));
  constexpr std::pair<int, std::uint8_t> kTab{GLFW_KEY_TAB, 0}, kBackTab{GLFW_KEY_TAB, orvane::window::kShift},
      kEnter{GLFW_KEY_ENTER, 0}, kSpace{GLFW_KEY_SPACE, 0};
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::uint8_t>> before;
    std::pair<int, std::uint8_t> press;
    bool quits;
  } cases[] = {
      {"Enter with nothing focused: the handler confirms", {}, kEnter, true},
      {"Enter on the first button", {kTab}, kEnter, true},
      {"Enter on Cancel", {kTab, kTab}, kEnter, false},
      {"Enter round again on the first", {kTab, kTab, kTab}, kEnter, true},
      {"Shift+Tab goes to Cancel", {kBackTab}, kEnter, false},
      {"Space on the first button", {kTab}, kSpace, true},
      {"Space on Cancel", {kTab, kTab}, kSpace, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gui_->app.quit_now = false;
    gui_->app.ask_quit();
    ASSERT_TRUE(gui_->app.dialog);
    settle();
    for (const auto& k : c.before) keys({k});
    keys({c.press});
    frame();
    EXPECT_EQ(gui_->app.quit_now, c.quits);
    EXPECT_FALSE(gui_->app.dialog);
    EXPECT_FALSE(gui_->focused_button);
  }
  // Typing in the name box takes the focus off its buttons: a space is
  // typed, not a press.
  live::SavePreset box;
  open(box);
  settle();
  keys({kTab});
  ASSERT_TRUE(gui_->focused_button);
  FrameInput typed;
  typed.events = {orvane::window::TextIn{U'a'}, orvane::window::TextIn{U' '}, orvane::window::TextIn{U'b'}};
  ImGui::NewFrame();
  gui_->update(shell_, typed);
  ImGui::Render();
  ASSERT_TRUE(gui_->app.dialog);
  EXPECT_EQ(std::get<live::SavePreset>(*gui_->app.dialog).name, "a b");
}

TEST_F(DialogsTest, ACompareBoxWithNothingToCompareClosesInItsFirstFrame) {
  ASSERT_FALSE(gui_->app.compare);
  open(live::Comparison{});
  frame();
  EXPECT_FALSE(gui_->app.dialog);
}

TEST_F(DialogsTest, TheFrameTakesItsTitleFromTheFirstLineAndScrollsWithinTheScreensHeight) {
  // A text without a line break is all title; one with a break has the
  // title before it and a line under it.
  open(chooser({{"a", "Alto"}}, 0, live::Purpose::MidiIn, "Choose a keyboard"));
  settle();
  ImGuiWindow* whole = dialog_window("Choose a keyboard");
  ASSERT_NE(whole, nullptr);
  const float one_line = whole->Size.y;
  open(chooser({{"a", "Alto"}}, 0, live::Purpose::MidiIn, "Choose a keyboard\nThose connected now"));
  settle();
  ImGuiWindow* split = dialog_window("Choose a keyboard");
  ASSERT_NE(split, nullptr);
  EXPECT_GT(split->Size.y, one_line + 10.0f);
  EXPECT_EQ(dialog_window("Choose a keyboard\nThose connected now"), nullptr);

  // A question taller than the screen: the scroll area is H high and scrolls.
  std::string long_text;
  for (int i = 0; i < 240; ++i) long_text += "A long question that goes on and on. ";
  struct Case {
    float screen_height, area;
  } cases[] = {{992.0f, 944.0f}, {400.0f, 352.0f}, {107.0f, 60.0f}, {60.0f, 60.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen_height);
    ImGui::GetIO().DisplaySize = {1600.0f, c.screen_height};
    open(live::Confirm{"Delete", live::ConfirmDeletePreset{"x.json", "X"}, long_text});
    settle();
    ImGuiWindow* area = inner("Delete preset", "##scroll");
    ASSERT_NE(area, nullptr);
    EXPECT_FLOAT_EQ(area->Size.y, c.area);
    EXPECT_GT(area->ScrollMax.y, 0.0f);
    EXPECT_FLOAT_EQ(orvane::window::PopUp::most_height(c.screen_height), c.area);
  }
}

TEST_F(DialogsTest, ChooserRowsAreIndentedUnderHeadingsAndShowTheirTickMarks) {
  // Where the chosen row's label starts, from the row's left edge.
  const auto label_offset = [&](std::vector<std::pair<std::string, std::string>> rows, std::size_t at) {
    open(chooser(std::move(rows), at, live::Purpose::MidiIn));
    settle();
    const auto v = drawn("Choose");
    const auto row = extent(v, kChosen);
    const auto text = extent(v, palette::kLight, row.top, row.bottom);
    return text.left - row.left;
  };
  const float plain = label_offset({{"a", "Alto"}, {"b", "Bass"}}, 0);
  EXPECT_NEAR(plain, 8.0f, 2.0f);
  // One heading, even at the end, indents every row.
  EXPECT_NEAR(label_offset({{"a", "Alto"}, {"heading:x", "More"}}, 0), plain + 16.0f, 0.01f);
  EXPECT_NEAR(label_offset({{"heading:x", "Inputs"}, {"a", "Alto"}}, 1), plain + 16.0f, 0.01f);
  // A tick mark takes the prefix's place and moves the label on by 24;
  // another bracketed mark is drawn as written.
  EXPECT_NEAR(label_offset({{"a", "( ) Alto"}}, 0), plain + 24.0f, 0.01f);
  EXPECT_NEAR(label_offset({{"a", "(\u2022) Alto"}}, 0), plain + 24.0f, 0.01f);
  EXPECT_NEAR(label_offset({{"a", "[x] Alto"}}, 0), plain, 2.0f);
  open(chooser({{"a", "(\u2022) Alto"}}, 0, live::Purpose::MidiIn));
  settle();
  EXPECT_LT(extent(drawn("Choose"), palette::kTick).left, FLT_MAX);
  open(chooser({{"a", "[x] Alto"}}, 0, live::Purpose::MidiIn));
  settle();
  EXPECT_EQ(extent(drawn("Choose"), palette::kTick).left, FLT_MAX);
}

TEST_F(DialogsTest, ALongDescriptionIsCutInItsRowAndWholeOnHover) {
  const std::string description(400, 'w');
  open(chooser({{"a", "Alto\t" + description}, {"b", "Bass\tshort"}}, 1, live::Purpose::MidiIn));
  settle();
  const auto v = drawn("Choose");
  const auto chosen = extent(v, kChosen);
  const float row_height = chosen.height() + ImGui::GetStyle().ItemSpacing.y;
  // The first row, above the chosen one.
  const float x = chosen.cx(), y = chosen.cy() - row_height;
  const auto grey = extent(v, palette::kGrey, y - 12.0f, y + 12.0f);
  ASSERT_LT(grey.left, FLT_MAX);
  EXPECT_LE(grey.right, chosen.right - 8.0f + 0.5f);
  EXPECT_FALSE(tooltip_shown());
  settle(x, y);
  EXPECT_TRUE(tooltip_shown());
  // The short one is shown whole: no hover text.
  settle(x, chosen.cy());
  EXPECT_FALSE(tooltip_shown());
}

TEST_F(DialogsTest, ThePresetListsPanelFollowsThePointerAndReturnsToTheChosenPreset) {
  open(chooser({{"a", "Alto\tA low woman's voice"},
                {"b", "Bass\tThe lowest of them, with a long dark tail"},
                {"c", "Choir\tMany together"}},
               0));
  settle();
  const auto v = drawn("Choose");
  const auto rule = extent(v, kRule);
  ASSERT_LT(rule.top, FLT_MAX);
  const auto chosen = extent(v, kChosen);
  const float step = chosen.height() + ImGui::GetStyle().ItemSpacing.y;
  const auto away = shape(v, palette::kLight, rule.bottom);
  ASSERT_FALSE(away.empty());

  settle(chosen.cx(), chosen.cy() + step);
  const auto over_bass = shape(drawn("Choose"), palette::kLight, rule.bottom);
  EXPECT_NE(over_bass, away);
  settle(chosen.cx(), chosen.cy() + 2 * step);
  EXPECT_NE(shape(drawn("Choose"), palette::kLight, rule.bottom), over_bass);
  // Off the list (on the dimmed screen): the chosen preset's again.
  settle(30.0f, 600.0f);
  EXPECT_EQ(shape(drawn("Choose"), palette::kLight, rule.bottom), away);
}

TEST_F(DialogsTest, AClickOnARowChoosesItAndOnAHeadingDoesNothing) {
  // Headings around the rows; the chosen row is the first under them.
  open(chooser({{"heading:x", "Inputs"}, {"a", "Alto"}, {"b", "Bass"}}, 1, live::Purpose::ReverbType));
  settle();
  const auto v = drawn("Choose");
  const auto heading = extent(v, kHeading);
  ASSERT_LT(heading.left, FLT_MAX);
  click(heading.cx() + 100.0f, heading.cy());
  frame();
  ASSERT_TRUE(gui_->app.dialog);
  const auto* c = std::get_if<live::Chooser>(&*gui_->app.dialog);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->selected, 1u);
}

TEST_F(DialogsTest, TheChosenRowIsScrolledToTheMiddleOnlyWhenItChanges) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (int i = 0; i < 200; ++i) rows.emplace_back("r" + std::to_string(i), "Row " + std::to_string(i));
  open(chooser(rows, 150, live::Purpose::MidiIn));
  settle();
  ImGuiWindow* list = inner("Choose", "##list");
  ASSERT_NE(list, nullptr);
  const auto middle = [&] {
    const auto row = extent(drawn("Choose"), kChosen);
    return row.cy() - (list->Pos.y + list->Size.y * 0.5f);
  };
  EXPECT_NEAR(middle(), 0.0f, 1.0f);
  // Scrolled away by the user: the unchanged row stays where it went.
  list->Scroll.y = 0.0f;
  settle();
  EXPECT_EQ(list->Scroll.y, 0.0f);
  // A new chosen row comes into the middle again.
  std::get<live::Chooser>(*gui_->app.dialog).selected = 100;
  settle();
  EXPECT_NEAR(middle(), 0.0f, 1.0f);
  // Only the rows in view are drawn.
  EXPECT_LT(drawn("Choose").size(), 4000u);
}

TEST_F(DialogsTest, TheNameBoxKeepsItsCaretInView) {
  // The name box, the caret (the white line) in it and the name's glyphs.
  const auto caret = [&](std::string name, std::size_t cursor) {
    live::SavePreset box;
    box.name = std::move(name);
    box.cursor = cursor;
    open(box);
    settle();
    const auto v = drawn("Save preset");
    // The toolkit's smoothed fill has its solid part half a point inside
    // the rectangle, and a line is drawn half a point right of its points.
    auto fill = extent(v, kChosen);
    fill = {fill.left - 0.5f, fill.top - 0.5f, fill.right + 0.5f, fill.bottom + 0.5f};
    const auto line = extent(v, palette::kWhite, fill.top, fill.bottom);
    const auto text = extent(v, palette::kLight, fill.top, fill.bottom);
    return std::tuple{fill, line.cx() - 0.5f, text};
  };
  {
    const auto [fill, x, text] = caret("", 0);
    EXPECT_NEAR(fill.width(), 556.0f, 0.01f);
    EXPECT_NEAR(fill.height(), 30.0f, 0.01f);
    EXPECT_NEAR(x, fill.left + 6.5f, 0.01f);
    EXPECT_EQ(text.left, FLT_MAX);
  }
  const std::string wide(120, 'W');
  {
    // The caret at the end of a name wider than the box: 2 points inside
    // the text area's right end (4 before the box's).
    const auto [fill, x, text] = caret(wide, 120);
    EXPECT_NEAR(x, fill.right - 4.0f - 2.0f + 0.5f, 0.01f);
    // The name's end is at the caret.
    EXPECT_NEAR(text.right, x, 2.0f);
  }
  {
    // The caret at the start: the text back at its place.
    const auto [fill, x, text] = caret(wide, 0);
    EXPECT_NEAR(x, fill.left + 6.5f, 0.01f);
    EXPECT_GE(text.left, fill.left + 6.0f - 0.01f);
    EXPECT_LE(text.left, fill.left + 8.0f);
  }
}

TEST_F(DialogsTest, AConfirmationsKeyLineIsBuiltFromItsButton) {
  struct Case {
    live::Confirm confirm;
    const char* title;
    const char* keys;
  } cases[] = {
      {{"Delete", live::ConfirmDeletePreset{"x.json", "X"}, "Delete the preset \u201cX\u201d?"},
       "Delete preset",
       "Enter: delete \u00b7 Esc: cancel"},
      {{"Discard and exit", live::ConfirmQuit{}, "There are unsaved changes. Exit without saving?"},
       "Exit Cantiva",
       "Enter: discard and exit \u00b7 Esc: cancel"},
      {{"Open preset", live::ConfirmOpenPreset{"p"}, "Open this preset? The changes you have made are not saved."},
       "Open preset",
       "Enter: open preset \u00b7 Esc: cancel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    open(c.confirm);
    settle();
    const auto v = drawn(c.title);
    ASSERT_FALSE(v.empty());
    // The key line is the dialog's only grey text: as wide as the words.
    const auto grey = extent(v, palette::kGrey);
    const float want = gui::width(c.keys, orvane::window::words(12.5f));
    EXPECT_NEAR(grey.width(), want, 2.0f);
  }
}

}  // namespace
