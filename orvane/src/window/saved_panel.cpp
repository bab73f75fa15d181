/*
 * Draws the saved-file panel from top to bottom in one call each frame and returns the code of the
 * button pressed in it. The state kept between frames is the caller's PathCopy: a click or Ctrl+C
 * writes the clipboard's result and the time there, and copy_line turns both into the line drawn
 * just after. While that line is due to change, the panel asks the frame for another one soon.
 */
#include "window/saved_panel.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>

#include <fmt/format.h>

#include "files/folders.hpp"
#include "live/label.hpp"
#include "platform/desktop.hpp"
#include "window/body_text.hpp"
#include "window/kit.hpp"

namespace orvane::window::hand {

namespace {

constexpr Colour kPathFill = rgba(16, 18, 22), kSecond = rgba(70, 84, 112);
constexpr float kPathWrap = 544.0f;
constexpr auto kCopiedFor = std::chrono::seconds(2);

using body::space;

// Alt is ruled out because AltGr arrives as Ctrl+Alt on some keyboard layouts. Key repeat is off,
// so holding the keys copies once.
bool copy_keys() {
  const ImGuiIO& io = ImGui::GetIO();
  const int c = ImGui::GetKeyIndex(ImGuiKey_C);
  return io.KeyCtrl && !io.KeyAlt && c >= 0 && ImGui::IsKeyPressed(c, false);
}

}  // namespace

std::string copy_line(const video::hand::PathCopy& copy, std::chrono::steady_clock::time_point now,
                      std::optional<std::chrono::milliseconds>* again) {
  // A failed copy keeps its message until the next copy; only the report of a success times out.
  if (copy.result && !*copy.result)
    return fmt::format("The path couldn't be copied: {}.", live::without_full_stops(copy.result->error()));
  // A clock that went back cannot tell the time since: still copied.
  if (copy.result && (now < copy.when || now - copy.when < kCopiedFor)) {
    // Asks for a new frame within 200 ms, so that the text changes soon after the two seconds end
    // even with no input.
    if (again != nullptr) *again = std::chrono::milliseconds(200);
    return "Copied.";
  }
  return "A click on the path, or Ctrl+C, copies it.";
}

std::uint8_t saved_ui(std::string_view title, const std::filesystem::path& path, const std::optional<std::string>& note,
                      video::hand::PathCopy& copy, std::string_view first, BodyFrame& frame) {
  body::label(title, words(15.0f), palette::kLight);
  space(6.0f);
  if (note) {
    body::label(*note, words(13.0f), palette::kGrey, kPathWrap + 16.0f);
    space(4.0f);
  }

  // The path box: the wrapped path inside margins of 8 and 5 points, the
  // whole box one button.
  const std::string shown = files::display_text(path);
  const Face face = words(13.5f);
  // Measured with the same face and wrap width as the text drawn below, so the box is as tall as
  // the wrapped path.
  const ImVec2 text =
      face.font->CalcTextSizeA(face.size, FLT_MAX, kPathWrap, shown.data(), shown.data() + shown.size());
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 size(kPathWrap + 16.0f, text.y + 10.0f);
  const bool clicked = ImGui::InvisibleButton("##saved path", size);
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  ImDrawList* painter = ImGui::GetWindowDrawList();
  painter->AddRectFilled(origin, ImVec2(origin.x + size.x, origin.y + size.y), ImGui::GetColorU32(kPathFill), 4.0f);
  painter->AddText(face.font, face.size, ImVec2(origin.x + 8.0f, origin.y + 5.0f), ImGui::GetColorU32(palette::kLight),
                   shown.data(), shown.data() + shown.size(), kPathWrap);
  // Runs before the line below is built, so the copy is reported in the same frame.
  if (clicked || copy_keys()) {
    copy.result = platform::desktop::copy(shown);
    copy.when = frame.now;
  }

  space(2.0f);
  std::optional<std::chrono::milliseconds> again;
  body::label(copy_line(copy, frame.now, &again), words(12.5f), palette::kGrey);
  if (again) frame.again_within(*again);

  space(8.0f);
  std::uint8_t code = kNothing;
  if (gui::act(first, palette::kGreen)) code = kFirstButton;
  ImGui::SameLine();
  if (gui::act("Show in folder", kSecond)) code = kShowInFolder;
  ImGui::SameLine();
  if (gui::act("Close", palette::kSlate)) code = kClose;
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  gui::hint("Esc: close");
  return code;
}

}  // namespace orvane::window::hand
