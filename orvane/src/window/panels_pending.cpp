// Stand-ins for the slider rows, the sound panels and the velocity curve
// box until their own files come: each draws its frame, title and labels
// where the real one does, and takes no input.
#include <imgui.h>

#include "live/label.hpp"
#include "window/gui.hpp"

namespace orvane::window {

void Gui::knob(const Rect& row, std::string_view name, float label_width) {
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const std::string label = live::label(name);
  painter->PushClipRect(ImVec2(row.left, row.top), ImVec2(row.left + label_width, row.bottom), true);
  text_at(painter, row.left + 4.0f, row.cy(), Anchor::LeftCentre, label, words(12.5f), palette::kLight);
  painter->PopClipRect();
}

void Gui::panel(const Rect& r, std::string_view title, std::optional<Colour> tint,
                std::span<const std::string_view> sliders) {
  gui::frame(r, title, tint ? &*tint : nullptr);
  for (std::size_t i = 0; i < sliders.size(); ++i) {
    const float top = r.top + 24.0f + 18.0f * static_cast<float>(i);
    if (top + 18.0f > r.bottom) break;
    knob({r.left + 6.0f, top, r.right - 6.0f, top + 18.0f}, sliders[i], 118.0f);
  }
}

void Gui::velocity_curve(const Rect& r) { gui::frame(r, "Velocity Curve"); }

// The switch's own file draws it; F2 steps the view meanwhile.
void Gui::sliders_switch(const Rect&) {}

}  // namespace orvane::window
