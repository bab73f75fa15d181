// The comparison dialog: every slider on which your sound and another
// preset differ is a row from yours (left) to theirs (right), and the live
// sound sits somewhere along it; one "All at once" row moves every unlocked
// row together, and the settings on no panel are taken whole from one
// side. A row's place is worked out from the three sounds each frame, never
// kept. Everything asked is applied after the body through the App's
// comparison, which keeps one undo step for the whole of it.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "base/panic.hpp"
#include "live/knob_text.hpp"
#include "live/label.hpp"
#include "window/body_text.hpp"
#include "window/editing.hpp"
#include "window/kit.hpp"

namespace orvane::window {

namespace {

using orvane_core::Params;
using orvane_core::params::Bars;

constexpr Colour kHeard = rgba(70, 84, 112), kBand = rgba(44, 40, 58), kRowLit = rgba(40, 44, 54);
constexpr Colour kYours = rgba(58, 150, 221), kTheirs = rgba(200, 90, 210), kKnob = rgba(250, 140, 255);
constexpr Colour kTrack = rgba(52, 58, 70), kGold = rgba(235, 200, 50), kStop = rgba(120, 30, 20);
// The list's layout adds these up, so a change moves every later row; the offsets inside a row
// (the 26 high key line, the 13 down to the words) are written out where they are used.
constexpr float kHeadingHeight = 24.0f, kRowHeight = 26.0f;

ImVec2 at(float x, float y) { return {x, y}; }
ImU32 col(Colour c) { return ImGui::GetColorU32(c); }

// A knob's place in the registry, which also indexes a sound's values. A name the registry does
// not know is a mistake in the program, so this panics instead of returning an index that would
// read another slider.
std::size_t row_index(std::string_view knob) {
  const auto row = Params::index(knob);
  if (!row) orvane_core::panic("known parameter");
  return *row;
}

// The result is a view into the argument, so the text behind it has to live as long as the result
// is used. Text of spaces alone gives an empty view.
std::string_view trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// A sound's text for the row: "curve" when it has one there.
std::string value_text(const Params& p, std::size_t row) {
  const auto& spec = orvane_core::params::registry()[row];
  if (p.curve(spec.name)) return "curve";
  // Copied into a string within this expression, so the view never outlasts the text that
  // knob_text handed back.
  return std::string(trimmed(live::knob_text(p.values[row], spec)));
}

std::string percent(double t) { return fmt::format("{:>3}%", std::lround(100.0 * t)); }

using body::space;

// Text at the cursor, taking its space.
void label(std::string_view text, Face face, Colour colour) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddText(face.font, face.size, p, col(colour), text.data(), text.data() + text.size());
  ImGui::Dummy(ImVec2(std::max(gui::text_width(text, face), 1.0f), face.size));
}

// A w × h button at the cursor, its text in "strong" 14, its fill as given.
bool big_button(std::string_view text, float w, float h, Colour fill) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  // Every big button has the same widget name, so its text goes into the ID to tell those side by
  // side apart. Two with equal text in one window would clash.
  ImGui::PushID(text.data(), text.data() + text.size());
  const bool clicked = ImGui::InvisibleButton("##big", ImVec2(w, h));
  ImGui::PopID();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  painter->AddRectFilled(p, at(p.x + w, p.y + h), col(fill), 4.0f);
  text_at(painter, p.x + w * 0.5f, p.y + h * 0.5f, Anchor::Centre, text, strong(14.0f), palette::kLight);
  return clicked;
}

bool act_with_tip(std::string_view text, Colour fill, std::string_view tip) {
  const bool clicked = gui::act(text, fill);
  // The hover test is about the last widget drawn, so it has to follow the button directly. The
  // "%.*s" form prints a percent sign in the tip as it is and needs no closing zero in the view.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", static_cast<int>(tip.size()), tip.data());
  return clicked;
}

