#pragma once
// The Renderer turns the player's engines into finished output blocks. It
// takes commands and timed events, keeps the events in (time, arrival) order
// and plays each inside the block where it falls; it mixes the current engine
// with the engines ringing out after a swap, records takes, applies the
// player volume and the live limiter, and keeps the meters and the
// once-a-second statistics.
//
// One thread drives it (the render thread, or the plug-in's audio callback),
// calling for each block, in order: take, render, reading out_left and
// out_right, done. Only that thread touches the engines; everyone else
// reaches them through the two channels, Stats and Keys.
//
// Nothing here blocks, and rendering allocates only when a capture sends
// records, a swap adds an engine, a new channel gets a level, or the event
// queue grows past what was reserved.
#include <array>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "frame/limiter.hpp"
#include "player/commands.hpp"
#include "player/keys.hpp"
#include "player/mpsc.hpp"
#include "player/reaper.hpp"
#include "player/recorder.hpp"
#include "player/stats.hpp"

namespace orvane::player {

// An event waiting in the queue; arrival breaks ties between equal times.
struct Scheduled {
  EventKind word;
  std::uint64_t time = 0;
  std::uint64_t arrival = 0;
  std::uint8_t channel = 0;
};

// A ringing engine's fade: full until deadline - length, then a straight line
// to silence at the deadline (frames of the render).
struct Fade {
  std::uint64_t deadline = 0;
  std::uint64_t length = 0;

  float gain_at(std::uint64_t t) const noexcept;
};

class Renderer {
 public:
  // Events queued at most (a flood of far-future OSC bundles must not grow
  // the queue without bound); arrivals beyond are dropped.
  static constexpr std::size_t kQueueLimit = std::size_t{1} << 20;

  Renderer(EngineBox first, MpscReceiver<TimedEvent> events, MpscReceiver<Cmd> commands, double rate,
           std::shared_ptr<Stats> stats, std::shared_ptr<Keys> keys, Recorder recorder, bool small);
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  ~Renderer();

  // Where ringing engines go once they are done: the player's reaper (without
  // one they are destroyed here).
  void retire_to(Retire retire) noexcept { retire_ = std::move(retire); }
  // Carries out every waiting command, then schedules every waiting event.
  void take();
  // Queues one event (the host's process call schedules its block's events
  // directly).
  void schedule(std::uint64_t time, std::uint8_t channel, EventKind word);
  // Renders n frames (1..1024; exactly 1024 unless small) into out_left and
  // out_right.
  void render(std::size_t n);
  // Closes the block of n frames once it has been handed on.
  void done(std::size_t n);

  std::span<const float> out_left() const noexcept { return out_left_; }
  std::span<const float> out_right() const noexcept { return out_right_; }
  bool small() const noexcept { return small_; }
  double rate() const noexcept { return rate_; }
  // Frames rendered so far: the first frame of the next block.
  std::uint64_t rendered() const noexcept { return rendered_; }
  // Engines held: the current one last, the ringing ones before it.
  std::size_t engines() const noexcept { return engines_.size(); }
  orvane_core::Engine& current() noexcept { return *engines_.back(); }
  std::size_t queued() const noexcept { return queue_.size(); }
  std::span<const Fade> fades() const noexcept { return fades_; }
  // The frames the output limiter delays by (0 without one).
  std::size_t lookahead() const noexcept { return limiter_ ? limiter_->lookahead() : 0; }

 private:
  void command(Cmd& cmd);
  void all_sound_off();
  void set_engine(EngineBox engine);
  // Tells a new engine of the note-ons already queued, in the order they
  // will play (the first 128 of the first 1,024 events), as each was told
  // when it arrived: what it builds ahead is ready when they play.
  void announce_queued(orvane_core::Engine& engine) const;
  void dispatch(std::size_t n);
  void play(const Scheduled& e);
  void retire();
  void publish();

  Recorder recorder_;
  Retire retire_;
  MpscReceiver<TimedEvent> events_;
  MpscReceiver<Cmd> commands_;
  std::optional<orvane_core::Limiter> limiter_;
  PlayerReport report_;
  std::chrono::nanoseconds busy_{0};
  std::chrono::steady_clock::time_point published_at_;

  // Per MIDI channel: controllers 1, 2 and 11 as last set, the last bend
  // (0: centre), and the file notes that started on every layer.
  std::array<std::array<std::optional<std::uint8_t>, 3>, 16> controls_{};
  std::array<std::bitset<128>, 16> file_notes_;
  std::array<std::uint16_t, 16> bend_{};
  std::vector<EngineBox> engines_;                      // the ringing ones first, the current one last
  std::vector<Fade> fades_;                             // one per ringing engine, in the same order
  std::vector<Scheduled> queue_;                        // a binary min-heap on (time, arrival)
  std::vector<std::pair<std::uint8_t, float>> levels_;  // (channel, dB), the latest change last
  std::uint64_t seq_ = 0;
  std::uint64_t rendered_ = 0;
  std::uint64_t dropped_ = 0;  // arrivals beyond kQueueLimit
  // What the pools and queues of the engines already retired had no room for.
  orvane_core::Overflows gone_overflows_;

  std::array<float, orvane_core::kBlock> scratch_left_{};
  std::array<float, orvane_core::kBlock> scratch_right_{};
  std::array<float, orvane_core::kBlock> out_left_{};
  std::array<float, orvane_core::kBlock> out_right_{};
  std::shared_ptr<Stats> stats_;
  std::shared_ptr<Keys> keys_;
  std::uint64_t period_frames_ = 0;
  double rate_;
  float gain_;               // the volume gain reached at the end of the last block
  float level_gain_ = 1.0f;  // the channel-level gain of an engine without layers, likewise
  bool small_;
};

}  // namespace orvane::player
