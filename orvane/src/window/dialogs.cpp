// The dialogs' dispatcher and the bodies drawn here: the chooser list, the
// save-preset name box and the confirmations. Each frame the open dialog is
// drawn in its frame, its body records what the user did, and at most one
// outcome is carried out on the App after drawing, so a dialog closed now
// is gone from the next frame.
#include <algorithm>
#include <cfloat>
#include <optional>
#include <string>
#include <vector>

#include "base/panic.hpp"
#include "base/utf8.hpp"
#include "files/folders.hpp"
#include "live/label.hpp"
#include "platform/desktop.hpp"
#include "video/video_box.hpp"
#include "window/about.hpp"
#include "window/body_text.hpp"
#include "window/editing.hpp"
#include "window/gui.hpp"
#include "window/guide.hpp"
#include "window/help.hpp"
#include "window/lyrics.hpp"
#include "window/popup.hpp"
#include "window/saved_panel.hpp"
#include "window/video_dialog.hpp"

namespace orvane::window {

namespace {

using live::Action;
namespace utf8 = orvane_core::utf8;

constexpr Colour kFrameFill = rgba(23, 26, 32), kFrameBorder = rgba(60, 140, 240);
constexpr Colour kChosen = rgba(70, 84, 112), kHovered = rgba(37, 40, 46), kRule = rgba(52, 58, 70);
constexpr Colour kHeading = rgba(143, 166, 200);

constexpr std::string_view kTickOff = "( ) ", kTickOn = "(\u2022) ";

ImVec2 at(float x, float y) { return {x, y}; }

// Text drawn at the layout's cursor, wrapped to `wrap` points (none: one
// line), taking its space.
void label(std::string_view text, Face face, Colour colour, float wrap = 0.0f) {
  // Measured and painted with the same wrap width, so the space taken matches the lines drawn. A
  // wrap of 0 means no wrapping in both ImGui calls.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const char* b = text.data();
  const char* e = b + text.size();
  const ImVec2 size = face.font->CalcTextSizeA(face.size, FLT_MAX, wrap, b, e);
  ImGui::GetWindowDrawList()->AddText(face.font, face.size, origin, ImGui::GetColorU32(colour), b, e, wrap);
  ImGui::Dummy(ImVec2(std::max(size.x, 1.0f), size.y));
}

using body::space;

// The bits of a chooser's display text.
struct Entry {
  // Both are views into the row's own text, so an Entry is good only while the chooser's rows stay
  // unchanged; chooser_body builds them anew each frame.
  std::string_view label, description;
  int tick = -1;  // -1 none, 0 empty, 1 ticked
  bool has_description = false;
};

Entry entry_of(std::string_view display) {
  Entry e;
  const std::size_t tab = display.find('\t');
  e.label = display.substr(0, tab);
  if (tab != std::string_view::npos) {
    e.description = display.substr(tab + 1);
    e.has_description = true;
  }
  if (e.label.starts_with(kTickOff)) {
    e.tick = 0;
    e.label.remove_prefix(kTickOff.size());
  } else if (e.label.starts_with(kTickOn)) {
    e.tick = 1;
    e.label.remove_prefix(kTickOn.size());
  }
  return e;
}

// Headings are ordinary rows marked by the start of their key. They therefore have an index like
// the others, and the loops over the list have to ask this before treating a row as a choice.
bool is_heading(const std::pair<std::string, std::string>& row) {
  return std::string_view(row.first).starts_with(live::kHeadingKey);
}

// A heading: upper case, one character at a time with 1.2 points more
// between them, and a rule to the right edge.
void draw_heading(ImDrawList* painter, const Rect& r, std::string_view text) {
  const Face face = strong(11.0f);
  const float y = r.bottom - 11.0f;
  float x = r.left + 8.0f;
  const ImU32 colour = ImGui::GetColorU32(kHeading);
  // utf8::next moves `i` on past the character it reads, so the loop has no step of its own. Going
  // by characters keeps one of several bytes whole.
  for (std::size_t i = 0; i < text.size();) {
    std::string one;
    utf8::append(one, utf8::upper(utf8::next(text, i)));
    const ImVec2 size = face.font->CalcTextSizeA(face.size, FLT_MAX, 0.0f, one.data(), one.data() + one.size());
    painter->AddText(face.font, face.size, at(x, y - size.y * 0.5f), colour, one.data(), one.data() + one.size());
    x += size.x + 1.2f;
  }
  // The rule is left out when the heading's words already reach the right edge.
  if (x + 9.0f < r.right - 8.0f) painter->AddLine(at(x + 9.0f, y), at(r.right - 8.0f, y), ImGui::GetColorU32(kRule));
}

// Up to three wrapped lines of the text in the panel, the last cut.
void draw_about(ImDrawList* painter, const Rect& r, std::string_view text) {
  const Face face = words(13.5f);
  const float w = r.width();
  const char* p = text.data();
  const char* e = p + text.size();
  float y = r.top;
  for (int line = 0; line < 3 && p < e; ++line) {
    // The third line takes all the text that is left, so that cut_to can see there is too much and
    // end it with an ellipsis.
    const char* end = line == 2 ? e : face.font->CalcWordWrapPositionA(face.size / face.font->FontSize, p, e, w);
    // When not even one character fits, one byte is taken anyway, so that every pass moves
    // forward.
    if (end == p) end = p + 1;
    std::string shown(p, static_cast<std::size_t>(end - p));
    // A line break inside the piece ends the line there, and the next line starts just after it.
    if (const auto nl = shown.find('\n'); nl != std::string::npos) {
      end = p + nl + 1;
      shown.resize(nl);
    }
    if (line == 2) shown = cut_to(shown, face, w);
    painter->AddText(face.font, face.size, at(r.left, y), ImGui::GetColorU32(palette::kLight), shown.c_str());
    y += face.size;
    p = end;
    while (p < e && *p == ' ') ++p;
  }
}

struct ListOutcome {
  std::optional<std::size_t> confirm;
  bool cancel = false;
};

// Draws the list and reports a clicked row or Cancel, without changing the chooser itself;
// Gui::dialog stores the choice. `under` is the text below the title, and `changed` says that the
// selection has moved since the last frame.
ListOutcome chooser_body(const live::Chooser& c, std::string_view under, bool changed) {
  ListOutcome out;
  const bool presets = c.purpose == live::Purpose::Preset;
  // Gui::dialog gives the frame the same two widths, so they have to be changed together.
  const float width = presets ? 600.0f : 1180.0f;
  const ImGuiStyle& style = ImGui::GetStyle();
  if (!under.empty()) {
    label(under, words(13.0f), palette::kGrey, width);
    space(4.0f);
  }
  std::vector<Entry> entries;
  entries.reserve(c.rows.size());
  float widest = 0.0f;
  bool headings = false;
  for (const auto& row : c.rows) {
    entries.push_back(entry_of(row.second));
    headings = headings || is_heading(row);
    // Only rows with a description count, since the column's width matters to them alone.
    if (entries.back().has_description) widest = std::max(widest, gui::width(entries.back().label, words(13.5f)));
  }
  // The descriptions start at one common place: the widest label held between 80 and 320, plus 24.
  // Labels up to 150 wide give 174, and a list without descriptions gives 104.
  const float column = std::clamp(widest, 80.0f, 320.0f) + 24.0f;
  const float indent = headings ? 16.0f : 0.0f;

  const float most = PopUp::most_height(ImGui::GetIO().DisplaySize.y);
  const float reserved = presets ? 132.0f + gui::about_height() : 130.0f;
  // What the other parts of the dialog leave for the list, between 72 and 640 points: a limit of
  // 700 leaves 570 for a plain chooser, while a very small one still gets 72.
  const float m = std::min(std::max(most - reserved, 72.0f), 640.0f);
  // Where each entry starts in the list, and the list's whole height.
  std::vector<float> top(entries.size() + 1, 0.0f);
  for (std::size_t i = 0; i < entries.size(); ++i)
    top[i + 1] = top[i] + (is_heading(c.rows[i]) ? 34.0f : 24.0f) + style.ItemSpacing.y;
  // Each entry's sum includes the gap after it, so the gap after the last one is taken off here.
  // With a gap of 4, two plain rows give sums of 0, 28, 56 and a height of 52.
  const float whole = top.back() > 0.0f ? top.back() - style.ItemSpacing.y : 0.0f;
  // Never 0, because ImGui reads a child height of 0 as all the space that is left, and an empty
  // list would then fill the dialog.
  const float height = std::max(std::min(std::min(top.back(), 640.0f), m), 1.0f);

  std::optional<std::size_t> hovered;
  ImGui::BeginChild("##list", ImVec2(width, std::min(height, std::max(whole, 1.0f))), false,
                    ImGuiWindowFlags_NoSavedSettings);
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const float scroll = ImGui::GetScrollY();
  const float shown = ImGui::GetWindowHeight();
  const float row_width = ImGui::GetContentRegionAvail().x;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // Only the entries in view are drawn: a user's folder may hold
  // thousands of presets.
  const std::size_t first =
      static_cast<std::size_t>(std::upper_bound(top.begin(), top.end(), scroll) - top.begin()) - 1;
  // Starts at the entry across the view's upper edge and stops at the first one below its lower
  // edge. The minimum covers a scroll position past the end, left from a longer list.
  for (std::size_t i = std::min(first, entries.size()); i < entries.size() && top[i] < scroll + shown; ++i) {
    const Rect r{origin.x, origin.y + top[i], origin.x + row_width,
                 origin.y + top[i] + (is_heading(c.rows[i]) ? 34.0f : 24.0f)};
    const Entry& e = entries[i];
    if (is_heading(c.rows[i])) {
      draw_heading(painter, r, e.label);
      continue;
    }
    ImGui::SetCursorScreenPos(at(r.left, r.top));
    // The buttons share one name, so the row's index tells them apart.
    ImGui::PushID(static_cast<int>(i));
    const bool clicked = ImGui::InvisibleButton("##row", ImVec2(r.width(), r.height()));
    const bool over = ImGui::IsItemHovered();
    ImGui::PopID();
    // Kept for after the list, where the text about the preset under the pointer is drawn.
    if (over) hovered = i;
    if (clicked) out.confirm = i;
    if (i == c.selected)
      painter->AddRectFilled(at(r.left, r.top), at(r.right, r.bottom), ImGui::GetColorU32(kChosen), 3.0f);
    else if (over)
      painter->AddRectFilled(at(r.left, r.top), at(r.right, r.bottom), ImGui::GetColorU32(kHovered), 3.0f);
    float x = r.left + 8.0f + indent;
    if (e.tick >= 0) {
      gui::tick_mark(painter, {x, r.cy() - 7.0f, x + 14.0f, r.cy() + 7.0f}, e.tick == 1, over);
      x += 24.0f;
    }
    // Presets have no second column: their description goes in the panel under the list instead.
    const bool columns = !presets && e.has_description;
    const float end = columns ? x + column - 12.0f : r.right - 8.0f;
    gui::words_in({x, r.top, end, r.bottom}, e.label, words(13.5f), palette::kLight);
    if (columns) {
      // At least 10 points are kept for the description, so a narrow list does not give it a
      // negative width.
      const float from = x + column, to = std::max(r.right - 8.0f, from + 10.0f);
      bool cut = false;
      const std::string text = cut_to(e.description, words(13.0f), to - from, &cut);
      gui::words_in({from, r.top, to, r.bottom}, text, words(13.0f), palette::kGrey);
      // The whole description is shown only where the column had to cut it; elsewhere the tip
      // would say the same thing twice.
      if (cut && over) ImGui::SetTooltip("%.*s", static_cast<int>(e.description.size()), e.description.data());
    }
  }
  // The list's whole height, so that it scrolls over all of it.
  ImGui::SetCursorScreenPos(at(origin.x, origin.y + whole));
  ImGui::Dummy(ImVec2(1.0f, 0.0f));
  // Scrolls to the chosen row just when the choice changes. Doing it every frame would undo the
  // user's own scrolling. It has to come before EndChild, because it acts on the current window.
  if (changed && c.selected < entries.size()) {
    const float centre = (top[c.selected] + top[c.selected + 1] - style.ItemSpacing.y) * 0.5f;
    // Puts the row's middle in the middle of the view: a row centred at 412 in a view of 200 gives
    // a scroll of 312. The clamp keeps the first and last rows from leaving a gap.
    ImGui::SetScrollY(std::clamp(centre - shown * 0.5f, 0.0f, std::max(whole - shown, 0.0f)));
  }
  ImGui::EndChild();

  if (presets) {
    space(4.0f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(p, at(p.x + width, p.y), ImGui::GetColorU32(kRule));
    ImGui::Dummy(ImVec2(width, 1.0f));
    space(6.0f);
    const ImVec2 q = ImGui::GetCursorScreenPos();
    // The row under the pointer comes first, and the chosen one stands in when the pointer is on
    // none.
    const std::size_t about = hovered.value_or(c.selected);
    if (about < entries.size() && entries[about].has_description)
      draw_about(ImGui::GetWindowDrawList(), {q.x, q.y, q.x + width, q.y + gui::about_height()},
                 entries[about].description);
    // The space is taken even without a description, so the dialog keeps its height as the pointer
    // moves over the rows.
    ImGui::Dummy(ImVec2(width, gui::about_height()));
  }
  space(8.0f);
  if (gui::act("Cancel", palette::kSlate)) out.cancel = true;
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  gui::hint("Enter or click: choose \u00b7 Esc: cancel \u00b7 A letter: the next entry beginning with it");
  return out;
}

// The keyboard focus of a dialog's buttons: which one holds it, and whether
// Enter or Space pressed it in this frame.
struct ButtonFocus {
  // 0 is the first button and 1 is Cancel, as numbered in buttons(). Empty means that neither has
  // the focus.
  std::optional<int> at;
  bool press = false;
};

// A ring around the last button drawn while it holds the focus; pressed
// when the focus presses it.
bool focus_ring(const ButtonFocus& focus, int index) {
  // An empty focus equals no index, so without one there is neither a ring nor a press.
  if (focus.at != index) return false;
  // These are the bounds of the last widget, so this has to be called straight after the button it
  // belongs to.
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImGui::GetWindowDrawList()->AddRect(at(a.x - 2.0f, a.y - 2.0f), at(b.x + 2.0f, b.y + 2.0f),
                                      ImGui::GetColorU32(kFrameBorder), 5.0f, 0, 2.0f);
  return focus.press;
}

// The row of a dialog's two buttons and its key line: 1 the first, 2
// Cancel, 0 neither.
int buttons(std::string_view yes, std::string_view keys, const ButtonFocus& focus) {
  // The button stands on the left of each `||`, so it is drawn in every frame and focus_ring then
  // finds it as the last widget. A mouse click and a press by the keyboard give the same result.
  int pressed = 0;
  if (gui::act(yes, palette::kGreen) || focus_ring(focus, 0)) pressed = 1;
  ImGui::SameLine();
  if (gui::act("Cancel", palette::kSlate) || focus_ring(focus, 1)) pressed = 2;
  ImGui::SameLine();
  const float y = ImGui::GetCursorPosY();
  ImGui::SetCursorPosY(y + (26.0f - words(12.5f).size) * 0.5f - 1.0f);
  label(keys, words(12.5f), palette::kGrey);
  return pressed;
}

int save_body(const live::SavePreset& box, const ButtonFocus& focus) {
  constexpr float kWidth = 560.0f;
  // While a file to overwrite is set, the question takes the place of the name box, and the same
  // two buttons answer it.
  if (box.overwrite) {
    const std::string name = files::display_text(box.overwrite->stem());
    label("Overwrite the preset \u201c" + name + "\u201d with the sound you have now?", words(14.0f), palette::kLight,
          kWidth);
    space(6.0f);
    return buttons("Overwrite", "Enter: overwrite \u00b7 Esc: cancel", focus);
  }
  const ImVec2 o = ImGui::GetCursorScreenPos();
  const Rect r{o.x + 1.0f, o.y + 1.0f, o.x + 557.0f, o.y + 31.0f};
  ImDrawList* painter = ImGui::GetWindowDrawList();
  painter->AddRectFilled(at(r.left, r.top), at(r.right, r.bottom), ImGui::GetColorU32(kChosen), 3.0f);
  painter->AddRect(at(r.left - 1.0f, r.top - 1.0f), at(r.right + 1.0f, r.bottom + 1.0f),
                   ImGui::GetColorU32(kFrameBorder), 3.0f, 0, 1.5f);
  const float inner = r.width() - 10.0f;
  const Face face = words(14.0f);
  // The caret counts characters, and byte_at turns that into a byte offset, so the text before it
  // is never cut inside a character. The limit covers a caret past the end of the name.
  const std::size_t caret = std::min(box.cursor, live::characters(box.name));
  const float p = gui::width(std::string_view(box.name).substr(0, live::byte_at(box.name, caret)), face);
  // Slides a long name to the left so that the caret stays in the box. The box has 546 points for
  // text: a caret at 600 gives a shift of 56 and is drawn at 550.5 from the box's edge, just
  // inside the clipping at 552.
  const float shift = name_shift(box.name, caret, inner);
  painter->PushClipRect(at(r.left + 6.0f, r.top), at(r.right - 4.0f, r.bottom), true);
  text_at(painter, r.left + 6.0f - shift, r.cy(), Anchor::LeftCentre, box.name, face, palette::kLight);
  painter->PopClipRect();
  const float x = r.left + 6.0f + p - shift + 0.5f;
  painter->AddLine(at(x, r.top + 4.0f), at(x, r.bottom - 4.0f), ImGui::GetColorU32(palette::kWhite), 1.5f);
  // The box was only painted, so its space is taken here and the buttons come below it.
  ImGui::Dummy(ImVec2(558.0f, 32.0f));
  space(6.0f);
  return buttons("OK", "Enter: OK \u00b7 Esc: cancel", focus);
}

int confirm_body(const live::Confirm& c, const ButtonFocus& focus) {
  label(c.text, words(14.0f), palette::kLight, 520.0f);
  space(10.0f);
  return buttons(c.button, "Enter: " + utf8::lower(c.button) + " \u00b7 Esc: cancel", focus);
}

// The last title serves whatever is neither of the first two, so a new kind of question needs its
// own test above it.
std::string_view confirm_title(const live::Confirm& c) {
  if (std::holds_alternative<live::ConfirmQuit>(c.what)) return "Exit Cantiva";
  if (std::holds_alternative<live::ConfirmOpenPreset>(c.what)) return "Open preset";
  return "Delete preset";
}

}  // namespace

// Gives back text that fits unchanged. Otherwise it searches by halving for the longest start that
// fits together with the ellipsis, and sets `cut` when the caller passed one. If no character
// fits, the result is the ellipsis alone, even where that is wider than the room.
std::string cut_to(std::string_view text, Face face, float width, bool* cut) {
  if (cut != nullptr) *cut = false;
  if (gui::width(text, face) <= width) return std::string(text);
  if (cut != nullptr) *cut = true;
  // The longest start of the text that fits with the ellipsis after it.
  std::size_t lo = 0, hi = live::characters(text);
  while (lo < hi) {
    // Rounded up so that the search moves on: with lo 3 and hi 4, rounding down would try 3 again
    // without end.
    const std::size_t mid = (lo + hi + 1) / 2;
    const std::string tried = std::string(text.substr(0, live::byte_at(text, mid))) + "\u2026";
    if (gui::width(tried, face) <= width)
      lo = mid;
    else
      hi = mid - 1;
  }
  return std::string(text.substr(0, live::byte_at(text, lo))) + "\u2026";
}

// The caret's distance from the start, less the room, plus 2 points for the caret itself; 0 while
// the name still fits. It measures in the face that save_body draws with, and the two have to stay
// the same or the caret drifts.
float name_shift(std::string_view name, std::size_t caret, float inner) {
  const float p = gui::width(name.substr(0, live::byte_at(name, caret)), words(14.0f));
  return std::max(p - inner + 2.0f, 0.0f);
}

// Opens up to three nested parts: the dimming window, the dialog's frame and a scroll area for the
// content. The body is drawn between this and end(), which closes the last two.
void PopUp::begin(std::string_view title, float width) {
  const ImGuiIO& io = ImGui::GetIO();
  backdrop_clicked = false;
  constexpr ImGuiWindowFlags kBare = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav;
  if (backdrop) {
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::ColorConvertU32ToFloat4(rgba(0, 0, 0, 150)));
    // A window over the whole screen with one button filling it, so clicks outside the dialog end
    // here instead of reaching what lies below. Closed again before the frame is opened.
    ImGui::Begin("##backdrop", nullptr, kBare | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    backdrop_clicked =
        ImGui::InvisibleButton("##dim", ImVec2(std::max(io.DisplaySize.x, 1.0f), std::max(io.DisplaySize.y, 1.0f)));
    ImGui::End();
    ImGui::PopStyleColor();
    // Has to match the pushes above: three variables and one colour. A wrong number would leave
    // the style changed for everything drawn after it.
    ImGui::PopStyleVar(3);
  }
  if (at_top)
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, 84.0f), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
  else
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16.0f, 10.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 2.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::ColorConvertU32ToFloat4(kFrameFill));
  ImGui::PushStyleColor(ImGuiCol_Border, ImGui::ColorConvertU32ToFloat4(kFrameBorder));
  // ImGui keeps a window's state under its name, so each title has its own remembered content
  // height.
  const std::string id = "over the sheet" + std::string(title);
  ImGui::Begin(id.c_str(), nullptr, kBare | ImGuiWindowFlags_AlwaysAutoResize);
  // Brought to the front after the backdrop, and so above it; in the other order the backdrop
  // would cover the dialog and take its clicks.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  // ImGui reads these settings when the window begins, so they can go back at once and do not
  // reach the dialog's content.
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  // The scroll area is as tall as its content was last frame, at most H.
  content_id_ = ImGui::GetID("##content");
  // Read while the frame window is the current one; end() writes it after closing the scroll area,
  // so both use the same store. -1 means not measured yet, and the first frame then gets the full
  // height allowed.
  const float last = ImGui::GetStateStorage()->GetFloat(content_id_, -1.0f);
  const float most = most_height(io.DisplaySize.y);
  const float height = last < 0.0f ? most : std::min(std::max(last, 1.0f), most);
  ImGui::BeginChild("##scroll", ImVec2(width, height), false, ImGuiWindowFlags_NoSavedSettings);
  if (!title.empty()) {
    label(title, strong(14.0f), palette::kLight);
    space(6.0f);
  }
}