// The key line on the line of buttons `height` high.
void key_line(std::string_view text, float height) {
  // Half the height left over puts the words in the middle of the buttons beside them: with height
  // 32 and a face of 12.5 the cursor goes down (32 - 12.5) / 2 - 1 = 8.75 points.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (height - words(12.5f).size) * 0.5f - 1.0f);
  gui::hint(text);
}

// The registry rows on no panel of the two sounds' panels (every row when
// they have none).
std::vector<std::size_t> hidden_rows(const live::Compare& c) {
  // Marks the rows that some panel shows, by registry index, then collects the rest in registry
  // order. The body uses the result to see whose hidden settings are in force and apply_compare
  // uses it to copy them, so both work on the same set.
  std::array<bool, orvane_core::params::kParamCount> shown{};
  const auto groups = live::Compare::panels(c.mine, c.theirs);
  for (const live::Panel& panel : groups)
    for (const std::string_view knob : panel.knobs)
      if (const auto row = Params::index(knob)) shown[*row] = true;
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < shown.size(); ++i)
    if (groups.empty() || !shown[i]) out.push_back(i);
  return out;
}

// Where the pointer lies along a track, 0..1.
double along(float start, float length) {
  // Clamped, so a drag that runs past either end of the track stays at that end. With start 300
  // and length 400, a pointer at 500 gives 0.5 and one at 250 gives 0.
  return std::clamp(static_cast<double>((ImGui::GetIO().MousePos.x - start) / length), 0.0, 1.0);
}

// One widget over `r` sensing clicks and drags.
struct Sensed {
  bool clicked = false, hovered = false, held = false;
};
// Moves the layout cursor to the rectangle and leaves it below, so a caller that goes on laying
// out must set the cursor itself. The size is kept to at least 1 because ImGui does not accept an
// invisible button of no size. `held` stays true while the mouse button is down, even when the
// pointer has left the rectangle.
Sensed sense(const char* id, const Rect& r) {
  ImGui::SetCursorScreenPos(at(r.left, r.top));
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(std::max(r.width(), 1.0f), std::max(r.height(), 1.0f)));
  return {clicked, ImGui::IsItemHovered(), ImGui::IsItemActive()};
}

}  // namespace

// Reduces a slider to one number by following the part on which the two sounds are furthest apart:
// its plain value or one of its eight curve bars. For values 40 and 60 with curves nowhere more
// than 10 apart, the plain value decides, and a live value of 50 gives 0.5. It changes nothing, so
// it can be asked every frame.
double compare_position(const live::Compare& c, const Params& live_sound, std::string_view knob) {
  const std::size_t row = row_index(knob);
  const std::string_view name = orvane_core::params::registry()[row].name;
  const Bars a_curve = c.mine.curve(name).value_or(Bars{});
  const Bars b_curve = c.theirs.curve(name).value_or(Bars{});
  const Bars c_curve = live_sound.curve(name).value_or(Bars{});
  double a = c.mine.values[row], b = c.theirs.values[row], now = live_sound.values[row];
  double widest = std::fabs(b - a);
  for (std::size_t i = 0; i < 8; ++i) {
    const double d = std::fabs(b_curve[i] - a_curve[i]);
    // The three numbers have to change together, or the live value would be measured against the
    // ends of another bar. On a tie the bar wins over the plain value, and a later bar over an
    // earlier one.
    if (d >= widest) widest = d, a = a_curve[i], b = b_curve[i], now = c_curve[i];
  }
  // Two equal ends would divide by zero, so they count as being at yours. Written as a negated
  // test so that a NaN difference ends here too.
  if (!(std::fabs(b - a) >= 1e-12)) return 0.0;
  // Works in both directions: from 80 down to 20 a live value of 50 is -30 / -60 = 0.5. A live
  // value beyond either end is shown at that end.
  return std::clamp((now - a) / (b - a), 0.0, 1.0);
}

