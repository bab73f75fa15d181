#pragma once
// The video dialog's body: the choices of a song video (title, second line,
// colours, shape, background picture with its crop position and note
// colour, the switches), then its progress, then the saved video or why it
// was not made; and the picture preview with its crop frame and eyedropper.
// It only edits the box it is given and returns a one-byte code for the live
// app (0 Make, 1 Cancel, 2 Cancel video, 3 Close, 4 Open, 5 Show in folder,
// 0xff nothing).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "video/video_box.hpp"
#include "window/saved_panel.hpp"

namespace orvane::window::hand {

inline constexpr std::string_view kMakerAddress = "tarvo.example.org";

// The body for one frame, at the layout's cursor.
std::uint8_t box_ui(video::hand::VideoBox& box, BodyFrame& frame);

// The crop-position row: the low word, a 0..1000 slider (disabled when the
// whole picture is shown), the high word and Center; the new value when
// the user changed it.
std::optional<std::int64_t> position_row(std::string_view low, std::int64_t value, video::hand::Overflow kind,
                                         std::string_view high, BodyFrame& frame);

// The preview of the box's prepared picture with its crop frame; with the
// eyedropper on, a press or drag over it takes the note colour.
void copy_ui(video::hand::VideoBox& box, bool eyedropper);

// "m:ss" of the video's length for a song of `length` seconds, or
// "unknown".
std::string video_length(std::optional<double> length, bool card);

// The folder the picture chooser starts in: the current picture's folder,
// else the user's Pictures folder, else none.
std::optional<std::filesystem::path> picture_folder(const std::optional<std::filesystem::path>& picture);

}  // namespace orvane::window::hand