void PopUp::end() {
  // The cursor's place counts from the top of the content, whatever the scrolling, so this is the
  // full height even when only part of it shows. The gap after the last item is taken off.
  const float content = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
  ImGui::EndChild();
  ImGui::GetStateStorage()->SetFloat(content_id_, content);
  ImGui::Dummy(ImVec2(1.0f, 0.0f));
  ImGui::End();
}

// Draws the open dialog by its kind and gathers what was asked. Most kinds leave one outcome for
// the end of the method; the curve and the comparison carry out their own wishes straight after
// drawing. `open` refers into app.dialog, so it must not be used once the dialog has been replaced
// or closed.
void Gui::dialog() {
  const ButtonFocus focus{focused_button, press_focused};
  // Cleared at once, before any return, so one key press counts in a single frame and does not
  // wait for a dialog opened later.
  press_focused = false;
  // Only the confirmation and the save-preset box take the button focus, so it is dropped for any
  // other dialog and when none is open.
  if (!app.dialog ||
      !(std::holds_alternative<live::Confirm>(*app.dialog) || std::holds_alternative<live::SavePreset>(*app.dialog)))
    focused_button.reset();
  if (!app.dialog) return;
  std::optional<Action> outcome;
  bool confirm = false;
  std::optional<std::size_t> row;
  live::Dialog& open = *app.dialog;
  PopUp frame;
  const auto feel = [&] {
    const ImGuiIO& io = ImGui::GetIO();
    return FrameFeel{wheel_steps, pointer_moved, app.fine_mode || io.KeyShift || io.KeyCtrl || io.KeyAlt};
  };

  if (auto* c = std::get_if<live::Chooser>(&open)) {
    const bool help = c->purpose == live::Purpose::Help;
    // Compared before the new value is stored in the next line; the other way round, no change
    // would be seen and the list would not scroll to the choice.
    const bool changed = app.chooser_row_seen != c->selected;
    app.chooser_row_seen = c->selected;
    if (help) {
      const auto rows = app.help_rows();
      const HelpPress pressed = frame.show(c->title, 980.0f, [&] { return help_body(rows); });
      if (pressed == HelpPress::Guide) {
        // The help closes whatever the guide's answer.
        if (auto said = open_guide(install_folder(app.output_kind == live::kHost))) app.status = std::move(*said);
        outcome = Action::Cancel;
      }
      if (pressed == HelpPress::About) outcome = Action::About;
      if (pressed == HelpPress::Close) outcome = Action::Cancel;
    } else {
      // The first line of a chooser's title is its heading, and the rest goes in grey under it:
      // "Open\nYour files" shows "Open" above "Your files".
      const std::size_t nl = c->title.find('\n');
      const std::string title = c->title.substr(0, nl);
      const std::string_view under =
          nl == std::string::npos ? std::string_view() : std::string_view(c->title).substr(nl + 1);
      const float width = c->purpose == live::Purpose::Preset ? 600.0f : 1180.0f;
      const ListOutcome chosen = frame.show(title, width, [&] { return chooser_body(*c, under, changed); });
      if (chosen.confirm) {
        confirm = true;
        row = *chosen.confirm;
      } else if (chosen.cancel) {
        outcome = Action::Cancel;
      }
      // A click outside wins over anything chosen in the list in the same frame.
      if (frame.backdrop_clicked) {
        confirm = false;
        outcome = Action::Cancel;
      }
    }
  } else if (auto* box = std::get_if<live::SavePreset>(&open)) {
    // backdrop_clicked is not looked at here, so a click outside leaves the box and the typed name
    // as they are.
    const int pressed = frame.show(box->title, 560.0f, [&] { return save_body(*box, focus); });
    if (pressed == 1) outcome = Action::Confirm;
    if (pressed == 2) outcome = Action::Cancel;
  } else if (const auto* layers = std::get_if<live::Layers>(&open)) {
    // Checked before the slot is used as an index into app.slots just below.
    if (layers->slot > 3) orvane_core::panic("a layer dialog's slot 0..3");
    const std::size_t s = layers->slot;
    // For the slot being edited the name in use is the App's own, not the one stored in the slot.
    const std::string name = s == app.edited ? app.preset_name : app.slots[s].name;
    const auto edit = frame.show(std::string("Slot ") + live::slot_letter(s) + ": " + name, 600.0f,
                                 [&] { return layer_body(app, s); });
    if (edit) outcome = Action::layer(*edit);
    if (frame.backdrop_clicked) outcome = Action::layer({live::LayerEdit::Kind::Close, 0});
  } else if (const auto* curve = std::get_if<live::Curve>(&open)) {
    // No dimming window, so what lies around the dialog is neither darkened nor cut off from the
    // mouse.
    frame.backdrop = false;
    const std::string knob = curve->knob;
    const CurveAsked asked = frame.show(live::label(knob) + " along the keyboard", 640.0f,
                                        [&] { return curve_body(app, knob, curve->bar, feel()); });
    // Called once the frame is closed, so the App is not changed while the body still draws from
    // it. It runs its own outcome, and `outcome` stays empty here.
    apply_curve(app, asked);
  } else if (auto* about = std::get_if<live::About>(&open)) {
    const auto pressed = frame.show("", 600.0f, [&] { return about_info(*about, app.output_kind == live::kHost); });
    if (!pressed) {
      if (frame.backdrop_clicked) outcome = Action::Cancel;
    } else if (pressed->kind == AboutPress::CopyDetails) {
      outcome = Action::CopyDetails;
    } else if (pressed->kind == AboutPress::Credits) {
      // Switched on the dialog itself, which stays open and shows the other page from the next
      // frame.
      about->credits = !about->credits;
    } else if (pressed->kind == AboutPress::Close) {
      outcome = Action::Cancel;
    } else if (const auto opened = platform::desktop::open(pressed->address); !opened) {
      app.status = opened.error();
    }
  } else if (auto* lyrics = std::get_if<live::Lyrics>(&open)) {
    const LyricsPress pressed = frame.show("Lyrics", 620.0f, [&] { return lyrics_body(*lyrics); });
    if (pressed == LyricsPress::Ok) outcome = Action::Confirm;
    if (pressed == LyricsPress::Cancel) outcome = Action::Cancel;
  } else if (std::holds_alternative<live::Comparison>(open)) {
    if (!app.compare) {
      // Nothing to compare: the box would hold the window's keys with
      // nothing shown.
      app.dialog.reset();
      return;
    }
    frame.backdrop = false;
    frame.at_top = true;
    const CompareAsked asked = frame.show("Compare " + app.compare->mine_name + " with " + app.compare->name, 1060.0f,
                                          [&] { return compare_body(app, feel()); });
    // Like the curve, this runs its own outcome. Afterwards app.compare may be empty and the
    // dialog may be another one, so nothing below uses `open` again.
    apply_compare(app, asked);
  } else if (const auto* q = std::get_if<live::Confirm>(&open)) {
    const int pressed = frame.show(confirm_title(*q), 520.0f, [&] { return confirm_body(*q, focus); });
    if (pressed == 1) outcome = Action::Confirm;
    if (pressed == 2) outcome = Action::Cancel;
    if (frame.backdrop_clicked) outcome = Action::Cancel;
  } else if (const auto* video = std::get_if<live::Video>(&open)) {
    if (video->box) {
      // Held for the frame: the body may not outlive its box.
      const std::shared_ptr<video::hand::VideoBox> held = video->box;
      BodyFrame body{app.platform.clock->now(), body_keys, std::nullopt};
      const std::uint8_t code = frame.show("Make a song video", 600.0f, [&] { return hand::box_ui(*held, body); });
      // Passed on only when the body set it, so a frame without a wish leaves an earlier one
      // standing.
      if (body.again) body_again = body.again;
      if (code != kNothing) app.video_box(code);
    } else {
      frame.show("Make a song video", 600.0f, [] {});
    }
  } else if (auto* rendered = std::get_if<live::Rendered>(&open)) {
    BodyFrame body{app.platform.clock->now(), body_keys, std::nullopt};
    const std::optional<std::string> note = rendered->message;
    const std::uint8_t code = frame.show("Render to audio", 600.0f, [&] {
      return hand::saved_ui("Audio saved", rendered->path, note, rendered->copy, "Play", body);
    });
    if (body.again) body_again = body.again;
    // These two buttons act on the file and leave the dialog open; every other press closes it.
    // When the system cannot open the file, the status line gives the reason and where the file
    // is.
    if (code == kFirstButton || code == kShowInFolder) {
      const std::filesystem::path path = rendered->path;
      const auto done = code == kFirstButton ? platform::desktop::open(files::display_text(path))
                                             : platform::desktop::show_in_folder(path);
      if (!done)
        app.status =
            std::string(live::without_full_stops(done.error())) + ". The file is " + files::display_text(path) + ".";
    } else if (code != kNothing) {
      app.dialog.reset();
    }
  }

  // A dialog carried out or closed takes its focus with it; the save-preset
  // box going to or from its question starts without one.
  if (confirm || outcome) focused_button.reset();
  // The clicked row is stored as the selection first, because confirm_dialog is not told which row
  // was meant. Confirming comes before any outcome, so only one of the two is carried out in a
  // frame.
  if (confirm) {
    if (app.dialog)
      if (auto* c = std::get_if<live::Chooser>(&*app.dialog)) c->selected = *row;
    app.confirm_dialog();
  } else if (outcome) {
    app.run_action(*outcome);
  }
}

}  // namespace orvane::window
