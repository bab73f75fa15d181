// A sound panel: a framed box with its title and one slider row a
// parameter, as many as fit. "Reverb & output" adds the room type chooser
// and the Auto level switch below its sliders; "EQ" is drawn as the graphic
// equaliser (eq_graph.cpp).
#include <imgui.h>

#include <algorithm>

#include "window/gui.hpp"

namespace orvane::window {

namespace {

ImVec2 at(float x, float y) { return {x, y}; }

constexpr float kRow = 18.0f;

Rect row_rect(const Rect& r, std::size_t i) {
  const float top = r.top + 24.0f + kRow * static_cast<float>(i);
  return {r.left + 6.0f, top, r.right - 6.0f, top + kRow};
}

}  // namespace

void Gui::panel(const Rect& r, std::string_view title, std::optional<Colour> tint,
                std::span<const std::string_view> names) {
  gui::frame(r, title, tint ? &*tint : nullptr);
  if (title == "EQ") {
    if (!names.empty()) eq_graph(r, names);
    return;
  }
  // Rows that do not fit are left out; the Reverb & output extras are not.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Rect row = row_rect(r, i);
    if (row.bottom > r.bottom) break;
    knob(row, names[i], 118.0f);
  }
  if (title == "Reverb & output") reverb_rows(r, names.size());
}

void Gui::reverb_rows(const Rect& r, std::size_t n) {
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const Face face = words(12.5f);

  const float y0 = row_rect(r, n).top;
  text_at(painter, r.left + 10.0f, y0 + 12.0f, Anchor::LeftCentre, "Type", face, palette::kGrey);
  const Rect chooser{r.left + 130.0f, y0 + 3.0f, r.left + 130.0f + std::min(r.width() - 142.0f, 150.0f), y0 + 23.0f};
  const auto type = app.reverb_type();
  const bool choose = gui::chooser("reverb type", chooser, type ? std::string_view(*type) : "custom", palette::kLight);

  const float y1 = y0 + kRow;
  text_at(painter, r.left + 10.0f, y1 + 12.0f, Anchor::LeftCentre, "Auto level", face, palette::kGrey);
  const Rect sw{r.left + 130.0f, y1 + 3.0f, r.left + 186.0f, y1 + 23.0f};
  ImGui::PushID("auto level");
  ImGui::SetCursorScreenPos(at(sw.left, sw.top));
  const bool flip = ImGui::InvisibleButton("##switch", ImVec2(sw.width(), sw.height()));
  const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
  ImGui::PopID();
  const Colour fill = held ? palette::kSlatePressed : hovered ? palette::kSlateHovered : palette::kSlate;
  painter->AddRectFilled(at(sw.left, sw.top), at(sw.right, sw.bottom), ImGui::GetColorU32(fill), 4.0f);
  const bool on = app.auto_level.enabled;
  text_at(painter, sw.cx(), sw.cy() - 1.0f, Anchor::Centre, on ? "On" : "Off", words(13.0f),
          on ? palette::kLight : palette::kGrey);
  if (hovered)
    playing::tooltip(
        "On: when you let go of a slider, the Gain moves so the voice stays at its level. Gain, the room and "
        "Velocity loudness stay real volume controls.");

  // Turning it over forgets the measurements and pending results, keeps
  // the choice in the settings file and says so on the status line.
  if (flip) app.set_auto_level(!on);
  if (choose) app.run_action(live::Action::ReverbType);
}

}  // namespace orvane::window
