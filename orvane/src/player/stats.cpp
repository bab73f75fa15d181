/*
 * Passes the reason the render thread ended from that thread to the others without a lock, the
 * flag guarding the text: it is set after the text is complete and read before it.
 */
#include "player/stats.hpp"

#include <algorithm>
#include <cstring>
#include <thread>

namespace orvane::player {

std::optional<std::string> Stats::render_stopped() const {
  if (!render_failed.load(std::memory_order_acquire)) return std::nullopt;
  return std::string(render_failure.data());
}

void Stats::render_stopped_by(const char* why) noexcept {
  if (render_failed.load(std::memory_order_relaxed)) return;
  // A reason longer than 159 characters is cut, which leaves the last of the 160 bytes for the
  // terminator.
  const std::size_t n = std::min(std::strlen(why), render_failure.size() - 1);
  std::memcpy(render_failure.data(), why, n);
  render_failure[n] = '\0';
  render_failed.store(true, std::memory_order_release);
}

std::optional<std::string> sleep_unless_stopped(const Stats& stats, std::chrono::milliseconds most) {
  const auto until = std::chrono::steady_clock::now() + most;
  for (;;) {
    if (auto why = stats.render_stopped()) return why;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return std::nullopt;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(10)));
  }
}

}  // namespace orvane::player
