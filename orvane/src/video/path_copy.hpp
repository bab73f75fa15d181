#pragma once
// The saved-file panel's memory of its last copy of the saved file's path:
// one per dialog that shows the panel, changed only by the panel.
#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace orvane::video::hand {

struct PathCopy {
  std::chrono::steady_clock::time_point when{};
  // None until the first copy; then copied, or the clipboard's error.
  std::optional<std::expected<void, std::string>> result;
};

}  // namespace orvane::video::hand