// The hidden settings count as one slider in `n`. The verb takes its ending when the noun has
// none: "1 slider differs", "2 sliders differ".
std::string compare_count(std::size_t n, std::string_view other_name) {
  if (n == 0) return "No slider differs: the two are the same piano.";
  return fmt::format(
      "{} slider{} differ{}. Each row goes from yours on the left to {}'s on the right: drag it, or turn the wheel "
      "over it.",
      n, n == 1 ? "" : "s", n == 1 ? "s" : "", other_name);
}

// Draws from a const App and writes down the wishes of this frame; apply_compare carries them out
// afterwards. The sound and the list of differences therefore stay the same while the rows are
// being drawn.
CompareAsked compare_body(const live::App& app, const FrameFeel& feel) {
  CompareAsked asked;
  // Needs an open comparison: Gui::dialog checks for one before it calls this.
  const live::Compare& c = *app.compare;
  const std::vector<std::size_t> hidden = hidden_rows(c);
  // One wheel notch as a share of the whole way from yours to theirs, not in the slider's own
  // units: 5 percent, or 1 percent in fine mode.
  const double by = feel.fine ? 0.01 : 0.05;

  // Listening row.
  if (big_button("Hear yours: " + c.mine_name, 300.0f, 32.0f, c.hearing_theirs ? palette::kSlate : kHeard) &&
      c.hearing_theirs)
    asked.outcome = live::Action::CompareHear;
  ImGui::SameLine();
  // Both buttons ask for the same action, which names no side. A click on the side already being
  // heard is therefore dropped, or it would ask for a change away from it.
  if (big_button("Hear " + c.name, 300.0f, 32.0f, c.hearing_theirs ? kHeard : palette::kSlate) && !c.hearing_theirs)
    asked.outcome = live::Action::CompareHear;
  ImGui::SameLine(0.0f, 8.0f);
  if (app.file) {
    // A file that has run to its end is not stopped but finished, and gets the Play button as
    // well.
    const bool plays = !app.file->transport.stopped() && !app.file->transport.finished();
    if (big_button(plays ? "\u25a0 Stop file" : "\u25b6 Play file", 120.0f, 32.0f, plays ? kStop : palette::kGreen))
      asked.outcome = live::Action::PlayStop;
    ImGui::SameLine();
    key_line("Tab: switch \u00b7 Space: play the file \u00b7 or play the keys below", 32.0f);
  } else {
    key_line("Tab: switch \u00b7 Play the keys below or your keyboard", 32.0f);
  }

  if (c.layered) label(c.name + " has layers: compared with its first layer.", words(13.0f), palette::kGrey);
  space(4.0f);
  const bool hidden_differ = c.other_differ;
  label(compare_count(c.differing.size() + (hidden_differ ? 1 : 0), c.name), words(13.0f), palette::kLight);
  space(4.0f);

  // The lock list holds knob names, not row numbers, so a lock does not depend on where its row
  // stands in the list.
  const auto locked = [&](std::string_view knob) {
    return std::find(c.locked.begin(), c.locked.end(), knob) != c.locked.end();
  };
  // Counted first, because the row that moves all the others is left out when every differing row
  // is locked, and its words give this number.
  std::size_t unlocked = 0;
  for (const auto& row : c.differing)
    if (!locked(row.second)) ++unlocked;
  ImDrawList* painter = ImGui::GetWindowDrawList();
  if (unlocked > 0) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const Rect band{p.x, p.y, p.x + ImGui::GetContentRegionAvail().x - 12.0f, p.y + 32.0f};
    // The same insets of 300 and 230 as in the rows below, so this track lines up with theirs,
    // apart from the width of a scrollbar.
    const float start = band.left + 300.0f, end = band.right - 230.0f, length = end - start, cy = band.cy();
    // Sensed 8 points past both ends, the radius of the knob, so that it can still be taken hold
    // of when it stands at 0 or 100 percent.
    const Sensed knob = sense("##all", {start - 8.0f, band.top + 6.0f, end + 8.0f, band.bottom - 6.0f});
    const bool hovered = knob.hovered, held = knob.held;
    // A press with the pointer at rest asks for nothing; the value follows the pointer once it
    // moves.
    if (held && feel.pointer_moved) asked.all_set = along(start, length);
    // Comes after the drag and so replaces it when both happen in one frame. The sum may leave the
    // range, as 0.98 + 0.05 = 1.03 does; apply_compare clamps it.
    if (hovered && feel.wheel_steps != 0) asked.all_set = c.blend + feel.wheel_steps * by;
    const float x = start + static_cast<float>(std::clamp(c.blend, 0.0, 1.0)) * length;
    painter->AddRectFilled(at(band.left, band.top), at(band.right, band.bottom), col(kBand), 4.0f);
    text_at(painter, band.left + 14.0f, cy, Anchor::LeftCentre, fmt::format("All at once ({} not locked)", unlocked),
            strong(14.0f), palette::kLight);
    text_at(painter, start - 16.0f, cy, Anchor::RightCentre, "yours", words(13.0f), kYours);
    text_at(painter, end + 16.0f, cy, Anchor::LeftCentre, c.name, words(13.0f), kTheirs);
    painter->AddLine(at(start, cy), at(end, cy), col(kTrack), 3.0f);
    painter->AddRectFilled(at(start, cy - 3.0f), at(x, cy + 3.0f), col(kTheirs), 2.0f);
    painter->AddCircleFilled(at(x, cy), 8.0f, col(hovered || held ? palette::kWhite : kKnob));
    text_at(painter, band.right - 4.0f, cy, Anchor::RightCentre, percent(c.blend), mono(13.0f), palette::kLight);
    // Sensing moved the cursor into the band. It goes back to the band's corner, and the empty
    // item then takes the band's full height so that the next line starts below it.
    ImGui::SetCursorScreenPos(p);
    ImGui::Dummy(ImVec2(band.width(), band.height()));
    label("Tick a row's lock box to keep it where you set it by hand.", words(13.0f), palette::kGrey);
    space(2.0f);
  }

  // The rows area: headings, rows and the hidden-settings row, each at its
  // place, only those in view drawn.
  struct Line {
    // A line with no knob that is not the hidden row is a heading; the height sums and the drawing
    // loop both tell it by that test, so a new kind of line has to be added to both.
    std::string_view panel;   // a heading's
    std::string_view knob;    // a row's; empty with a heading or the hidden row
    bool hidden_row = false;  // the hidden settings
  };
  std::vector<Line> lines;
  // Enough for the worst case: a heading before every row, and the two lines of the hidden
  // settings.
  lines.reserve(c.differing.size() * 2 + 2);
  for (std::size_t i = 0; i < c.differing.size(); ++i) {
    // A heading goes in wherever the panel differs from that of the row before. It relies on the
    // rows of one panel standing together, or the panel's heading would appear twice.
    if (i == 0 || c.differing[i].first != c.differing[i - 1].first) lines.push_back({c.differing[i].first, {}, false});
    lines.push_back({{}, c.differing[i].second, false});
  }
  if (hidden_differ) {
    lines.push_back({"Not on the screen", {}, false});
    lines.push_back({{}, {}, true});
  }
  // Running sums: line i reaches from tops[i] to tops[i + 1], and the last entry is the whole
  // height. A heading and two rows give 0, 24, 50, 76.
  std::vector<float> tops(lines.size() + 1, 0.0f);
  for (std::size_t i = 0; i < lines.size(); ++i)
    tops[i + 1] = tops[i] + (lines[i].knob.empty() && !lines[i].hidden_row ? kHeadingHeight : kRowHeight);
  const float whole = tops.back();
  if (whole > 0.0f) {
    const float h = std::max(ImGui::GetIO().DisplaySize.y - 48.0f, 60.0f);
    // The list takes what the window leaves, between 72 and 480 points. A window 400 high gives h
    // = 352 and a list of at most 202; one 900 high reaches the cap of 480.
    const float most = std::min(std::max(h - 150.0f, 72.0f), 480.0f);
    const float height = std::min(whole, most);
    // The wheel over the rows' tracks moves a row, so the list must not
    // scroll under the pointer then (the toolkit scrolls the list before
    // the rows are drawn, with the flags the list had in the last frame).
    const ImVec2 corner = ImGui::GetCursorScreenPos(), mouse = ImGui::GetIO().MousePos;
    const float scrollbar = whole > height ? ImGui::GetStyle().ScrollbarSize : 0.0f;
    const float row_right = corner.x + ImGui::GetContentRegionAvail().x - scrollbar - 12.0f;
    // These bounds repeat the rows' own track area: 292 is 300 - 8 and 222 is 230 - 8. If the
    // track moves in the row code, they have to move with it, or the wheel would scroll and set a
    // value at once.
    const bool over_tracks = mouse.x >= corner.x + 292.0f && mouse.x <= row_right - 222.0f && mouse.y >= corner.y &&
                             mouse.y <= corner.y + height;
    ImGui::BeginChild("##rows", ImVec2(0.0f, height), false,
                      ImGuiWindowFlags_NoSavedSettings | (over_tracks ? ImGuiWindowFlags_NoScrollWithMouse : 0));
    ImDrawList* rows = ImGui::GetWindowDrawList();
    // Taken inside the child window, where the cursor already includes the scrolling, so origin.y
    // + tops[i] is the line's place on the screen.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const float scroll = ImGui::GetScrollY(), shown = ImGui::GetWindowHeight();
    const std::size_t first =
        static_cast<std::size_t>(std::upper_bound(tops.begin(), tops.end(), scroll) - tops.begin()) - 1;
    for (std::size_t i = std::min(first, lines.size()); i < lines.size() && tops[i] < scroll + shown; ++i) {
      const Line& line = lines[i];
      const float top = origin.y + tops[i];
      if (line.knob.empty() && !line.hidden_row) {
        const Rect r{origin.x, top, origin.x + width, top + kHeadingHeight};
        text_at(rows, r.left + 4.0f, r.cy() + 3.0f, Anchor::LeftCentre, line.panel, strong(13.0f), kGold);
        rows->AddLine(at(r.left + 4.0f, r.bottom - 1.0f), at(r.right - 8.0f, r.bottom - 1.0f), col(kTrack), 1.0f);
        continue;
      }
      if (line.hidden_row) {
        // Taken from the other when every hidden setting is theirs.
        bool theirs = true;
        // One setting that is not theirs is enough to light "Yours". The small tolerance keeps
        // rounding in the stored values from counting as a difference.
        for (const std::size_t row : hidden)
          theirs = theirs && std::fabs(app.params.values[row] - c.theirs.values[row]) <= 1e-9;
        // The label's box is 272 wide, or as wide as its words.
        const float x = origin.x + 14.0f;
        constexpr std::string_view kHidden = "Character seed, and the settings not on the panels";
        const float w = std::max(272.0f, gui::text_width(kHidden, words(13.5f)));
        text_at(rows, x, top + 13.0f, Anchor::LeftCentre, kHidden, words(13.5f), palette::kLight);
        // The words were painted straight into the draw list and took no layout space, so the
        // buttons are placed past them by hand.
        ImGui::SetCursorScreenPos(at(x + w + ImGui::GetStyle().ItemSpacing.x, top));
        // Only the side that is not lit can be asked for: 0 means yours and 1 theirs.
        if (gui::act("Yours", theirs ? palette::kSlate : kHeard) && theirs) asked.hidden_choice = 0;
        ImGui::SameLine();
        if (gui::act(c.name + "'s", theirs ? kHeard : palette::kSlate) && !theirs) asked.hidden_choice = 1;
        ImGui::SameLine();
        key_line("One or the other: a seed has no in-between.", 26.0f);
        continue;
      }
      const std::size_t row = row_index(line.knob);
      const std::string_view name = orvane_core::params::registry()[row].name;
      const bool is_locked = locked(line.knob);
      const double p = compare_position(c, app.params, line.knob);
      const Rect r{origin.x, top, origin.x + width - 12.0f, top + kRowHeight};
      const float start = r.left + 300.0f, end = r.right - 230.0f, length = end - start, cy = r.cy();
      // The ID comes from the slider's name, not from its place in the list, so a drag stays with
      // its slider even if rows above it come or go.
      ImGui::PushID(name.data(), name.data() + name.size());
      const Rect box{r.left + 4.0f, cy - 7.0f, r.left + 18.0f, cy + 7.0f};
      const Sensed lock = sense("lock", {box.left - 3.0f, box.top - 3.0f, box.right + 3.0f, box.bottom + 3.0f});
      if (lock.clicked) asked.lock_toggle = std::string(line.knob);
      if (lock.hovered) ImGui::SetTooltip("locked: the row above (All at once) leaves it where you set it");
      const Sensed track = sense("compare", {start - 8.0f, r.top + 4.0f, end + 8.0f, r.bottom - 4.0f});
      const bool over = track.hovered, held = track.held;
      ImGui::PopID();
      if (held && feel.pointer_moved) asked.row_set = {std::string(line.knob), along(start, length)};
      if (over && feel.wheel_steps != 0) asked.row_set = {std::string(line.knob), p + feel.wheel_steps * by};
      // Painted before the rest of the row, since later shapes cover earlier ones.
      if (over || held) rows->AddRectFilled(at(r.left, r.top), at(r.right, r.bottom), col(kRowLit), 3.0f);
      rows->AddRect(at(box.left, box.top), at(box.right, box.bottom),
                    col(lock.hovered ? palette::kWhite : palette::kGrey), 2.0f, 0, 1.0f);
      if (is_locked)
        rows->AddRectFilled(at(box.left + 3.0f, box.top + 3.0f), at(box.right - 3.0f, box.bottom - 3.0f), col(kGold),
                            1.0f);
      text_at(rows, r.left + 28.0f, cy, Anchor::LeftCentre, live::label(name), words(13.5f),
              is_locked ? kGold : palette::kLight);
      text_at(rows, start - 16.0f, cy, Anchor::RightCentre, value_text(c.mine, row), mono(12.5f), kYours);
      text_at(rows, end + 16.0f, cy, Anchor::LeftCentre, value_text(c.theirs, row), mono(12.5f), kTheirs);
      const float x = start + static_cast<float>(p) * length;
      rows->AddLine(at(start, cy), at(end, cy), col(kTrack), 2.0f);
      rows->AddRectFilled(at(start, cy - 2.0f), at(x, cy + 2.0f), col(kTheirs), 2.0f);
      rows->AddCircleFilled(at(start, cy), 4.0f, col(kYours));
      rows->AddCircleFilled(at(end, cy), 4.0f, col(kTheirs));
      rows->AddCircleFilled(at(x, cy), 6.0f, col(over || held ? palette::kWhite : kKnob));
      text_at(rows, r.right - 4.0f, cy, Anchor::RightCentre, value_text(app.params, row) + "  " + percent(p),
              mono(12.5f), p > 0.0 ? palette::kLight : palette::kGrey);
    }
    // The area's whole height, so that it scrolls over all of it.
    ImGui::SetCursorScreenPos(at(origin.x, origin.y + whole));
    // ImGui measures a scroll area by the items laid out in it, so an item of no height at the
    // very end also counts the lines that were skipped.
    ImGui::Dummy(ImVec2(1.0f, 0.0f));
    ImGui::EndChild();
  }

  space(8.0f);
  // Asked as Cancel, yet nothing is taken back: the changes are already in the live sound, and
  // closing just leaves them there.
  if (act_with_tip("Keep and close", palette::kGreen,
                   "The sliders stay as set here. Undo afterwards takes them all back."))
    asked.outcome = live::Action::Cancel;
  ImGui::SameLine();
  if (act_with_tip("Put all back", palette::kSlate, "Every slider back to yours, as when this was opened."))
    asked.put_back = true;
  ImGui::SameLine();
  if (gui::act("Save as new preset\u2026", palette::kSlate)) asked.save_new = true;
  ImGui::SameLine();
  if (gui::act("Compare with another\u2026", palette::kSlate)) asked.outcome = live::Action::CompareWith;
  ImGui::SameLine();
  key_line("Esc: keep and close", 26.0f);
  return asked;
}

