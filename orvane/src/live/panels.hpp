#pragma once
// The knob panels of the live screen: which panel shows which parameter.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orvane::live {

struct Panel {
  std::string_view name;
  std::span<const std::string_view> knobs;
};

// Every panel once: the piano's eleven, then the voices' own ten.
std::span<const Panel> panels();
// The panel that holds the parameter; none for the parameters on no panel.
std::optional<std::string_view> panel_of(std::string_view name);

// One instrument's panels in screen order: the piano's eleven, or the
// voices' own ten followed by "Reverb & output", "EQ" and a "Touch &
// pedals" that holds only `dynamic_range`.
std::vector<Panel> groups(bool voices);

// The names of the list that the instrument shows, in the list's order:
// every one for the piano, only its group names for the voices.
std::vector<std::string_view> list_panels(std::span<const std::string_view> names, bool voices);

// The panels the slider view's middle level shows.
inline constexpr std::string_view kBottomRow[] = {"Mics", "Reverb & output", "EQ", "Touch & pedals"};

}  // namespace orvane::live
