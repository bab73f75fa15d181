#pragma once
// One frame of the compare screen, drawn from the state into the terminal
// library's current screen: the title, the pieces, the current piece's
// versions with the chosen one lit, a line about that version, the level
// strip that doubles as the timeline, the time, the keys, and the loading
// and status lines. The library writes only the cells that changed since
// the last frame. Drawing records where the pieces, the versions and the
// timeline were put, for the clicks that follow.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "compare/app.hpp"
#include "compare/frame.hpp"

namespace orvane::compare {

// The frame's lines for a terminal `width` cells wide, with the state's
// `targets` and `timeline` filled for the frame at (0, 0).
std::vector<Line> frame_lines(App& app, std::uint16_t width);

// The frame drawn on the library's current screen; the library's error text
// when the screen could not be written.
std::expected<void, std::string> draw_frame(App& app);

// Cells of the strip for a terminal `width` cells wide: 20 to 240.
std::size_t strip_cells(std::uint16_t width) noexcept;

}  // namespace orvane::compare
