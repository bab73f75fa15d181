// The knobs the screen shows now and the chosen one among them: the edited
// sound's instrument gives the panels, the slider level how many of them.
#include <algorithm>

#include "live/app.hpp"
#include "live/panels.hpp"

namespace orvane::live {

std::vector<std::string_view> App::visible() const {
  std::vector<std::string_view> out;
  if (sliders <= 1) return out;
  const bool all = sliders >= 3;
  for (const Panel& panel : groups(params.get("engine") >= 0.5)) {
    if (!all && std::find(std::begin(kBottomRow), std::end(kBottomRow), panel.name) == std::end(kBottomRow)) continue;
    out.insert(out.end(), panel.knobs.begin(), panel.knobs.end());
  }
  return out;
}

std::optional<std::string_view> App::selected() const {
  const auto shown = visible();
  if (shown.empty()) return std::nullopt;
  return shown[std::min(chosen_knob, shown.size() - 1)];
}

}  // namespace orvane::live
