#pragma once
// What the render thread lets go of without freeing it there: an ended
// voice's storage, and the notes it took from the render-ahead workers with
// what their voices did not keep. They wait in a fixed ring until a worker
// frees them, so a block frees nothing. The render thread is the ring's one
// writer; one worker at a time empties it.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "piano/engine/note_prepare.hpp"
#include "piano/engine/osc.hpp"
#include "piano/model/strands.hpp"

namespace orvane_core::piano::engine {

// Storage let go of; each part may be empty.
struct Remains {
  std::unique_ptr<ReadyNote> note;
  std::vector<Osc> partials;
  std::vector<float> residual_left, residual_right;
  std::vector<strands::Link> links;
};

class RemainsRing {
 public:
  static constexpr std::size_t kSlots = 1024;

  // The writer: moves `r` into the ring, leaving it empty; false (and `r`
  // as it was) when the ring is full.
  bool push(Remains& r) noexcept {
    const std::uint64_t w = written_.load(std::memory_order_relaxed);
    if (w - read_.load(std::memory_order_acquire) >= kSlots) return false;
    Remains& slot = slots_[w % kSlots];
    // The slot was emptied by the sweep, so moving in frees nothing.
    slot.note = std::move(r.note);
    slot.partials = std::move(r.partials);
    slot.residual_left = std::move(r.residual_left);
    slot.residual_right = std::move(r.residual_right);
    slot.links = std::move(r.links);
    written_.store(w + 1, std::memory_order_release);
    return true;
  }

  // The reader (one thread at a time): frees everything written so far;
  // the number of items freed.
  std::size_t sweep() noexcept {
    const std::uint64_t r = read_.load(std::memory_order_relaxed);
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    for (std::uint64_t i = r; i < w; ++i) {
      Remains gone = std::move(slots_[i % kSlots]);
      slots_[i % kSlots] = Remains{};
    }
    read_.store(w, std::memory_order_release);
    return static_cast<std::size_t>(w - r);
  }

  // Items written and not yet freed.
  std::size_t waiting() const noexcept {
    return static_cast<std::size_t>(written_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire));
  }

 private:
  std::array<Remains, kSlots> slots_;
  std::atomic<std::uint64_t> written_{0}, read_{0};
};

}  // namespace orvane_core::piano::engine
