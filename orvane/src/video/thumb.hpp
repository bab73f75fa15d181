#pragma once
// A chosen background picture made ready for the video dialog: how it sits
// in the video's picture area (its size when scaled to cover the area), its
// small preview, and its pixels at a size fit for taking a colour from them
// with the eyedropper. Made once per picture, shape and theme, on the
// calling thread; it knows nothing of the window that shows it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "video/choices.hpp"

namespace orvane::video::hand {

// The video's picture area in pixels.
inline constexpr std::uint64_t kTallAreaWidth = 1080, kTallAreaHeight = 1188;
inline constexpr std::uint64_t kWideAreaWidth = 1920, kWideAreaHeight = 560;
// The prepared pixels never hold more than this many.
inline constexpr double kMostThumbPixels = 12'000'000.0;

// Which way the covering picture overflows the area: taller (its words Top
// and Bottom), wider (Left and Right), or neither (the whole picture shown).
enum class Overflow : std::uint8_t { Taller = 0, Wider = 1, Neither = 2 };

struct Thumb {
  // The preview uploaded by the window, and what keeps it: the window frees
  // the texture on a frame after the hold is dropped with the thumb.
  std::optional<std::uint64_t> texture;
  std::shared_ptr<void> texture_hold;

  std::filesystem::path path;
  // Red, green, blue rows from the top: the picture fitted into 560 by 240
  // over the preview's background.
  std::vector<std::uint8_t> preview;
  std::uint64_t preview_width = 0, preview_height = 0;
  // The picture scaled to cover the area (or less, `scale` times that) over
  // the theme's background: what the eyedropper samples.
  std::vector<std::uint8_t> pixels;
  std::uint64_t width = 0, height = 0;
  double scale = 1.0;
  std::uint64_t cover_width = 0, cover_height = 0;
  std::uint64_t area_width = 0, area_height = 0;
  bool landscape = false;
  ThemeName theme = ThemeName::Tarvo;

  Overflow overflow() const noexcept {
    if (area_width < cover_width) return Overflow::Wider;
    if (area_height < cover_height) return Overflow::Taller;
    return Overflow::Neither;
  }
};

// The background laid under a picture's transparent pixels in a theme.
std::array<std::uint32_t, 3> theme_background(ThemeName theme) noexcept;

// The thumb of the picture at `path` for the shape and theme, or the
// sentence why there is none.
std::expected<Thumb, std::string> make_thumb(const std::filesystem::path& path, bool landscape, ThemeName theme);

// The eyedropper's colour at the place (fx, fy), fractions of the preview's
// width and height: the mean of the square of about 5 cover pixels a side
// around that cover pixel, moved inward at the picture's edges.
Rgb colour_at(const Thumb& thumb, double fx, double fy) noexcept;

}  // namespace orvane::video::hand
