#pragma once
// The small preview of a background picture: the picture upright, fitted
// into 560 by 240 and laid over the preview's dark background. The video
// dialog shows it; the OSC server picks a picture's colour from it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::video::hand {

inline constexpr std::uint32_t kPreviewWidth = 560;
inline constexpr std::uint32_t kPreviewHeight = 240;

// Red, green, blue rows from the top, no padding.
struct SmallPicture {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The preview of the picture at `path`, or the sentence why there is none.
// Decodes on the calling thread.
std::expected<SmallPicture, std::string> small_picture(const std::filesystem::path& path);

}  // namespace orvane::video::hand
