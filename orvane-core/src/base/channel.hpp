#pragma once
// The one channel between threads: many senders, one receiver, unbounded,
// values arrive in the order they were sent. Workers report over it and
// owners poll it without blocking (`try_recv`) or wait on it (`recv`).
//
// Disconnection follows the senders and the receiver: when the last Sender is
// gone, `recv` drains what is queued and then answers nothing; when the
// Receiver is gone, `send` answers false, so a worker notices that nobody
// listens any more and can stop.
//
// Not for the audio thread: sending may allocate and takes a mutex. The render
// thread's own queues are lock-free rings.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orvane_core {

namespace channel_detail {
template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
};
}  // namespace channel_detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Sender(const Sender& other) : shared_(other.shared_) {
    if (shared_) {
      std::lock_guard lock(shared_->mutex);
      ++shared_->senders;
    }
  }
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues the value; false (and the value dropped) when the receiver is gone.
  bool send(T value) const {
    if (!shared_) return false;
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive) return false;
      shared_->queue.push_back(std::move(value));
    }
    shared_->ready.notify_one();
    return true;
  }

  explicit operator bool() const noexcept { return shared_ != nullptr; }

 private:
  void release() noexcept {
    if (!shared_) return;
    bool last;
    {
      std::lock_guard lock(shared_->mutex);
      last = --shared_->senders == 0;
    }
    if (last) shared_->ready.notify_all();
    shared_.reset();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // The next value if one is queued; never blocks.
  std::optional<T> try_recv() {
    if (!shared_) return std::nullopt;
    std::lock_guard lock(shared_->mutex);
    return pop_locked();
  }

  // Waits for the next value; nothing once every sender is gone and the
  // queue is empty.
  std::optional<T> recv() {
    if (!shared_) return std::nullopt;
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait(lock, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    return pop_locked();
  }

  // As recv, giving up after the timeout.
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    if (!shared_) return std::nullopt;
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait_for(lock, timeout, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    return pop_locked();
  }

  // True when no sender is left (queued values may still be waiting).
  bool disconnected() const {
    if (!shared_) return true;
    std::lock_guard lock(shared_->mutex);
    return shared_->senders == 0;
  }

  explicit operator bool() const noexcept { return shared_ != nullptr; }

 private:
  std::optional<T> pop_locked() {
    if (shared_->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(shared_->queue.front()));
    shared_->queue.pop_front();
    return value;
  }

  void close() noexcept {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      shared_->queue.clear();
    }
    shared_.reset();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

// A connected pair: one sender (copy it for more) and the receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace orvane_core
