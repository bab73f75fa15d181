#pragma once
// The saved-file panel: a saved file's title, its path in a box that copies
// the path when clicked (or on Ctrl+C), the line that reports the copy, and
// the buttons to open the file, show it in its folder or close. The video
// dialog ends in it, and so does a render to audio. And what a dialog body
// is told of its frame and tells it back.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "video/path_copy.hpp"
#include "window/input.hpp"

namespace orvane::window {

struct BodyFrame {
  std::chrono::steady_clock::time_point now{};
  std::span<const KeyPress> keys;  // the frame's keys meant for the body (arrows, Home, End)
  // Asked by the body: the next frame no later than this.
  std::optional<std::chrono::milliseconds> again;

  void again_within(std::chrono::milliseconds delay) { again = again ? std::min(*again, delay) : delay; }
};

// The codes the panel returns.
inline constexpr std::uint8_t kFirstButton = 4, kShowInFolder = 5, kClose = 3, kNothing = 0xff;

namespace hand {

// The panel at the layout's cursor: `first` the first button's text, `note`
// a line under the title. The button pressed (4 the first, 5 Show in
// folder, 3 Close), else 0xff. A copy of the path is made here, through
// the desktop's clipboard, and recorded in `copy`.
std::uint8_t saved_ui(std::string_view title, const std::filesystem::path& path, const std::optional<std::string>& note,
                      video::hand::PathCopy& copy, std::string_view first, BodyFrame& frame);

// The hint line under the path box for the copy's state at `now`; `again`
// is set to how soon the line changes by itself.
std::string copy_line(const video::hand::PathCopy& copy, std::chrono::steady_clock::time_point now,
                      std::optional<std::chrono::milliseconds>* again = nullptr);

}  // namespace hand

}  // namespace orvane::window
