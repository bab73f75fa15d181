#pragma once
// The player's channels: many senders, one receiver, unbounded, lock-free on
// both ends (moodycamel's ConcurrentQueue). The render thread must never wait
// for a lock that the MIDI callback, the OSC listener or the application
// holds, which the house Channel (a mutex and a deque) cannot promise.
//
// Order: values from one sending thread arrive in the order that thread sent
// them; values from different threads may interleave in any order. The
// player needs no more: events are put in time order on arrival, and each
// source sends its commands from one thread.
//
// When the receiver is gone, `send` answers false and drops the value, so a
// producer that outlives the player does not fill memory nobody reads. A
// channel made with a bound holds at most that many values: a flood beyond
// it is dropped and counted (`dropped`), and the sender carries on.
#include <concurrentqueue/concurrentqueue.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

namespace orvane::player {

namespace mpsc_detail {
template <class T>
struct Shared {
  moodycamel::ConcurrentQueue<T> queue;
  std::atomic<bool> receiver_alive{true};
  std::size_t most = std::numeric_limits<std::size_t>::max();
  std::atomic<std::size_t> held{0};
  std::atomic<std::uint64_t> dropped{0};
};
}  // namespace mpsc_detail

template <class T>
class MpscSender {
 public:
  MpscSender() = default;
  explicit MpscSender(std::shared_ptr<mpsc_detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  // Queues the value; false (the value dropped) when the receiver is gone.
  // A full channel drops and counts the value and still answers true. Never
  // blocks; may allocate a block of the queue.
  bool send(T value) const {
    if (!shared_ || !shared_->receiver_alive.load(std::memory_order_acquire)) return false;
    if (shared_->held.fetch_add(1, std::memory_order_relaxed) >= shared_->most) {
      shared_->held.fetch_sub(1, std::memory_order_relaxed);
      shared_->dropped.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    if (shared_->queue.enqueue(std::move(value))) return true;
    shared_->held.fetch_sub(1, std::memory_order_relaxed);
    shared_->dropped.fetch_add(1, std::memory_order_relaxed);
    return true;
  }

  explicit operator bool() const noexcept { return shared_ != nullptr; }

 private:
  std::shared_ptr<mpsc_detail::Shared<T>> shared_;
};

template <class T>
class MpscReceiver {
 public:
  MpscReceiver() = default;
  explicit MpscReceiver(std::shared_ptr<mpsc_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  MpscReceiver(const MpscReceiver&) = delete;
  MpscReceiver& operator=(const MpscReceiver&) = delete;
  MpscReceiver(MpscReceiver&&) noexcept = default;
  MpscReceiver& operator=(MpscReceiver&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~MpscReceiver() { close(); }

  // The next value if one is waiting; never blocks, never allocates.
  std::optional<T> try_recv() {
    if (!shared_) return std::nullopt;
    std::optional<T> value(std::in_place);
    if (!try_recv_into(*value)) return std::nullopt;
    return value;
  }

  // Moves the next value into `out`; false when none is waiting. The form for
  // values that cost something to make empty.
  bool try_recv_into(T& out) {
    if (!shared_ || !shared_->queue.try_dequeue(out)) return false;
    shared_->held.fetch_sub(1, std::memory_order_relaxed);
    return true;
  }

  // Values a full channel has dropped so far.
  std::uint64_t dropped() const noexcept { return shared_ ? shared_->dropped.load(std::memory_order_relaxed) : 0; }

  explicit operator bool() const noexcept { return shared_ != nullptr; }

 private:
  void close() noexcept {
    if (shared_) shared_->receiver_alive.store(false, std::memory_order_release);
    shared_.reset();
  }

  std::shared_ptr<mpsc_detail::Shared<T>> shared_;
};

// A channel of at most `most` values waiting (unbounded without one).
template <class T>
std::pair<MpscSender<T>, MpscReceiver<T>> make_mpsc(std::size_t most = std::numeric_limits<std::size_t>::max()) {
  auto shared = std::make_shared<mpsc_detail::Shared<T>>();
  shared->most = most;
  return {MpscSender<T>(shared), MpscReceiver<T>(shared)};
}

}  // namespace orvane::player
