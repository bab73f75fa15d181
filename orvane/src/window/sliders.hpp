#pragma once
// What the slider rows, the panels' graphic equaliser and the velocity curve
// box work out apart from drawing: where a value sits on a track, which EQ
// band and level a point of the graph names, the graph's read-out, and the
// velocity a dragged handle of the curve stands for. Every answer is finite
// whatever the geometry, so no NaN reaches the sound from a degenerate
// rectangle or registry row.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "window/kit.hpp"

namespace orvane::window {

// Where u lies between the ends, 0..1: clamped, and 0 when the range is
// empty or reversed or u is not a number.
double track_fraction(double u, double minimum, double maximum);

// The equaliser's graph inside a panel R with n bands: G from (R.left + 34,
// R.top + 28) to (R.right - 14, R.bottom - 50); 0 dB on its middle line and
// 12 dB half its height (d).
struct EqGraph {
  Rect g;
  std::size_t n = 8;
  float bw = 0.0f;   // a band's width
  float mid = 0.0f;  // the 0 dB line
  float d = 0.0f;    // points per 12 dB

  EqGraph(const Rect& panel, std::size_t bands);
  // The graph takes drags and wheel turns: it has a height and a width.
  bool live() const;
  // The band under x, held to 0..n-1 (the first band for a graph of no
  // width or an x that is not a number).
  std::size_t band_at(float x) const;
  // The level in dB a drag at y sets, held to -12..12; none for a graph of
  // no height.
  std::optional<double> db_at(float y) const;
  // A band's bar top or bottom for a level in dB.
  float y_of(double db) const;
};

// The band's frequency as the read-out says it ("63 Hz", "1 kHz"), from its
// slider name; the name after "eq_" for a name the table lacks.
std::string_view eq_frequency(std::string_view name);
// The read-out of a selected band: its frequency, two spaces, the value with
// its sign and one decimal, " dB" ("4 kHz  -3.0 dB").
std::string eq_readout(std::string_view name, double db);

// The velocity a curve handle dragged to y stands for in the graph square
// whose bottom is `bottom` and side `side`: round((bottom - y) / side × 126
// + 1), kept to the 1..127 a touch curve holds (a square of no size or a y
// that is not a number gives 1).
std::uint8_t handle_velocity(float y, float bottom, float side);

// Inside a frame: the drawing area takes input (the screen is not disabled
// under a dialog); Shift, Ctrl or Alt is held (fine steps); the pointer is
// known and inside the rectangle, edges included.
bool area_enabled();
bool fine_held();
bool pointer_inside(const Rect& r);

}  // namespace orvane::window
