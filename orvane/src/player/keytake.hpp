#pragma once
// Key takes: what the keyboard played, recorded as events, and a thread that
// plays a finished take back through the engine or out of the thru port, once
// or over and over.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "frame/engine.hpp"
#include "player/clock.hpp"
#include "player/mpsc.hpp"

namespace orvane::player {

struct ThruPort;

// The recorder every keyboard event source reports to.
class KeyTake {
 public:
  // Records one event while recording; channel levels are never recorded.
  void played(std::uint64_t time, orvane_core::EventKind word);
  bool recording() const;
  // Begins a recording with an empty list.
  void start();
  // Ends the recording and hands over what it holds (nothing when none ran).
  std::optional<std::vector<std::pair<std::uint64_t, orvane_core::EventKind>>> stop();

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<std::pair<std::uint64_t, orvane_core::EventKind>>> events_;
};

// A finished take: events at seconds from its start, in time order.
struct Take {
  std::vector<std::pair<double, orvane_core::EventKind>> events;
  double length = 0.05;
};

// A running playback; dropping it stops the thread, which then releases
// every key and pedal it put down and sets `done`.
struct Playing {
  Playing(std::shared_ptr<std::atomic<bool>> stop_flag, std::shared_ptr<std::atomic<bool>> done_flag)
      : stop(std::move(stop_flag)), done(std::move(done_flag)) {}
  Playing(Playing&&) noexcept = default;
  Playing& operator=(Playing&&) noexcept = default;
  ~Playing() {
    if (stop) stop->store(true);
  }

  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> done;
};

namespace keytake {

// Starts the playback thread. `channel` is read at every event and `loop` at
// the end of every pass; `lead` is the player's delay in frames.
Playing play(MpscSender<orvane_core::TimedEvent> events, std::shared_ptr<ThruPort> thru, std::shared_ptr<Clock> clock,
             std::shared_ptr<const Take> take, std::shared_ptr<std::atomic<bool>> stop,
             std::shared_ptr<std::atomic<std::uint8_t>> channel, std::shared_ptr<std::atomic<bool>> loop,
             std::shared_ptr<std::atomic<bool>> done, std::uint64_t lead);

}  // namespace keytake

}  // namespace orvane::player
