#pragma once
// Where the window opens and how its contents follow its size: the window's
// inner size and place on the desktop's work area, the zoom from the design
// canvas to the window, and the wheel's steps. Pure arithmetic, so the rules
// are tested without a display.
#include <optional>

namespace orvane::window {

// The design canvas the screen is laid out on, in points.
inline constexpr float kCanvasWidth = 1600.0f;
inline constexpr float kCanvasHeight = 992.0f;
inline constexpr float kHostCanvasHeight = 938.0f;  // inside a plug-in host

// A work area in pixels, as the desktop reports it.
struct WorkArea {
  double left = 0.0, top = 0.0, width = 0.0, height = 0.0;
};

// The window's inner size in points, and its top-left corner when the
// program places it (none: the desktop places it).
struct Placement {
  double width = 1600.0, height = 992.0;
  std::optional<double> x, y;
};

// The size and place from the work area (none: the desktop gave none) and
// the monitor's DPI (raised to 96): the 1600 : 992 window shrunk to fit the
// free room (the work area less 16 × 40 points of frame), never grown past
// 1600 × 992, centred in that room; 1600 × 992 unplaced when the room is
// below 100 points either way.
Placement place(const std::optional<WorkArea>& area, double dpi);

// The points-to-pixels factor the window wants: the canvas fitted to the
// window's size in pixels (`pixels_*`), between 0.4 and 4. `host` uses the
// plug-in's shorter canvas.
float wanted_zoom(float pixels_width, float pixels_height, bool host);

// Whether a zoom of `wanted` replaces `current`: only when they differ by
// more than 0.002, so a window that stays put never rebuilds its fonts.
bool zoom_changes(float current, float wanted);

// The frame's wheel steps from its summed scroll in lines: rounded (halves
// away from zero) from half a line on; any smaller scroll still one step by
// its sign; none for none.
int wheel_steps(double lines);

}  // namespace orvane::window
