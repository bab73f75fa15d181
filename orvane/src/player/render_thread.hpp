#pragma once
// The render thread: the only thread that calls the running engines. It
// renders blocks ahead of the output by the render-ahead delay and writes
// each into the sample ring; when the ring is full or the lead is reached it
// waits on the ring's wake-up signal, at most 2 ms, so commands and events
// still get in while it waits.
#include <atomic>
#include <cstdint>
#include <memory>

#include "player/clock.hpp"
#include "player/renderer.hpp"
#include "player/spsc_ring.hpp"
#include "player/wake.hpp"

namespace orvane::player {

struct RenderThreadState {
  std::unique_ptr<Renderer> renderer;
  RingProducer<float> ring;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<Wake> wake;
  std::shared_ptr<Stats> stats;
  std::uint64_t delay = 0;  // frames in effect
};

// How far ahead of the played position the render may stand: the delay less
// a block's margin (128 frames in small mode, else 512), not below 0.
std::uint64_t render_lead(std::uint64_t delay, bool small) noexcept;
// Whether a block of l frames may be rendered now, by the lead alone.
bool lead_allows(std::uint64_t rendered, std::uint64_t played, std::uint64_t lead, std::uint64_t l) noexcept;

// The thread's body; returns when `stop` is set, or when an engine fails
// (Stats::render_stopped then says why), dropping the renderer (and with it
// every engine) on this thread.
void render_thread(RenderThreadState state);

}  // namespace orvane::player