// Carries out the frame's wishes in a fixed order: one row, all rows, a lock, the hidden settings,
// putting back, and closing or saving last. Each step looks at app.compare again, because a step
// before it may have ended the comparison. Putting back comes after the sets, so it wins over
// them.
void apply_compare(live::App& app, const CompareAsked& asked) {
  using namespace std::chrono_literals;
  if (asked.row_set && app.compare) app.compare_set(asked.row_set->first, asked.row_set->second);
  if (asked.all_set && app.compare) {
    // std::clamp lets NaN through, so that case is turned into 0 first.
    const double t = std::isnan(*asked.all_set) ? 0.0 : std::clamp(*asked.all_set, 0.0, 1.0);
    // The place of the common row is stored, since rows standing at different places give no
    // single position to work it out from.
    app.compare->blend = t;
    // The rows are copied: a set may not change them, but the list must
    // not be walked while the App is changed under it.
    const auto rows = app.compare->differing;
    const auto locked = app.compare->locked;
    for (const auto& row : rows)
      if (std::find(locked.begin(), locked.end(), row.second) == locked.end() && app.compare)
        app.compare_set(row.second, t);
  }
  if (asked.lock_toggle && app.compare) {
    auto& locked = app.compare->locked;
    if (const auto at = std::find(locked.begin(), locked.end(), *asked.lock_toggle); at != locked.end())
      locked.erase(at);
    else
      locked.push_back(*asked.lock_toggle);
  }
  if (asked.hidden_choice < 2 && app.compare) {
    const Params copy = asked.hidden_choice == 0 ? app.compare->mine : app.compare->theirs;
    // The undo step is pushed before the first change, while the sound is still the old one.
    // `taken` then keeps later changes in this comparison from pushing another.
    if (!app.compare->taken) {
      app.push_undo();
      app.compare->taken = true;
    }
    for (const std::size_t row : hidden_rows(*app.compare))
      (void)app.params.set(orvane_core::params::registry()[row].name, copy.values[row]);
    // Each press moves the rebuild to 100 ms from now, so several quick presses lead to one
    // rebuild after the last of them. Putting all back sets the time to now instead.
    app.rebuild_at = app.platform.clock->now() + 100ms;
  }
  if (asked.put_back && app.compare) {
    // Nothing is pushed or rebuilt when the sound is already yours, so no undo step arises that
    // would change nothing.
    if (!(app.params == app.compare->mine)) {
      if (!app.compare->taken) {
        app.push_undo();
        app.compare->taken = true;
      }
      app.params = app.compare->mine;
      app.rebuild_at = app.platform.clock->now();
    }
    app.compare->blend = 0.0;
  }
  if (asked.save_new && app.compare) {
    // The comparison is ended before the save dialog is asked for. An outcome from the same frame
    // is then passed over if app.compare is gone.
    app.end_compare();
    app.run_action(live::Action::SavePreset);
  }
  if (asked.outcome && app.compare) app.run_action(*asked.outcome);
}

}  // namespace orvane::window
