#pragma once
// The widget kit: the window's own painted controls on top of the toolkit
// (buttons at given rectangles, a pick-list box, a compact slider, a tick
// box, a titled panel, dialog buttons, hint lines, text placing and
// measuring, the program icon). It fixes the window's look: colours, corner
// radii, type sizes, hover behaviour. Every function runs inside a frame on
// the main thread and draws on the current window's draw list; every colour
// passes the toolkit's style alpha, so a disabled screen draws faded.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include <imgui.h>

#include "window/fonts.hpp"

namespace orvane::window {

// A rectangle in points: (left, top) to (right, bottom).
struct Rect {
  float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;

  float width() const { return right - left; }
  float height() const { return bottom - top; }
  float cx() const { return (left + right) * 0.5f; }
  float cy() const { return (top + bottom) * 0.5f; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A colour (red, green, blue, alpha), red in the lowest byte.
using Colour = ImU32;
constexpr Colour rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return IM_COL32(r, g, b, a);
}

namespace palette {
inline constexpr Colour kLight = rgba(214, 218, 226);
inline constexpr Colour kGrey = rgba(126, 134, 148);
inline constexpr Colour kSlate = rgba(50, 60, 80);
inline constexpr Colour kSlateHovered = rgba(72, 82, 102);
inline constexpr Colour kSlatePressed = rgba(94, 104, 124);
inline constexpr Colour kGreen = rgba(30, 92, 50);
inline constexpr Colour kGreenHovered = rgba(52, 114, 72);
inline constexpr Colour kTick = rgba(60, 210, 90);
inline constexpr Colour kPanel = rgba(23, 26, 32);
inline constexpr Colour kBorder = rgba(52, 58, 70);
inline constexpr Colour kSliderFill = rgba(58, 150, 221);
inline constexpr Colour kKnob = rgba(98, 190, 255);
inline constexpr Colour kWhite = rgba(255, 255, 255);
inline constexpr Colour kBlack = rgba(0, 0, 0);
inline constexpr Colour kBar = rgba(30, 34, 44);         // bars and tracks
inline constexpr Colour kAmber = rgba(235, 200, 50);     // edited, warnings, values
inline constexpr Colour kRed = rgba(220, 40, 30);        // the meter's top, muted
inline constexpr Colour kRedOrange = rgba(255, 70, 50);  // dropouts, recording
inline constexpr Colour kDarkRed = rgba(120, 30, 20);    // stop
inline constexpr Colour kScreen = rgba(16, 18, 22);      // the screen behind everything
}  // namespace palette

// The colour with red, green and blue each raised by `by` (stopping at
// 255) and the alpha made 255; unchanged for 0.
Colour raised(Colour c, int by);
// Every channel, alpha included, times `factor`, rounded down after adding
// a half, held to 0..255.
Colour scaled(Colour c, float factor);

enum class Anchor { LeftCentre, Centre, RightCentre, CentreBottom };

// Draws text at a point by the anchor.
void text_at(ImDrawList* painter, float x, float y, Anchor anchor, std::string_view text, Face face, Colour colour);

// An id source: a text, or a text and an index.
struct Id {
  std::string_view text;
  std::ptrdiff_t index = -1;           // none
  Id(const char* t) : text(t) {}       // NOLINT: ids are written as texts
  Id(std::string_view t) : text(t) {}  // NOLINT
  Id(std::string_view t, std::size_t i) : text(t), index(static_cast<std::ptrdiff_t>(i)) {}
};

}  // namespace orvane::window

namespace gui {

using orvane::window::Colour;
using orvane::window::Face;
using orvane::window::Id;
using orvane::window::Rect;

// A painted button: fill F with the press colours, the label centred, 13
// points. Clicked.
bool button(Id id, const Rect& r, std::string_view label, Colour fill, Colour text);
// The same with a hover text.
bool tip_button(std::string_view id, const Rect& r, std::string_view label, Colour fill, Colour text,
                std::string_view tip);
// A pick-list box; the whole text is its hover text when it does not fit.
// Clicked.
bool chooser(Id id, const Rect& r, std::string_view text, Colour text_colour);
// A label, a track and a value text on one row; (changed, new value). A
// disabled slider draws neither bar nor knob and never changes.
std::pair<bool, double> small_slider(std::string_view id, const Rect& r, std::string_view label, double value,
                                     double minimum, double maximum, std::string_view value_text, bool enabled);
// A tick box with its label, taking its space from the layout. Clicked.
bool tick(bool ticked, std::string_view label);
// The tick box alone.
void tick_mark(ImDrawList* painter, const Rect& r, bool ticked, bool hovered);
// A panel with a title; with an accent, its border in the accent at 0.7 and
// the title in the accent.
void frame(const Rect& r, std::string_view title, const Colour* accent = nullptr);
// A dialog button of the toolkit. Clicked.
bool act(std::string_view label, Colour fill);
// A grey key line of the toolkit.
void hint(std::string_view text);
// Text at the left of the rectangle, vertically centred, clipped to it.
void words_in(const Rect& r, std::string_view text, Face face, Colour colour);
// The width in points of the text on one line.
float text_width(std::string_view text, Face face);
float width(std::string_view text, Face face);
// Three rows of the 13.5-point proportional font, and 2.
float about_height();
// The program icon's texture, made once per context (a GL context must be
// current the first time).
ImTextureID icon();

}  // namespace gui
