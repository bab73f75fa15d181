#pragma once
// The "picture colour" answer: the composing program names a background
// picture and hears its leading vivid colour ("/ov/picture_color", "color",
// "#RRGGBB") or why there is none ("failed", the video maker's sentence).
// Each request is looked at on a short-lived thread of its own, never
// joined; at most four run at once, since each may decode a picture of up to
// 50 MB, and a request beyond that is told to ask again.
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "osc/udp.hpp"
#include "osc/wire.hpp"

namespace orvane::osc {

inline constexpr int kMostPictureThreads = 4;

// The answer for a request's arguments: kind ("color" or "failed") and text.
// Decodes on the calling thread.
std::pair<std::string, std::string> picture_colour(std::span<const Arg> args);

// Sends "/ov/picture_color" with kind and text to `reply` from a fresh
// socket on an ephemeral port; a failed bind or send loses it.
void answer_picture_colour(const Address& reply, std::string_view kind, std::string_view text);

enum class PictureStart { Started, Busy, Failed };

// Starts a "picture colour" thread that answers `reply` for `args`: Busy
// (nothing started) while four are running, Failed when the thread cannot
// be started.
PictureStart start_picture_colour(std::span<const Arg> args, const Address& reply);

// The answer to a request that finds four running.
std::string busy_with_pictures(std::string_view name);

}  // namespace orvane::osc
