/*
 * Lays out the About box anew on each frame and returns the press made in that frame, if there was
 * one. about_info draws the heading, then the row of buttons, then either the credits or the
 * closing hint, as the box's state says. It changes nothing in that state, so a press shows only
 * once the caller has acted on it. Addresses in both bodies go through body::link, which is
 * defined at the end.
 */
#include "window/about.hpp"

#include <imgui_internal.h>

#include <algorithm>

#include "embed/cmudict_licence.hpp"
#include "window/body_text.hpp"
#include "window/guide.hpp"
#include "window/popup.hpp"

namespace orvane::window {

namespace {

// Sets the credits frame's width and also where the Close button ends.
constexpr float kWidth = 600.0f;
constexpr Colour kShown = rgba(70, 84, 112), kCreditsFill = rgba(16, 18, 22);
constexpr std::string_view kMitLicense = "https://opensource.org/licenses/MIT";

// The dictionary's licence without the file's last line break.
std::string_view dictionary_licence() {
  // Only the view is narrowed; the embedded text is neither copied nor changed. The empty check
  // must come before back().
  std::string_view text = orvane_embedded::cmudict_licence();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

float credits_most(float screen_height) {
  // With a frame height of 400 the list gets 180; 600 would give 380 and is held to 220; 250 would
  // give 30 and is raised to 80.
  return std::clamp(PopUp::most_height(screen_height) - 220.0f, 80.0f, 220.0f);
}

std::vector<Credit> credits(bool hosted) {
  // A Credit holds views, not strings, so each text here must outlive the vector: a string built
  // in this function would leave its entry dangling. The order matters too: "The last of them"
  // needs ProggyClean to stay the last font, and the dictionary's line ends in a colon that the
  // licence follows.
  std::vector<Credit> out = {
      {"The voices are modelled, not recorded: Cantiva plays no samples. Each voice is a modelled source, the vocal "
       "folds and breath, shaped by the vocal tract's formants.",
       {}},
      {"The piano this program keeps beside them is modeled too; its voicing was measured from these:", {}},
      {"The grand piano of MuseScore General (MuseScore_General_Full.sf2): the \u201cSplendid Grand\u201d samples, "
       "public domain recordings of a Steinway model D, edited by S. Christian Collins; the soundfont is under the "
       "MIT License.",
       kMitLicense},
      {"The acoustic grand of FluidR3_GM (FluidR3_GM.sf2), by Frank Wen and contributors, under the MIT License.",
       kMitLicense},
      {"Fonts carried in Cantiva:", {}},
      {"Hack, \u00a9 Source Foundry Authors: MIT License; based on Bitstream Vera Sans Mono (Bitstream Vera License) "
       "and on DejaVu (public domain).",
       {}},
      {"Manrope, \u00a9 Mikhail Sharanda and the Manrope Project Authors (https://github.com/sharanda/manrope): SIL "
       "Open Font License 1.1.",
       {}},
      {"ProggyClean, \u00a9 Tristan Grimmer: MIT License.", {}},
      {"The last of them, ProggyClean, comes with Dear ImGui, the GUI toolkit the window is drawn with.", {}},
      {"The CMU Pronouncing Dictionary, \u00a9 1993\u20132015 Carnegie Mellon University, under a BSD-style licence:",
       {}},
      {dictionary_licence(), {}},
  };
  if (hosted) out.push_back({"VST\u00ae is a registered trademark of Steinberg Media Technologies GmbH.", {}});
  return out;
}

// Two nested children: the outer one gives the fill, the rounded corners and the padding and never
// scrolls; the inner one does the scrolling. Each push and BeginChild must be matched before
// returning, whether or not a link was pressed.
std::optional<AboutPress> credits_list(float height, bool hosted) {
  std::optional<AboutPress> pressed;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImGui::ColorConvertU32ToFloat4(kCreditsFill));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 4.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f, 8.0f));
  // The extra 16 is the padding of 8 above and below, so a list of 220 points sits in a frame of
  // 236.
  ImGui::BeginChild("##credits_frame", ImVec2(kWidth, height + 16.0f), false,
                    ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar |
                        ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings);
  // Takes back the padding only, the last one pushed; the rounding and border size go with the pop
  // of two at the end.
  ImGui::PopStyleVar();
  // Fully transparent, so that the outer frame's fill and corners show through.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, 0u);
  ImGui::BeginChild("##credits", ImVec2(0.0f, height), false, ImGuiWindowFlags_NoSavedSettings);
  const Face face = words(12.5f);
  // Sets a scrollbar's width aside. The floor of 1 matters because a wrap of 0 tells label to keep
  // the text on one line.
  const float wrap = std::max(ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ScrollbarSize, 1.0f);
  std::size_t i = 0;
  for (const Credit& c : credits(hosted)) {
    body::label(c.text, face, palette::kGrey, wrap);
    if (!c.address.empty()) {
      // Two credits carry the same licence address, and link makes its ID from the address alone;
      // the credit's index keeps the two apart.
      ImGui::PushID(static_cast<int>(i));
      if (body::link(c.address, face)) pressed = AboutPress{AboutPress::Link, std::string(c.address)};
      ImGui::PopID();
    }
    body::space(3.0f);
    ++i;
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::EndChild();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
  return pressed;
}

std::optional<AboutPress> about_info(const live::About& box, bool hosted) {
  std::optional<AboutPress> pressed;
  // The icon's top, kept because the name is placed by it after the cursor has moved on.
  const ImVec2 top = ImGui::GetCursorScreenPos();
  // The icon is a texture of the renderer; a frame without one (the
  // headless tests) keeps its place empty.
  if (ImGui::GetIO().BackendRendererUserData != nullptr)
    ImGui::Image(gui::icon(), ImVec2(64.0f, 64.0f));
  else
    ImGui::Dummy(ImVec2(64.0f, 64.0f));
  // The name beside it, centred on the icon's height.
  ImGui::SameLine(0.0f, 14.0f);
  const Face name = strong(28.0f);
  const ImVec2 size = name.font->CalcTextSizeA(name.size, FLT_MAX, 0.0f, "Cantiva");
  const ImVec2 beside = ImGui::GetCursorScreenPos();
  // Text put on the draw list takes no space in the layout, so the Dummy below claims it. A name
  // 28 points high starts (64 - 28) / 2 = 18 points below the icon's top.
  ImGui::GetWindowDrawList()->AddText(name.font, name.size, ImVec2(beside.x, top.y + (64.0f - size.y) * 0.5f),
                                      ImGui::GetColorU32(palette::kLight), "Cantiva");
  ImGui::Dummy(ImVec2(size.x, 64.0f));
  body::space(10.0f);
  const Face line = words(14.0f);
  body::label("Version 1.0.0", line, palette::kLight);
  body::label("\u00a9 2026 Tarvo Works", line, palette::kLight);
  if (body::link(kMakerSite, line)) pressed = AboutPress{AboutPress::Link, std::string(kMakerSite)};
  body::space(10.0f);

  const float left = ImGui::GetCursorPosX();
  if (gui::act("Copy details", palette::kSlate)) pressed = AboutPress{AboutPress::CopyDetails, {}};
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("The version, this build, the system and how it is playing, as text for a fault report.");
  ImGui::SameLine();
  if (gui::act("Credits", box.credits ? kShown : palette::kSlate)) pressed = AboutPress{AboutPress::Credits, {}};
  if (box.copied) {
    // Centred on the buttons' row, which keeps its line.
    ImGui::SameLine();
    const Face said = words(13.0f);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float wide = gui::width("Copied", said);
    // For 13-point text in the 26-point row this starts 6.5 - 1 = 5.5 points down.
    ImGui::GetWindowDrawList()->AddText(said.font, said.size, ImVec2(at.x, at.y + (26.0f - said.size) * 0.5f - 1.0f),
                                        ImGui::GetColorU32(palette::kTick), "Copied");
    ImGui::Dummy(ImVec2(wide, 26.0f));
  }
  ImGui::SameLine();
  const float close = gui::width("Close", words(13.0f)) + 26.0f;
  // Counted back from the box's right edge: a Close 60 points wide starts 540 points in. The max
  // keeps it from moving back over the items already on the row.
  ImGui::SetCursorPosX(std::max(left + kWidth - close, ImGui::GetCursorPosX()));
  if (gui::act("Close", palette::kSlate)) pressed = AboutPress{AboutPress::Close, {}};
  body::space(8.0f);

  if (box.credits) {
    // Assigned only when a link was pressed; otherwise an idle list would wipe out a button's
    // press from above.
    if (auto link = credits_list(credits_most(ImGui::GetIO().DisplaySize.y), hosted)) pressed = std::move(link);
  } else {
    gui::hint("Esc: close");
  }
  return pressed;
}

bool body::link(std::string_view address, Face face) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // A view need not end in a null, so the end pointer goes along to each ImGui call.
  const char* b = address.data();
  const char* e = b + address.size();
  const ImVec2 size = face.font->CalcTextSizeA(face.size, FLT_MAX, 0.0f, b, e);
  // The button's own label is the same for every link, so the address is hashed into its ID. The
  // same address twice in one ID scope would clash unless the caller pushes an ID of its own.
  const ImGuiID id = ImGui::GetID(b, e);
  ImGui::PushID(static_cast<int>(id));
  // ImGui asserts on an invisible button with a zero side, which an empty address would give.
  const bool pressed = ImGui::InvisibleButton("##link", ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
  ImGui::PopID();
  // Asks about the last item, so no other item may come between the button and this call.
  const bool over = ImGui::IsItemHovered();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const ImU32 colour = ImGui::GetColorU32(body::kLink);
  painter->AddText(face.font, face.size, origin, colour, b, e);
  if (over) {
    const float y = origin.y + size.y - 1.0f;
    painter->AddLine(ImVec2(origin.x, y), ImVec2(origin.x + size.x, y), colour, 1.0f);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  return pressed;
}

}  // namespace orvane::window
