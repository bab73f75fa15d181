/*
 * Paints the window's controls and reports the pointer's dealings with them. A painted control
 * usually lays an invisible toolkit item over its rectangle, asks the toolkit about that item's
 * hover and press state, then draws shapes and text on the window's draw list in the matching
 * colours. The order matters, because the hover and press queries answer for the item submitted
 * last. Ids are pushed around the item so that many controls can share one inner item name. The
 * controls keep no values: the caller gets a click or a new value back and stores it. The icon's
 * texture is the one thing held between frames.
 */
#include "window/kit.hpp"

#include <imgui_impl_opengl3_loader.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <string>

#include "window/icon.hpp"

namespace orvane::window {

// `by` must not be negative, since only the upper end is held. Raising kSlate (50, 60, 80) by 22
// gives (72, 82, 102), which is kSlateHovered, and by 44 gives kSlatePressed; keep those constants
// in step with the numbers used here. A channel at 250 raised by 22 stops at 255.
Colour raised(Colour c, int by) {
  if (by == 0) return c;
  auto channel = [&](int shift) {
    return static_cast<ImU32>(std::min(255, static_cast<int>((c >> shift) & 0xFF) + by));
  };
  return channel(IM_COL32_R_SHIFT) << IM_COL32_R_SHIFT | channel(IM_COL32_G_SHIFT) << IM_COL32_G_SHIFT |
         channel(IM_COL32_B_SHIFT) << IM_COL32_B_SHIFT | 0xFFu << IM_COL32_A_SHIFT;
}

// A channel of 214 at 0.7 is 149.8, plus a half 150.3, so 150. The clamp matters for factors above
// 1: a value over 255 would spill into the bits of the next channel. Alpha shrinks too, so a
// colour scaled down also turns more transparent.
Colour scaled(Colour c, float factor) {
  Colour out = 0;
  for (const int shift : {IM_COL32_R_SHIFT, IM_COL32_G_SHIFT, IM_COL32_B_SHIFT, IM_COL32_A_SHIFT}) {
    const float v = static_cast<float>((c >> shift) & 0xFF) * factor + 0.5f;
    out |= static_cast<ImU32>(std::clamp(static_cast<int>(v), 0, 255)) << shift;
  }
  return out;
}

// Measures the text on unwrapped lines, then moves its top left corner by the anchor. For a text
// 40 wide and 12 high at (100, 50), Centre starts at (80, 44), RightCentre at (60, 44) and
// CentreBottom at (80, 38). The end pointer is passed along because a string_view need not end in
// a zero byte.
void text_at(ImDrawList* painter, float x, float y, Anchor anchor, std::string_view text, Face face, Colour colour) {
  const ImVec2 size = face.font->CalcTextSizeA(face.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  float left = x, top = y - size.y * 0.5f;
  switch (anchor) {
    case Anchor::LeftCentre:
      break;
    case Anchor::Centre:
      left = x - size.x * 0.5f;
      break;
    case Anchor::RightCentre:
      left = x - size.x;
      break;
    case Anchor::CentreBottom:
      left = x - size.x * 0.5f;
      top = y - size.y;
      break;
  }
  painter->AddText(face.font, face.size, ImVec2(left, top), ImGui::GetColorU32(colour), text.data(),
                   text.data() + text.size());
}

}  // namespace orvane::window

namespace gui {

namespace {

using namespace orvane::window;

// An index adds a second level to the id stack, so the same text with indices 0 and 1 names two
// controls. The default index of -1 pushes the text alone.
void push(Id id) {
  ImGui::PushID(id.text.data(), id.text.data() + id.text.size());
  if (id.index >= 0) ImGui::PushID(static_cast<int>(id.index));
}
// Must get the same id as the matching push, as the index decides whether one or two levels come
// off.
void pop(Id id) {
  if (id.index >= 0) ImGui::PopID();
  ImGui::PopID();
}

// An invisible region of the toolkit over the rectangle (at least a point
// each way, which the toolkit asks).
bool region(const Rect& r) {
  // The item name is the same for each caller, so the caller has to push its own id first or two
  // regions would clash. The item submitted here is the one that later hover and active queries
  // answer for.
  ImGui::SetCursorScreenPos(ImVec2(r.left, r.top));
  return ImGui::InvisibleButton("##region", ImVec2(std::max(r.width(), 1.0f), std::max(r.height(), 1.0f)));
}

ImVec2 at(float x, float y) { return {x, y}; }

// The press colours: raised by 22 while hovered, 44 while held down on.
Colour pressed_fill(Colour fill) {
  // Reads the state of the last item, so call it after region and before another item is
  // submitted. A button held down while the pointer has slid off it falls back to the plain fill,
  // which shows that letting go there will not click.
  const bool hovered = ImGui::IsItemHovered();
  if (ImGui::IsItemActive() && hovered) return raised(fill, 44);
  if (hovered) return raised(fill, 22);
  return fill;
}

// The region comes before the painting because the fill depends on its state. The label sits a
// point above the centre. The caller holds the id pushed.
bool painted_button(const Rect& r, std::string_view label, Colour fill, Colour text) {
  const bool clicked = region(r);
  ImDrawList* painter = ImGui::GetWindowDrawList();
  painter->AddRectFilled(at(r.left, r.top), at(r.right, r.bottom), ImGui::GetColorU32(pressed_fill(fill)), 4.0f);
  text_at(painter, r.cx(), r.cy() - 1.0f, Anchor::Centre, label, words(13.0f), text);
  return clicked;
}

}  // namespace

bool button(Id id, const Rect& r, std::string_view label, Colour fill, Colour text) {
  push(id);
  const bool clicked = painted_button(r, label, fill, text);
  pop(id);
  return clicked;
}

bool tip_button(std::string_view id, const Rect& r, std::string_view label, Colour fill, Colour text,
                std::string_view tip) {
  // Painting on the draw list submits no item, so the hover test below still means this button's
  // region. The "%.*s" format bounds the tip by its length and keeps percent signs in it literal.
  push(id);
  const bool clicked = painted_button(r, label, fill, text);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", static_cast<int>(tip.size()), tip.data());
  pop(id);
  return clicked;
}

// The text gets the rectangle less 8 points at the left and 18 at the right, where the arrow sits;
// that is the 26 in the test for the hover text. A box 126 wide has room for 100, so a text 101
// wide is cut off and shows whole in the tooltip.
bool chooser(Id id, const Rect& r, std::string_view text, Colour text_colour) {
  push(id);
  const bool clicked = region(r);
  const bool hovered = ImGui::IsItemHovered();
  const Colour fill = ImGui::IsItemActive() && hovered ? palette::kSlatePressed
                      : hovered                        ? palette::kSlateHovered
                                                       : palette::kSlate;
  ImDrawList* painter = ImGui::GetWindowDrawList();
  painter->AddRectFilled(at(r.left, r.top), at(r.right, r.bottom), ImGui::GetColorU32(fill), 4.0f);
  words_in({r.left + 8.0f, r.top - 1.0f, r.right - 18.0f, r.bottom - 1.0f}, text, words(13.0f), text_colour);
  const float x = r.right - 11.0f, cy = r.cy();
  painter->AddTriangleFilled(at(x - 4.0f, cy - 2.0f), at(x + 4.0f, cy - 2.0f), at(x, cy + 3.0f),
                             ImGui::GetColorU32(palette::kGrey));
  // A thousandth of a point is the rounding of the rectangle's own edges.
  if (hovered && text_width(text, words(13.0f)) > r.width() - 26.0f + 1e-3f)
    ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
  pop(id);
  return clicked;
}

// The knob is painted from the value passed in, so a change shows once the caller has stored it
// and calls again. While the track is held the result is (true, value) on each frame with a valid
// pointer, even if the value stays the same.
std::pair<bool, double> small_slider(std::string_view id, const Rect& r, std::string_view label, double value,
                                     double minimum, double maximum, std::string_view value_text, bool enabled) {
  const float x0 = r.left + 58.0f, x1 = r.right - 34.0f, cy = r.cy();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  bool hovered = false, dragged = false, clicked = false;
  if (enabled) {
    // The sensing region, clipped to the area's clip.
    const ImVec2 clip_min = painter->GetClipRectMin(), clip_max = painter->GetClipRectMax();
    // Reaches 6 points past both ends of the track, so the knob can still be grabbed at the
    // extremes. A slider scrolled wholly out of the clip gets no region.
    const Rect sense{std::max(r.left + 52.0f, clip_min.x), std::max(r.top, clip_min.y),
                     std::min(r.right - 28.0f, clip_max.x), std::min(r.bottom, clip_max.y)};
    if (sense.width() > 0.0f && sense.height() > 0.0f) {
      push(id);
      clicked = region(sense);
      hovered = ImGui::IsItemHovered();
      dragged = ImGui::IsItemActive();
      pop(id);
    }
  }
  const Colour text = enabled ? palette::kLight : palette::kGrey;
  text_at(painter, r.left, cy, Anchor::LeftCentre, label, words(12.5f), text);
  painter->AddLine(at(x0, cy), at(x1, cy), ImGui::GetColorU32(palette::kBorder), 2.0f);
  if (enabled) {
    // Equal ends (or a reversed range) put the knob at the left end.
    double t = maximum > minimum ? (value - minimum) / (maximum - minimum) : 0.0;
    // Written as a negation so that a NaN, which fails every comparison, also lands at the left
    // end.
    if (!(t >= 0.0)) t = 0.0;
    t = std::min(t, 1.0);
    const float xk = x0 + static_cast<float>(t) * (x1 - x0);
    painter->AddRectFilled(at(x0, cy - 2.0f), at(xk, cy + 2.0f), ImGui::GetColorU32(palette::kSliderFill), 2.0f);
    painter->AddCircleFilled(at(xk, cy), 4.5f,
                             ImGui::GetColorU32(hovered || dragged ? palette::kWhite : palette::kKnob));
  }
  text_at(painter, r.right, cy, Anchor::RightCentre, value_text, mono(12.0f), text);
  // On the frame of release the item is no longer active but counts as clicked, so both are
  // tested. Without a valid pointer position the toolkit reports a huge negative one, which would
  // throw the value to the minimum. With a row from 0 to 200 the track runs from 58 to 166, so a
  // pointer at 112 is halfway and gives 5 in a range of 0 to 10.
  if (enabled && (dragged || clicked) && ImGui::IsMousePosValid()) {
    const float span = x1 - x0;
    const double along = span > 0.0f ? std::clamp((ImGui::GetIO().MousePos.x - x0) / span, 0.0f, 1.0f) : 0.0;
    const double span_value = maximum > minimum ? maximum - minimum : 0.0;
    return {true, minimum + along * span_value};
  }
  return {false, value};
}

// The strokes are at fixed offsets from the top left corner and suit a box of 14 by 14 points; a
// larger rectangle does not enlarge the mark.
void tick_mark(ImDrawList* painter, const Rect& r, bool ticked, bool hovered) {
  const Colour fill = raised(ticked ? palette::kGreen : palette::kSlate, hovered ? 22 : 0);
  painter->AddRectFilled(at(r.left, r.top), at(r.right, r.bottom), ImGui::GetColorU32(fill), 3.0f);
  if (ticked) {
    const float x = r.left, y = r.top;
    const ImU32 stroke = ImGui::GetColorU32(palette::kTick);
    painter->AddLine(at(x + 3.0f, y + 7.0f), at(x + 6.0f, y + 10.0f), stroke, 2.0f);
    painter->AddLine(at(x + 6.0f, y + 10.0f), at(x + 11.0f, y + 4.0f), stroke, 2.0f);
  }
}

// The label doubles as the id, so two tick boxes with one label need different ids pushed around
// them. The caller flips the state on a click.
bool tick(bool ticked, std::string_view label) {
  const Face face = words(12.5f);
  const float w = text_width(label, face) + 20.0f;
  ImGui::PushID(label.data(), label.data() + label.size());
  // Taken before the button, which moves the layout cursor on. The 20 points added to the width
  // are the 14 of the box and a gap of 6.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton("##tick", ImVec2(w, 20.0f));
  const bool hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  const float left = origin.x, cy = origin.y + 10.0f;
  ImDrawList* painter = ImGui::GetWindowDrawList();
  tick_mark(painter, {left, cy - 7.0f, left + 14.0f, cy + 7.0f}, ticked, hovered);
  text_at(painter, left + 20.0f, cy, Anchor::LeftCentre, label, face, palette::kLight);
  return clicked;
}

// The accent is a pointer so that null can mean none. Scaling it to 0.7 lowers its alpha as well,
// so the border lets some of the panel through.
void frame(const Rect& r, std::string_view title, const Colour* accent) {
  ImDrawList* painter = ImGui::GetWindowDrawList();
  painter->AddRectFilled(at(r.left, r.top), at(r.right, r.bottom), ImGui::GetColorU32(palette::kPanel), 5.0f);
  const Colour border = accent != nullptr ? scaled(*accent, 0.7f) : palette::kBorder;
  painter->AddRect(at(r.left, r.top), at(r.right, r.bottom), ImGui::GetColorU32(border), 5.0f, 0, 1.0f);
  text_at(painter, r.left + 10.0f, r.top + 12.0f, Anchor::LeftCentre, title, strong(13.0f),
          accent != nullptr ? *accent : palette::kLight);
}

bool act(std::string_view label, Colour fill) {
  const Face face = words(13.0f);
  ImGui::PushFont(face.font);
  ImGui::PushStyleColor(ImGuiCol_Button, ImGui::ColorConvertU32ToFloat4(fill));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImGui::ColorConvertU32ToFloat4(raised(fill, 22)));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImGui::ColorConvertU32ToFloat4(raised(fill, 44)));
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(palette::kLight));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
  // The toolkit's button wants a zero-terminated label, which a string_view does not promise,
  // hence the copy. The pops below must match the pushes above: one style variable, four colours,
  // one font.
  const std::string text(label);
  const bool clicked = ImGui::Button(text.c_str(), ImVec2(text_width(label, face) + 26.0f, 26.0f));
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);
  ImGui::PopFont();
  return clicked;
}

