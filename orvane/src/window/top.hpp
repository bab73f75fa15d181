#pragma once
// What the three regions at the top of the screen (the top bar, the meter
// strip and the transport row) work out apart from drawing: the File box's
// width, the meters' scale and the transport buttons' labels.
#include <cstdint>
#include <optional>
#include <string_view>

#include "window/said.hpp"

namespace orvane::window {

// The File box of the top bar: the space left for it, at most 200 points
// and never under 70 (it then runs under the right-hand controls).
float file_box_width(float space);

// A meter's peak in dB: -99.9 for silence (a peak of 0.000001 or less) and
// never below it.
double peak_db(float peak);
// The meter's level as a share of its 60-dB scale, 0..1; 0 for silence.
double level_fraction(float level);

// The Render and Make video buttons' labels; the job's progress in
// thousandths while one runs.
std::string_view render_label(Said& said, std::optional<std::uint32_t> per_mille);
std::string_view video_label(Said& said, std::optional<std::uint32_t> per_mille);

}  // namespace orvane::window
