#pragma once
// The live app's memory of the last saved video: its file and the status
// line that announced it. Showing it in its folder works only while that
// announcement is still on the status line.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::video::hand {

struct Saved {
  std::filesystem::path path;
  std::string text;

  // The saved file while `status` is exactly the announcement; none once
  // another line has replaced it, or when nothing was saved.
  static std::optional<std::filesystem::path> shown(const std::optional<Saved>& saved, std::string_view status) {
    if (!saved || saved->text != status) return std::nullopt;
    return saved->path;
  }
};

}  // namespace orvane::video::hand