void hint(std::string_view text) {
  ImGui::PushFont(words(12.5f).font);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(palette::kGrey));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void words_in(const Rect& r, std::string_view text, Face face, Colour colour) {
  ImDrawList* painter = ImGui::GetWindowDrawList();
  // The last argument intersects with the clip already in force, so text in a scrolled area stays
  // inside that area too. Text that is too long loses its right end.
  painter->PushClipRect(at(r.left, r.top), at(r.right, r.bottom), true);
  text_at(painter, r.left, r.cy(), Anchor::LeftCentre, text, face, colour);
  painter->PopClipRect();
}

// Measures with the same settings as text_at, so layouts computed from this width fit what is
// drawn.
float text_width(std::string_view text, Face face) {
  return face.font->CalcTextSizeA(face.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}
float width(std::string_view text, Face face) { return text_width(text, face); }

float about_height() { return 3.0f * words(13.5f).size + 2.0f; }

ImTextureID icon() {
  // One texture per context, made on first use.
  static std::map<ImGuiContext*, GLuint> made;
  // The lookup comes first so that the picture is decoded and uploaded once, not on each frame.
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (const auto it = made.find(context); it != made.end())
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(it->second));
  Picture picture = decode_icon();
  // An undecoded picture becomes a single transparent pixel, so there is still a valid texture to
  // draw and to remember.
  if (picture.rgba.empty()) picture = {1, 1, {0, 0, 0, 0}};
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The default minifying filter expects mipmaps, and only level 0 is uploaded; without this line
  // the texture would be incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // Rows are tightly packed. A row length left set by another upload would make GL read the pixels
  // askew.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, picture.width, picture.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               picture.rgba.data());
  made.emplace(context, texture);
  return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture));
}

}  // namespace gui
