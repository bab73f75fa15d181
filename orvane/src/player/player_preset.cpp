/*
 * Looks up a preset by name and, for "default" alone, lays the values of the "Studio" selection
 * over it.
 */
#include "player/player_preset.hpp"

#include "mix/selections.hpp"

namespace orvane::player {

std::expected<orvane_core::Params, std::string> player_preset(std::string_view name) {
  auto params = orvane_core::params::preset(name);
  if (!params || name != "default") return params;
  const auto& space = orvane_core::mix::selections::space();
  // Without a "Studio" entry the preset stays as it is; one refused value fails the whole call.
  if (const auto* studio = space.find("Studio"))
    for (const auto& [knob, value] : space.values(*studio))
      if (auto r = params->set(knob, value); !r) return std::unexpected(r.error());
  return params;
}

}  // namespace orvane::player
