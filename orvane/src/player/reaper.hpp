#pragma once
// Where the render thread's finished engines go: a thread of the player's
// own that destroys them. An engine's end frees thousands of blocks and joins
// its workers, which the render thread must never wait for; it hands the
// engine over a fixed ring instead and carries on.
//
// The reaper runs at normal priority and looks at the ring every 20 ms; an
// engine waits there that long at most before it is destroyed. A full ring
// (64 engines between two looks, which no swap rate reaches) leaves the
// engine to the render thread, which then destroys it itself and counts it.
// The commands the render thread has run go the same way over a ring of
// their own (256), so that a closure's captures and storage are freed here
// too; a full ring leaves them to the render thread, counted.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "frame/engine.hpp"
#include "player/commands.hpp"
#include "player/spsc_ring.hpp"

namespace orvane::player {

// The render thread's end of the reaper's ring.
class Retire {
 public:
  Retire() = default;
  Retire(RingProducer<orvane_core::Engine*> ring, RingProducer<Cmd> spent)
      : ring_(std::move(ring)), spent_(std::move(spent)), open_(true) {}

  // Takes the engine away to be destroyed elsewhere. Without a reaper, or
  // with its ring full, the engine is destroyed here and counted.
  void operator()(orvane_core::EngineBox engine) noexcept;
  // Takes a command that has been run away to be dropped elsewhere, leaving
  // `cmd` moved-from; without a reaper it stays, and a closure that finds
  // the reaper's ring full stays, counted.
  void spent(Cmd& cmd) noexcept;
  // Engines and run commands left to the calling thread for want of room.
  std::uint64_t destroyed_here() const noexcept { return here_; }

 private:
  RingProducer<orvane_core::Engine*> ring_;
  RingProducer<Cmd> spent_;
  bool open_ = false;
  std::uint64_t here_ = 0;
};

class Reaper {
 public:
  static constexpr std::size_t kWaiting = 64;
  static constexpr std::size_t kSpent = 256;

  // Starts the thread ("orvane reaper"). Made where the player is set up,
  // never on the render thread.
  Reaper();
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;
  // Stops the thread and destroys what is still waiting. The render side
  // must be gone first.
  ~Reaper();

  // The one render-side end (a second call gives an end that destroys in
  // place).
  Retire retire();
  // Engines destroyed so far, and commands dropped (read by tests).
  std::uint64_t reaped() const noexcept { return reaped_.load(std::memory_order_relaxed); }
  std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

 private:
  void reap();

  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> reaped_{0}, dropped_{0};
  RingProducer<orvane_core::Engine*> producer_;
  RingConsumer<orvane_core::Engine*> consumer_;
  RingProducer<Cmd> spent_producer_;
  RingConsumer<Cmd> spent_consumer_;
  bool handed_ = false;
  std::jthread thread_;
};

}  // namespace orvane::player
