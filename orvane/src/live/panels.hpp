#pragma once
// The knob panels of the live screen: which panel shows which parameter.
#include <optional>
#include <span>
#include <string_view>

namespace orvane::live {

struct Panel {
  std::string_view name;
  std::span<const std::string_view> knobs;
};

std::span<const Panel> panels();
// The panel that holds the parameter; none for the parameters on no panel.
std::optional<std::string_view> panel_of(std::string_view name);

}  // namespace orvane::live
