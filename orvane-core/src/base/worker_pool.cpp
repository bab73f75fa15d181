#include "base/worker_pool.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include "base/thread_name.hpp"
#include "base/wake_word.hpp"

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#endif

namespace orvane_core {

namespace {

// Sleeps while `word` holds `seen`, at most about a millisecond.
void sleep_while(std::atomic<std::uint32_t>& word, std::uint32_t seen) noexcept {
#if defined(__linux__)
  const timespec limit{0, 1'000'000};
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, &limit, nullptr, 0);
#else
  if (word.load(std::memory_order_acquire) == seen) std::this_thread::yield();
#endif
}

// Lets another thread on this core run while a spinning thread looks.
void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

using Clock = std::chrono::steady_clock;

// Looks of about 0.1 us each a spinning thread takes on its core before it
// yields between looks.
constexpr std::uint32_t kPausedLooks = 256;

// Wakes whoever sleeps on `word`; touches only its address.
void wake_all(std::atomic<std::uint32_t>& word) noexcept {
#if defined(__linux__)
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 0x7fffffff, nullptr, nullptr, 0);
#else
  (void)word;
#endif
}

}  // namespace

struct WorkerPool::Impl {
  struct Job {
    void (*fn)(void*, std::size_t) = nullptr;
    void* ctx = nullptr;
    std::size_t index = 0;
    Batch* batch = nullptr;
  };
  // A bounded queue of many producers and many consumers (each cell's
  // sequence number tells whose turn it is).
  static constexpr std::size_t kCells = 256;
  struct Cell {
    std::atomic<std::size_t> sequence{0};
    Job job;
  };
  std::array<Cell, kCells> cells;
  std::atomic<std::size_t> pushed{0}, popped{0};
  std::atomic<std::uint64_t> run{0};
  WakeWord work;  // rung when jobs are queued

  Impl() {
    for (std::size_t i = 0; i < kCells; ++i) cells[i].sequence.store(i, std::memory_order_relaxed);
  }

  bool push(const Job& job) noexcept {
    std::size_t pos = pushed.load(std::memory_order_relaxed);
    for (;;) {
      Cell& c = cells[pos % kCells];
      const std::size_t seq = c.sequence.load(std::memory_order_acquire);
      const auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos);
      if (diff == 0) {
        if (pushed.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          c.job = job;
          c.sequence.store(pos + 1, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        return false;  // full
      } else {
        pos = pushed.load(std::memory_order_relaxed);
      }
    }
  }

  bool pop(Job& job) noexcept {
    std::size_t pos = popped.load(std::memory_order_relaxed);
    for (;;) {
      Cell& c = cells[pos % kCells];
      const std::size_t seq = c.sequence.load(std::memory_order_acquire);
      const auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos + 1);
      if (diff == 0) {
        if (popped.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          job = c.job;
          c.sequence.store(pos + kCells, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        return false;  // empty
      } else {
        pos = popped.load(std::memory_order_relaxed);
      }
    }
  }

  void execute(const Job& job) {
    Batch& b = *job.batch;
    try {
      job.fn(job.ctx, job.index);
    } catch (...) {
      bool first = false;
      if (b.failed_.compare_exchange_strong(first, true, std::memory_order_acq_rel))
        b.error_ = std::current_exception();
    }
    run.fetch_add(1, std::memory_order_relaxed);
    // The batch may be gone once its count reaches 0: only its address is
    // used after that. The waiter marks the word before it sleeps, so a
    // batch whose waiter is awake ends without a system call.
    std::atomic<std::uint32_t>& left = b.left_;
    if (left.fetch_sub(1, std::memory_order_acq_rel) == (Batch::kAsleep | 1)) wake_all(left);
  }
};

void WorkerPool::Batch::wait() {
  const Clock::time_point until = spin_.count() > 0 ? Clock::now() + spin_ : Clock::time_point{};
  for (std::uint32_t looks = 0;; ++looks) {
    std::uint32_t n = left_.load(std::memory_order_acquire);
    if ((n & ~kAsleep) == 0) break;
    if (spin_.count() > 0 && (looks % 16 != 15 || Clock::now() < until)) {
      if (looks < 8 * kPausedLooks)
        pause();
      else
        std::this_thread::yield();
      continue;
    }
    // Marked before the sleep: the last job, which sees the mark in the
    // count it lowers, rings the word (the mark and the count change
    // together, so one of the two sides always sees the other).
    if ((n & kAsleep) == 0) {
      if (!left_.compare_exchange_weak(n, n | kAsleep, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
      n |= kAsleep;
    }
    sleep_while(left_, n);
  }
  left_.store(0, std::memory_order_relaxed);
  failed_.store(false, std::memory_order_relaxed);
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

WorkerPool::WorkerPool(std::size_t workers, std::string name_prefix, void (*on_start)(), std::chrono::nanoseconds spin)
    : impl_(new Impl), workers_(workers), spin_(spin) {
  for (std::size_t w = 0; w < workers; ++w) {
    std::thread([impl = impl_, w, name = name_prefix + std::to_string(w), on_start, spin] {
      name_this_thread(name);
      if (on_start != nullptr) on_start();
      for (;;) {
        const std::uint32_t seen = impl->work.seen();
        Impl::Job job;
        if (impl->pop(job)) {
          impl->execute(job);
          continue;
        }
        if (spin.count() > 0) {
          // Looks again until the spin has passed since the last job.
          const Clock::time_point until = Clock::now() + spin;
          bool found = false;
          for (std::uint32_t looks = 1; !found; ++looks) {
            // A short while on this core, then each look lets whatever else
            // waits for a core run first (a busy machine's other threads,
            // this process's own among them).
            if (looks < kPausedLooks)
              for (int i = 0; i < 8; ++i) pause();
            else
              std::this_thread::yield();
            found = impl->pop(job);
            if (!found && looks % 16 == 0 && Clock::now() >= until) break;
          }
          if (found) {
            impl->execute(job);
            continue;
          }
        }
        impl->work.wait_past(seen, std::chrono::milliseconds(100));
      }
    }).detach();
  }
}

void WorkerPool::finish(Batch& batch) {
  Impl::Job job;
  while ((batch.left_.load(std::memory_order_acquire) & ~Batch::kAsleep) != 0 && impl_->pop(job)) impl_->execute(job);
  batch.wait();
}

std::uint64_t WorkerPool::jobs_run() const noexcept { return impl_->run.load(std::memory_order_relaxed); }

void WorkerPool::submit(Batch& batch, void (*job)(void*, std::size_t), void* ctx, const std::size_t* indices,
                        std::size_t count) {
  if (count == 0) return;
  batch.spin_ = spin_;
  batch.left_.fetch_add(static_cast<std::uint32_t>(count), std::memory_order_relaxed);
  std::size_t queued = 0;
  for (; queued < count; ++queued)
    if (!impl_->push({job, ctx, indices[queued], &batch})) break;
  if (queued > 1)
    impl_->work.ring_all();
  else if (queued == 1)
    impl_->work.ring();
  // No room: the rest run here.
  for (std::size_t i = queued; i < count; ++i) impl_->execute({job, ctx, indices[i], &batch});
}

}  // namespace orvane_core
