#pragma once
// The pieces a frame of the compare screen is made of: lines of spans, each
// a text and its style.
#include <string>
#include <vector>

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
  friend bool operator==(const Span&, const Span&) = default;
};
using Line = std::vector<Span>;

}  // namespace orvane::compare
