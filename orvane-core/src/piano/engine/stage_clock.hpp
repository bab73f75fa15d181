#pragma once
// The clock the piano engine times its stages with while measuring.
#include <chrono>
#include <cstdint>

namespace orvane_core::piano::engine {

using StageClock = std::chrono::steady_clock;

// Nanoseconds from `from` to `to`; an instant earlier than its predecessor
// counts as no time.
inline std::uint64_t elapsed_ns(StageClock::time_point from, StageClock::time_point to) noexcept {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

}  // namespace orvane_core::piano::engine
