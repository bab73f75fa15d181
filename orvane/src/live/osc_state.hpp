#pragma once
// OSC in the live App: the server while it listens, the port asked for, the
// next retry, and the flag that keeps part renders for the composing program
// to one at a time.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "live/platform.hpp"
#include "osc/server.hpp"

namespace orvane::live {

struct OscState {
  std::optional<osc::OscIn> osc_in;
  std::uint16_t osc_port = 0;  // 0: off
  std::optional<Instant> osc_retry_at;
  std::shared_ptr<std::atomic<bool>> part_render_busy = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace orvane::live
