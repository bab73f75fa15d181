#pragma once
// The renderer driven by the host's process call instead of a render thread:
// no ring, no device and no pacing; the host's buffers take the chunks
// directly. It stamps the host's events with sample times, reshapes note-on
// velocities through the keyboard's velocity map, ramps the sound down and
// up over 5 ms when the application mutes it, moves the player's clock by
// the frames rendered and tells the host its latency.
//
// One thread at a time calls it (the plug-in holds it under its own lock);
// the clock and the velocity map's last-hit word are what other threads
// read of it.
#include <cstdint>
#include <memory>
#include <span>

#include "player/clock.hpp"
#include "player/reaper.hpp"
#include "player/renderer.hpp"
#include "player/stats.hpp"
#include "player/velocity.hpp"

namespace orvane::player {

class HostRender {
 public:
  // `renderer` must be in small-block mode, so that chunks of any length
  // render; `delay` frames are added to every event's time. The reaper the
  // renderer retires its engines to (if any) goes with it: the plug-in may
  // keep the host side after the player is gone.
  HostRender(std::unique_ptr<Renderer> renderer, std::shared_ptr<Clock> clock, std::shared_ptr<VelocityMap> velocity,
             std::shared_ptr<Stats> stats, std::uint64_t delay, std::unique_ptr<Reaper> reaper = nullptr);

  // Queues one event `offset` frames into the coming block.
  void event(std::uint64_t offset, std::uint8_t channel, EventKind word);
  // Renders left.size() frames into both buffers (right holds at least as
  // many); a block of 0 frames still takes commands, counts the pull and
  // moves the clock by nothing.
  void render(std::span<float> left, std::span<float> right);
  // The delay plus the output limiter's look-ahead, in frames.
  std::uint64_t latency() const noexcept;

  Renderer& renderer() noexcept { return *renderer_; }
  const Renderer& renderer() const noexcept { return *renderer_; }
  std::uint64_t delay() const noexcept { return delay_; }
  float gain() const noexcept { return gain_; }

 private:
  std::unique_ptr<Reaper> reaper_;  // destroyed after the renderer, which hands it engines
  std::unique_ptr<Renderer> renderer_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<VelocityMap> velocity_;
  std::shared_ptr<Stats> stats_;
  std::uint64_t delay_ = 0;
  float gain_ = 1.0f;  // the mute ramp's, 0..1
  float step_ = 0.0f;  // a full ramp in 5 ms
};

}  // namespace orvane::player
