/*
 * Passes notes to the route thread's channel under a lock, and ends routing by clearing the flag,
 * then the sender.
 */
#include "osc/live_out.hpp"

namespace orvane::osc {

void LiveOut::send(std::chrono::steady_clock::time_point due, std::array<std::uint8_t, 3> bytes) {
  const std::lock_guard lock(mutex);
  if (route) (void)route->send(Routed{due, bytes});
}

void LiveOut::off() {
  routed.store(false, std::memory_order_relaxed);
  const std::lock_guard lock(mutex);
  route.reset();
}

}  // namespace orvane::osc
