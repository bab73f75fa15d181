#pragma once
// Routing OSC notes to a MIDI output port: the switch, and the route thread
// behind it, which plays each message on the port at the moment it is due
// and silences the port when routing ends.
#include <chrono>
#include <cstddef>
#include <memory>

#include "base/channel.hpp"
#include "osc/live_out.hpp"
#include "player/midi_out.hpp"

namespace orvane::osc {

// How long the route thread waits when nothing is waiting to be due.
inline constexpr std::chrono::milliseconds kIdleWake{200};
// Messages may be dated up to an hour ahead; at most this many wait at
// once, and one arriving beyond that is dropped.
inline constexpr std::size_t kMostWaiting = 65536;

// Routing off when `sink` is empty: notes go to the player again, and the
// old route thread (if any) silences its port and ends by itself, not waited
// for. Otherwise on, to a new route thread that owns `sink`. Called on the
// main thread.
void route(LiveOut& out, std::unique_ptr<player::Sink> sink);

// The route thread's body: delivers each message at its instant, those due
// together in arrival order; when every sender is gone, sends sustain off
// and all notes off on the 16 channels and drops the sink.
void route_thread(orvane_core::Receiver<Routed> from, std::unique_ptr<player::Sink> sink);

}  // namespace orvane::osc
