#pragma once
// Where OSC notes go: to the player (routing off), or as MIDI bytes to a
// route thread that plays them on a MIDI output port at the moment each is
// due. Shared by the OSC server, its listener and the live application; the
// listener reads `routed` for every note message without a lock.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/channel.hpp"

namespace orvane::osc {

// One MIDI channel message for the route thread, with the instant it is due.
struct Routed {
  std::chrono::steady_clock::time_point due;
  std::array<std::uint8_t, 3> bytes{};
};

struct LiveOut {
  // Hands the message to the route thread; dropped when routing is off.
  // Never blocks.
  void send(std::chrono::steady_clock::time_point due, std::array<std::uint8_t, 3> bytes);
  // Notes go to the player again: `routed` first, so the listener stops
  // handing notes over before the sender goes; dropping the sender lets the
  // route thread silence its port and end by itself.
  void off();

  std::atomic<bool> routed{false};
  std::mutex mutex;                                  // guards `route`
  std::optional<orvane_core::Sender<Routed>> route;  // the route thread's channel while routing
};

}  // namespace orvane::osc
