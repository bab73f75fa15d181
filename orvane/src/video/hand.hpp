#pragma once
// The small preview of a background picture: the picture upright, fitted
// into 560 by 240 and laid over the preview's dark background. The video
// dialog shows it; the picture's own note colour is picked from it (for the
// console's video command and the OSC picture-colour answer alike). And the
// note colour typed as "#RRGGBB".
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "video/backdrop.hpp"

namespace orvane::video::hand {

inline constexpr std::uint32_t kPreviewWidth = 560;
inline constexpr std::uint32_t kPreviewHeight = 240;
// What the preview's transparent pixels are laid over, whatever the theme.
inline constexpr std::array<std::uint32_t, 3> kBackground{15, 17, 21};

// Red, green, blue rows from the top, no padding.
struct SmallPicture {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The preview of the picture at `path`, or the sentence why there is none.
// Decodes on the calling thread.
std::expected<SmallPicture, std::string> small_picture(const std::filesystem::path& path);
// The same from a picture already opened from `path` and premultiplied.
std::expected<SmallPicture, std::string> small_picture_of(const backdrop::Opened& opened,
                                                          const std::filesystem::path& path);

// Straight alpha made premultiplied, in place (a picture without alpha
// stays as it is).
void premultiply(backdrop::Picture& picture);

// A premultiplied picture's red, green, blue laid over a background: each
// channel min(255, c + ((255 - alpha) x background + 127) / 255).
std::vector<std::uint8_t> laid_over(const backdrop::Picture& picture, const std::array<std::uint32_t, 3>& background);

// The colour of "#" and exactly six hexadecimal digits (either case), red,
// green, blue; nothing for any other text.
std::optional<std::array<std::uint8_t, 3>> hex_colour(std::string_view text) noexcept;

// The picture's own note colour: its leading vivid colour, picked from its
// small preview, or the sentence naming the picture why there is none.
std::expected<std::array<std::uint8_t, 3>, std::string> picture_colour(const std::filesystem::path& path);

}  // namespace orvane::video::hand
