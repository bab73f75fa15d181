#pragma once
// What the middle of the screen (the button row, the sound area and the
// Mix & touch band) works out apart from drawing: the two buttons that show
// state, the pick lists with their colours and panels, and the panels'
// sliders.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "frame/loudness.hpp"
#include "window/kit.hpp"
#include "window/said.hpp"

namespace orvane::window {

// The take button: its text and fill for the take recorder's state
// (player::kCapture...) and the take's length in seconds; its width, the
// recording text at 60:00.0 plus 22, so that it never moves while counting.
std::string_view take_button_text(Said& said, std::uint8_t capture, double seconds);
Colour take_button_fill(std::uint8_t capture);
float take_button_width();
// The Files button: "Files: " + the level's name + ", " + the ending; its
// width the widest of the ten such texts plus 22.
std::string_view files_button_text(Said& said, const orvane_core::loudness::FileLevel& level, bool ring_out);
float files_button_width();

// The sound's three pick lists, by index: the tag's name and colour, the
// panels each sets, the key that opens it.
struct PickList {
  std::string_view name;
  Colour colour;
  std::span<const std::string_view> panels;
  char key;
};
inline constexpr Colour kOrange = rgba(255, 150, 20);
inline constexpr Colour kListGreen = rgba(60, 210, 90);
inline constexpr Colour kRoomBlue = rgba(70, 150, 255);
inline constexpr Colour kSecondary = rgba(70, 84, 112);
const PickList& pick_list(std::size_t index);

// The sliders of a panel, by its name; empty for a name no panel has.
std::span<const std::string_view> panel_sliders(std::string_view panel);

// The Character panel's second seed line: ("varies seed", `template`) for a
// character seed's own variation of its template, else ("variation seed",
// `variation_seed`); seeds read as whole numbers, negative as 0.
struct SeedLine {
  std::string_view label;
  std::uint64_t number = 0;
};
SeedLine variation_line(double seed, double seed_knobs, double variation_seed, double template_seed);
// A seed parameter's value as the screen shows it: rounded, negative as 0.
std::uint64_t seed_number(double value);

}  // namespace orvane::window
