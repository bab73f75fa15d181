#pragma once
// The pieces the dialogs' bodies lay out with: text at the
// layout's cursor in a face, wrapped or on one line, taking its space; a
// gap of so many points; and a link.
#include <algorithm>
#include <cfloat>
#include <string_view>

#include <imgui.h>

#include "window/kit.hpp"

namespace orvane::window::body {

// The link colour: the toolkit's own for links (ImGui 1.86 has none yet;
// later versions take this blue).
inline constexpr Colour kLink = rgba(66, 150, 250);

// Text drawn at the layout's cursor, wrapped to `wrap` points (0: one
// line), taking its space.
inline void label(std::string_view text, Face face, Colour colour, float wrap = 0.0f) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const char* b = text.data();
  const char* e = b + text.size();
  const ImVec2 size = face.font->CalcTextSizeA(face.size, FLT_MAX, wrap, b, e);
  ImGui::GetWindowDrawList()->AddText(face.font, face.size, origin, ImGui::GetColorU32(colour), b, e, wrap);
  ImGui::Dummy(ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
}

// So many points down from the last item, the layout's own spacing
// included.
inline void space(float points) {
  ImGui::Dummy(ImVec2(1.0f, std::max(points - ImGui::GetStyle().ItemSpacing.y, 0.0f)));
}

// A web address drawn as a link: underlined, with a pointing hand, while
// the pointer is over it. Pressed.
bool link(std::string_view address, Face face);

}  // namespace orvane::window::body
