#pragma once
// The picture's own colour for the notes: one vivid colour that belongs to a
// picture, found by grouping its colours in CIE L*a*b* (D65), keeping the
// colourful groups and scoring them by lightness, how much of the picture
// their hue family covers, and chroma. Plain functions of their inputs, safe
// on any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace orvane::video::palette {

using Rgb = std::array<std::uint8_t, 3>;

// sRGB bytes of the L*a*b* colour, or nothing when it lies outside sRGB.
std::optional<Rgb> rgb(double l, double a, double b) noexcept;

// The leading vivid colour of packed red, green, blue pixels (bytes beyond
// the last whole pixel are ignored). Never fails: a picture without a
// colourful family gives a light grey with a faint blue tint.
Rgb vivid(std::span<const std::uint8_t> pixels);

// Every how-many-th pixel `vivid` looks at for a picture of `bytes` bytes.
std::size_t sample_step(std::size_t bytes) noexcept;

}  // namespace orvane::video::palette
