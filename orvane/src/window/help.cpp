/*
 * Draws the help dialog's contents, with the key table in a scrolling area between two sets of
 * buttons, and returns the button pressed, leaving the caller to act on it. The table's height is
 * measured while drawing and kept in the toolkit's window storage, so each frame sizes the area
 * from an earlier one.
 */
#include "window/help.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "window/body_text.hpp"
#include "window/popup.hpp"

namespace orvane::window {

namespace {

constexpr float kWidth = 980.0f;
constexpr Colour kGuideFill = rgba(70, 84, 112), kKeyText = rgba(235, 200, 50);
// Cells: at least this wide, wrapped at the most; the cell padding gives
// 18 points between columns and 6 between rows.
constexpr float kLeast = 96.0f, kMost = 520.0f;

}  // namespace

// The 110 points are taken off before clamping: a pop-up limit of 600 gives 490, while 150 gives
// 40, raised to 80.
float help_rows_most(float screen_height) {
  return std::clamp(PopUp::most_height(screen_height) - 110.0f, 80.0f, 790.0f);
}

HelpPress help_body(std::span<const live::App::HelpRow> rows) {
  HelpPress pressed = HelpPress::None;
  const Face words13_5 = words(13.5f);
  body::label(
      "Cantiva sings: voices and choirs, modeled, not recorded. Choose a preset, or shape the sound with the "
      "sliders.",
      words13_5, palette::kLight, kWidth);
  body::label(
      "Play it from a MIDI keyboard (MIDI in at the top), from Melvarre, or from a MIDI file. Press User guide "
      "for the whole guide, in your browser.",
      words13_5, palette::kLight, kWidth);
  body::space(6.0f);
  if (gui::act("User guide", kGuideFill)) pressed = HelpPress::Guide;
  ImGui::SameLine();
  if (gui::act("About", palette::kSlate)) pressed = HelpPress::About;
  body::space(4.0f);

  // The scroll area is as tall as its rows were last frame, at most the
  // screen allows.
  const ImGuiID content_id = ImGui::GetID("##help_rows_content");
  // The default of -1 marks a first frame with nothing measured, which takes the full allowed
  // height.
  const float last = ImGui::GetStateStorage()->GetFloat(content_id, -1.0f);
  const float most = help_rows_most(ImGui::GetIO().DisplaySize.y);
  // With a limit of 490, a stored 300 gives 300 and a stored 900 gives 490 with scrolling. The
  // floor of 1 matters because BeginChild reads a height of 0 as "fill the remaining space".
  const float height = last < 0.0f ? most : std::min(std::max(last, 1.0f), most);
  ImGui::BeginChild("##help_rows", ImVec2(kWidth, height), false, ImGuiWindowFlags_NoSavedSettings);
  const Face key_face = mono(13.0f), cell_face = words(13.0f), head_face = strong(12.5f);
  float keys_wide = gui::width("Key", head_face), what_wide = gui::width("What it does", head_face);
  for (const auto& row : rows) {
    keys_wide = std::max(keys_wide, gui::width(row.keys, key_face));
    what_wide = std::max(what_wide, gui::width(row.what, cell_face));
  }
  // The toolkit lays columns out on whole points: a key as wide as its
  // column must not wrap.
  keys_wide = std::ceil(keys_wide) + 1.0f;
  what_wide = std::ceil(what_wide) + 1.0f;
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(9.0f, 3.0f));
  constexpr ImGuiTableFlags kTable = ImGuiTableFlags_RowBg | ImGuiTableFlags_NoSavedSettings;
  if (ImGui::BeginTable("##keys", 3, kTable)) {
    // A 40.3-point key becomes 42 above and is widened here to 96; text beyond 520 wraps.
    ImGui::TableSetupColumn("Key", ImGuiTableColumnFlags_WidthFixed, std::clamp(keys_wide, kLeast, kMost));
    ImGui::TableSetupColumn("What it does", ImGuiTableColumnFlags_WidthFixed, std::clamp(what_wide, kLeast, kMost));
    ImGui::TableSetupColumn("On the screen", ImGuiTableColumnFlags_WidthStretch);
    // The lower bound of 1 keeps the wrap width positive when a column has no room left.
    const auto cell = [](std::string_view text, Face face, Colour colour) {
      body::label(text, face, colour, std::clamp(ImGui::GetContentRegionAvail().x, 1.0f, kMost));
    };
    ImGui::TableNextRow();
    for (const char* head : {"Key", "What it does", "On the screen"}) {
      ImGui::TableNextColumn();
      cell(head, head_face, palette::kGrey);
    }
    for (const auto& row : rows) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      // The column is advanced even for an empty cell, so the texts after it stay under their own
      // headings.
      if (!row.keys.empty()) cell(row.keys, key_face, kKeyText);
      ImGui::TableNextColumn();
      cell(row.what, cell_face, palette::kLight);
      ImGui::TableNextColumn();
      if (!row.place.empty()) cell(row.place, cell_face, palette::kGrey);
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  // The cursor already includes the spacing after the last item, so that is taken off. It must be
  // read before EndChild, while the child is still the current window.
  const float content = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
  ImGui::EndChild();
  // Storage belongs to the current window, so the write comes after EndChild to reach the same
  // storage the height was read from.
  ImGui::GetStateStorage()->SetFloat(content_id, content);

  body::space(8.0f);
  if (gui::act("Close", palette::kSlate)) pressed = HelpPress::Close;
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  gui::hint("Enter or Esc: close \u00b7 A: About");
  return pressed;
}

}  // namespace orvane::window
