#pragma once
// The ring's wake-up signal: the render thread waits on it for room, the
// output side rings it after every read. The output side never takes the
// mutex (a device thread must not wait for the render thread), so a ring can
// slip past a waiter just going to sleep; the wait is bounded (2 ms), which
// bounds what such a slip costs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orvane::player {

class Wake {
 public:
  // The output side: after taking samples.
  void ring() noexcept {
    word_.fetch_add(1, std::memory_order_release);
    changed_.notify_one();
  }

  // The render thread: the word to wait past, read before it looks at the
  // ring, so a ring between the look and the wait ends the wait at once.
  std::uint32_t seen() const noexcept { return word_.load(std::memory_order_acquire); }

  // Waits until the word differs from `seen` or `most` has passed.
  void wait_past(std::uint32_t seen, std::chrono::nanoseconds most) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, most, [&] { return word_.load(std::memory_order_acquire) != seen; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<std::uint32_t> word_{0};
};

}  // namespace orvane::player
