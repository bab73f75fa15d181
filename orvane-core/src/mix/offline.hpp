#pragma once
// The offline render driver: every render that is not live. It hands an
// engine the events of a performance block by block, renders 1024-frame
// blocks until the engine is idle after the last event or a length limit is
// reached, and returns both channels as f64. It can report each block's cost
// and lets its caller watch progress and cancel.
//
// TARVO_RENDER_AS_LIVE (any value, the empty text too; read once per process)
// offers the engine no lookahead, so offline renders sound as live ones do.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "frame/engine.hpp"
#include "frame/midi.hpp"
#include "frame/render.hpp"

namespace orvane_core::mix {

// The cost of one rendered block.
struct BlockCost {
  float load = 0.0f;           // seconds in the engine's process / the block's duration (1.0 = real time)
  std::uint16_t note_ons = 0;  // kind-0 events handed over for the block
  std::uint16_t voices = 0;    // active voices after the block, held at 65535

  // load in the low 32 bits, note_ons next, voices in the top 16.
  std::uint64_t packed() const noexcept;
  static BlockCost unpacked(std::uint64_t bits) noexcept;

  friend bool operator==(const BlockCost&, const BlockCost&) = default;
};

struct Channels {
  std::vector<double> left;
  std::vector<double> right;  // the same length
};

// Called on the caller's thread after each block but the last with the
// progress 0..1; answering false ends the render with what it has.
using Watch = std::function<bool(double progress)>;

// Renders `events` (in time order, seconds) on `engine` at `rate`, for at most
// `tail` seconds after the last event. A block cost is appended to `costs`
// for every block when it is given. The result starts where the events start
// (the engine's latency is taken off the front). A render that ends because
// the engine fell idle has its last 10 ms faded to 0. Never fails.
Channels render_offline_watched(Engine& engine, std::span<const midi::Event> events, double rate, double tail,
                                std::vector<BlockCost>* costs, const Watch& watch);

// Where a render's blocks go as they are rendered: each call brings the next
// frames of both channels (equal lengths, at most a block), the latency and
// the length limit already taken off.
using BlockSink = std::function<void(std::span<const float> left, std::span<const float> right)>;

// The same render handing its frames to `sink` as f32 blocks instead of
// keeping them: the caller keeps what it needs (a take of f32 samples, a
// file), so the song is never held as f64.
void render_offline_into(Engine& engine, std::span<const midi::Event> events, double rate, double tail,
                         std::vector<BlockCost>* costs, const Watch& watch, const BlockSink& sink);

// The same, never cancelled.
Channels render_offline_timed(Engine& engine, std::span<const midi::Event> events, double rate, double tail,
                              std::vector<BlockCost>* costs);

// A finished render at gain 1: the tail below -90 dBFS cut, but never shorter
// than min_seconds.
render::Rendered package(std::span<const double> left, std::span<const double> right, double min_seconds,
                         std::uint64_t notes, std::uint32_t rate);

}  // namespace orvane_core::mix
