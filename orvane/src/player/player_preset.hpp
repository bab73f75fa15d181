#pragma once
// The sound the live player starts on for a piano preset name.
#include <expected>
#include <string>
#include <string_view>

#include "frame/params.hpp"

namespace orvane::player {

// The piano preset of that name; "default" also gets the Space choice
// "Studio", so the Session Player is heard in a room from the start.
std::expected<orvane_core::Params, std::string> player_preset(std::string_view name);

}  // namespace orvane::player
