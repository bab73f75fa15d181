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

namespace orvane::compare {

// Colours: palette indexes 0..15, the terminal's own (kDefault), and the two
// panel shades that are not in the palette.
inline constexpr int kDefault = -1;
inline constexpr int kLabelBack = -2;  // rgb(50, 54, 66)
inline constexpr int kStripBack = -3;  // rgb(30, 34, 44)

struct Style {
  int fg = kDefault, bg = kDefault;
  bool bold = false;
  friend bool operator==(const Style&, const Style&) = default;
};
struct Span {
  std::u32string text;
  Style style;
};
using Line = std::vector<Span>;

// The frame's lines for a terminal `width` cells wide, with the state's
// `targets` and `timeline` filled for the frame at (0, 0).
std::vector<Line> frame_lines(App& app, std::uint16_t width);

// The frame drawn on the library's current screen; the library's error text
// when the screen could not be written.
std::expected<void, std::string> draw_frame(App& app);

// Cells of the strip for a terminal `width` cells wide: 20 to 240.
std::size_t strip_cells(std::uint16_t width) noexcept;

}  // namespace orvane::compare
