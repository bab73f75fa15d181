#pragma once
// A lock-free single-producer single-consumer ring of our own, for the
// player's samples and its key reports. One thread holds the producer end,
// one the consumer end; they meet only at two indices, each on a cache line
// of its own so that the two threads do not fight over one line.
//
// Both indices run modulo twice the capacity, so a full ring (write - read ==
// capacity) and an empty one (write == read) differ without a spare slot and
// the capacity need not be a power of two (the player's sample ring holds
// 2 x delay + 24,576 samples). Each end publishes its index with one release
// store after the slots it covers are written or read, and reads the other's
// with acquire.
//
// Neither end allocates or blocks after the ring is made.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/panic.hpp"

namespace orvane::player {

namespace spsc_detail {

inline constexpr std::size_t kLine = 64;

template <class T>
struct Ring {
  explicit Ring(std::size_t count) : slots(count), capacity(count) {
    ORVANE_ASSERT(count > 0, "a ring needs room for at least one item");
  }

  std::size_t advance(std::size_t index, std::size_t n) const noexcept {
    const std::size_t next = index + n;
    return next >= 2 * capacity ? next - 2 * capacity : next;
  }
  std::size_t used(std::size_t w, std::size_t r) const noexcept { return w >= r ? w - r : w + 2 * capacity - r; }
  std::size_t slot(std::size_t index) const noexcept { return index >= capacity ? index - capacity : index; }

  // The n slots from `index` on, as one or two runs (the second after the wrap).
  template <class U>
  std::array<std::span<U>, 2> runs(U* base, std::size_t index, std::size_t n) const noexcept {
    const std::size_t first = slot(index);
    const std::size_t head = std::min(n, capacity - first);
    return {std::span<U>(base + first, head), std::span<U>(base, n - head)};
  }

  std::vector<T> slots;
  const std::size_t capacity;
  alignas(kLine) std::atomic<std::size_t> write{0};  // the producer's
  alignas(kLine) std::atomic<std::size_t> read{0};   // the consumer's
};

}  // namespace spsc_detail

template <class T>
class RingProducer {
 public:
  RingProducer() = default;
  explicit RingProducer(std::shared_ptr<spsc_detail::Ring<T>> ring) : ring_(std::move(ring)) {}

  std::size_t capacity() const noexcept { return ring_->capacity; }
  // Slots the consumer has left free, read afresh.
  std::size_t free() noexcept {
    read_ = ring_->read.load(std::memory_order_acquire);
    return ring_->capacity - ring_->used(write_, read_);
  }
  // The next n slots to write (n at most free()), as one or two runs.
  std::array<std::span<T>, 2> claim(std::size_t n) noexcept {
    ORVANE_ASSERT(n <= ring_->capacity - ring_->used(write_, read_), "a ring write beyond its free room");
    return ring_->runs(ring_->slots.data(), write_, n);
  }
  // Hands the n claimed slots to the consumer.
  void publish(std::size_t n) noexcept {
    write_ = ring_->advance(write_, n);
    ring_->write.store(write_, std::memory_order_release);
  }
  // Writes one item; false when the ring is full.
  bool push(const T& item) noexcept {
    if (free() == 0) return false;
    claim(1)[0][0] = item;
    publish(1);
    return true;
  }
  // Moves one item in; false (the item as it was) when the ring is full.
  bool push_moved(T& item) noexcept {
    if (free() == 0) return false;
    claim(1)[0][0] = std::move(item);
    publish(1);
    return true;
  }

 private:
  std::shared_ptr<spsc_detail::Ring<T>> ring_;
  std::size_t write_ = 0;  // as last published
  std::size_t read_ = 0;   // the consumer's index as last seen
};

template <class T>
class RingConsumer {
 public:
  RingConsumer() = default;
  explicit RingConsumer(std::shared_ptr<spsc_detail::Ring<T>> ring) : ring_(std::move(ring)) {}

  std::size_t capacity() const noexcept { return ring_->capacity; }
  // Items the producer has published and this end has not released.
  std::size_t available() noexcept {
    write_ = ring_->write.load(std::memory_order_acquire);
    return ring_->used(write_, read_);
  }
  // The next n items (n at most available()), as one or two runs.
  std::array<std::span<const T>, 2> peek(std::size_t n) const noexcept {
    ORVANE_ASSERT(n <= ring_->used(write_, read_), "a ring read beyond what was written");
    return ring_->runs(static_cast<const T*>(ring_->slots.data()), read_, n);
  }
  // Gives n read items' slots back to the producer.
  void release(std::size_t n) noexcept {
    read_ = ring_->advance(read_, n);
    ring_->read.store(read_, std::memory_order_release);
  }
  // Takes one item; false when the ring is empty.
  bool pop(T& out) noexcept {
    if (available() == 0) return false;
    out = peek(1)[0][0];
    release(1);
    return true;
  }
  // Takes one item by moving it out, leaving its slot moved-from.
  bool pop_moved(T& out) noexcept {
    if (available() == 0) return false;
    out = std::move(ring_->slots[ring_->slot(read_)]);
    release(1);
    return true;
  }

 private:
  std::shared_ptr<spsc_detail::Ring<T>> ring_;
  std::size_t read_ = 0;   // as last released
  std::size_t write_ = 0;  // the producer's index as last seen
};

// A new empty ring of `capacity` items (value-initialised), as its two ends.
template <class T>
std::pair<RingProducer<T>, RingConsumer<T>> make_ring(std::size_t capacity) {
  auto ring = std::make_shared<spsc_detail::Ring<T>>(capacity);
  return {RingProducer<T>(ring), RingConsumer<T>(ring)};
}

}  // namespace orvane::player
