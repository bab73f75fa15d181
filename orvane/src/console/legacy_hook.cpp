#include "console/legacy_hook.hpp"

namespace orvane::console {

std::expected<orvane_core::render::Rendered, std::string> render_legacy(const orvane_core::midi::Performance&,
                                                                        const orvane_core::Params&,
                                                                        const RenderSettings&) {
  return std::unexpected("the older renderer is not built yet");
}

}  // namespace orvane::console
