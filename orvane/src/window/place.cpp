/*
 * Computes window size, position, zoom and wheel steps from plain numbers, with no state and no
 * call to the desktop.
 */
#include "window/place.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::window {

Placement place(const std::optional<WorkArea>& area, double dpi) {
  if (!area) return {};
  const double scale = std::max(dpi, 96.0) / 96.0;
  const double free_width = area->width / scale - 16.0;
  const double free_height = area->height / scale - 40.0;
  if (!(free_width >= 100.0) || !(free_height >= 100.0)) return {};
  // On a 1366 × 768 area at 96 DPI the free room is 1350 × 728; the height is tighter, 728 / 992 =
  // 0.734, so the window is about 1174 × 728.
  const double fit = std::min({free_width / 1600.0, free_height / 992.0, 1.0});
  Placement p;
  p.width = 1600.0 * fit;
  p.height = 992.0 * fit;
  p.x = area->left / scale + (free_width - p.width) / 2.0;
  p.y = area->top / scale + (free_height - p.height) / 2.0;
  return p;
}

float wanted_zoom(float pixels_width, float pixels_height, bool host) {
  const float height = host ? kHostCanvasHeight : kCanvasHeight;
  const float z = std::min(pixels_width / kCanvasWidth, pixels_height / height);
  // A minimised window reports 0 × 0 (and NaN would pass a plain clamp).
  if (!(z >= 0.4f)) return 0.4f;
  return std::min(z, 4.0f);
}

bool zoom_changes(float current, float wanted) { return std::fabs(current - wanted) > 0.002f; }

int wheel_steps(double lines) {
  if (!std::isfinite(lines) || lines == 0.0) return 0;
  if (std::fabs(lines) >= 0.5) {
    const double r = std::round(lines);  // halves away from zero
    // Clamped before the cast, because a double outside int's range has no defined conversion.
    return static_cast<int>(std::clamp(r, -1e6, 1e6));
  }
  return lines > 0.0 ? 1 : -1;
}

}  // namespace orvane::window
