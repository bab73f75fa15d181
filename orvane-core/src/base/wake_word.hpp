#pragma once
// A wake-up signal that takes no lock on either side: one word, which the
// ringing side advances and the waiting side sleeps on in the kernel (a
// futex) until it moves or the wait's bound passes. A ring between the
// waiter's look at the word and its sleep ends the sleep at once, since the
// kernel sleeps only while the word still holds what was seen. Ringing costs
// a system call only while someone sleeps.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#endif

namespace orvane_core {

class WakeWord {
 public:
  // The ringing side: after what the waiter waits for.
  void ring() noexcept {
    word_.fetch_add(1, std::memory_order_release);
#if defined(__linux__)
    // Only a sleeper costs the call.
    if (sleeping_.load(std::memory_order_seq_cst) != 0)
      ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
#else
    word_.notify_one();
#endif
  }

  // Wakes every sleeper (a closing, or work for every one of them).
  void ring_all() noexcept {
    word_.fetch_add(1, std::memory_order_release);
#if defined(__linux__)
    if (sleeping_.load(std::memory_order_seq_cst) != 0)
      ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, 0x7fffffff, nullptr, nullptr,
                0);
#else
    word_.notify_all();
#endif
  }

  // The waiting side: the word to wait past, read before it looks at what it
  // waits for, so a ring between the look and the wait ends the wait at once.
  std::uint32_t seen() const noexcept { return word_.load(std::memory_order_acquire); }

  // Waits until the word differs from `seen` or `most` has passed.
  void wait_past(std::uint32_t seen, std::chrono::nanoseconds most) noexcept {
#if defined(__linux__)
    sleeping_.fetch_add(1, std::memory_order_seq_cst);
    if (word_.load(std::memory_order_seq_cst) == seen) {
      const auto ns = most.count();
      const timespec limit{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
      ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAIT_PRIVATE, seen, &limit, nullptr, 0);
    }
    sleeping_.fetch_sub(1, std::memory_order_seq_cst);
#else
    // Elsewhere a short sleep stands in for the bounded wait.
    if (word_.load(std::memory_order_acquire) == seen) std::this_thread::sleep_for(most / 4);
#endif
  }

 private:
  std::atomic<std::uint32_t> word_{0};
  std::atomic<std::uint32_t> sleeping_{0};
};

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "the futex word is the atomic itself");

}  // namespace orvane_core
