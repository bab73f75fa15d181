#include "player/clock.hpp"

#include <algorithm>

#include "base/convert.hpp"

namespace orvane::player {

std::uint64_t Clock::nanos_since_start() const noexcept {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

std::uint64_t Clock::now() const noexcept {
  if (host) return played.load(std::memory_order_relaxed);
  // The time of an update is read first: whoever sees it sees its frames
  // too, so a read between the two stores runs ahead, never behind.
  const std::uint64_t nanos = at_nanos.load(std::memory_order_acquire);
  const std::uint64_t frames = at_frames.load(std::memory_order_relaxed);
  const std::uint64_t now_ns = nanos_since_start();
  const double since = now_ns >= nanos ? static_cast<double>(now_ns - nanos) : -static_cast<double>(nanos - now_ns);
  const auto reading = orvane_core::saturating_cast<std::uint64_t>(static_cast<double>(frames) + since * 1e-9 * rate);
  std::uint64_t seen = latest.load(std::memory_order_relaxed);
  while (seen < reading && !latest.compare_exchange_weak(seen, reading, std::memory_order_relaxed)) {
  }
  return std::max(seen, reading);
}

void Clock::advance(std::uint64_t n) noexcept {
  const std::uint64_t total = played.fetch_add(n, std::memory_order_relaxed) + n;
  at_frames.store(total, std::memory_order_relaxed);
  at_nanos.store(nanos_since_start(), std::memory_order_release);
}

}  // namespace orvane::player
