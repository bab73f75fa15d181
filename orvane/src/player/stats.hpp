#pragma once
// What the player shares with the application: meters, counters, the
// once-a-second statistics report, and the few controls the application
// writes (volume, mute, the loaded file's channels). Each field has one
// writer, named beside it; the others read snapshots. Everything a second
// thread touches is atomic (relaxed: no field orders another), and the two
// lists sit behind mutexes of their own that the audio path only ever tries.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "frame/engine.hpp"

namespace orvane::player {

// The render statistics of one period (about a second), published into
// Stats::report.
struct PlayerReport {
  orvane_core::Parts parts;        // summed over the period's engines and blocks
  std::uint64_t output_nanos = 0;  // in the volume and limiter stage (while measuring)
  std::uint64_t most_engines = 0;  // largest of engines at a block's start and its Parts' `pieces`
  std::uint64_t load = 0;          // render time per audio time, per mille
  double seconds = 0.0;            // audio length of the period
  double worst_load = 0.0;         // render time per audio time of the busiest block
  orvane_core::Parts worst_parts;  // that block's counters
  std::uint64_t worst_frames = 0;  // its length
  float reduction_db = 0.0f;       // the deepest limiter gain reduction
  bool measuring = false;
};

// Capture states (Stats::capture).
inline constexpr std::uint8_t kCaptureOff = 0;
inline constexpr std::uint8_t kCaptureArmed = 1;
inline constexpr std::uint8_t kCaptureRecording = 2;

// Positions kept of output shortfalls: reserved once, never grown.
inline constexpr std::size_t kUnderrunPositions = 4096;

struct Stats {
  Stats() { underrun_at.reserve(kUnderrunPositions); }

  std::array<std::atomic<float>, 16> channel_db{};  // render thread: last channel level per MIDI channel
  std::mutex underrun_mutex;                        // ring reader tries it; the application locks it
  std::vector<std::uint64_t> underrun_at;           // frame positions (device frames) where the ring ran dry
  std::atomic<std::uint64_t> voices{0};             // render thread: sounding voices over all engines
  std::atomic<std::uint64_t> load{0};               // render thread: per mille over the last period
  std::atomic<std::uint64_t> underruns{0};          // output side
  std::atomic<std::uint64_t> late{0};               // render thread: events played after their block began
  std::atomic<std::uint64_t> dropped{0};            // render thread: events a full queue left out
  std::atomic<std::uint64_t> pool_full{0};          // render thread: fallbacks of full pools (engines', reaper's)
  std::atomic<std::uint64_t> queue_full{0};         // render thread: what the engines' full queues left out
  std::atomic<std::uint64_t> ringing{0};            // render thread: engines ringing out
  std::mutex report_mutex;                          // render thread tries it
  std::optional<PlayerReport> report;               // replaced once a second
  std::atomic<std::uint64_t> pulled{0};             // output side: frames asked, padding included
  std::atomic<std::uint64_t> cycles{0};             // output side: device periods or host blocks
  std::atomic<std::uint64_t> device_frames{0};      // output side: most frames one cycle asked (from its third)
  std::atomic<std::uint64_t> device_buffer{0};      // output side: frames the device holds, heard after the ring's
  std::atomic<std::uint64_t> rendered{0};           // render thread
  std::atomic<std::uint64_t> captured{0};           // render thread: frames in the running capture
  std::atomic<float> peak_left{0.0f};               // render thread raises; the application takes and resets
  std::atomic<float> peak_right{0.0f};
  std::atomic<std::uint16_t> file_channels{0};  // application: channels the loaded MIDI file uses
  std::atomic<float> volume_db{0.0f};           // application: -18..18 dB
  std::atomic<float> reduction_db{0.0f};        // render thread raises; the application takes and resets
  std::atomic<float> reduction_db_2{0.0f};      // render thread raises; the OSC limiting report takes
  std::atomic<bool> started{false};             // render thread; the output side counts shortfalls once set
  std::atomic<bool> muted{false};               // application: the output ramps to silence while set
  // Application: the frame (counted as `pulled` counts) from which the output
  // is silent, faded over the 5 ms before it; a timed run ends there exactly,
  // whatever the device still holds when it is closed.
  std::atomic<std::uint64_t> silent_from{~std::uint64_t{0}};
  std::atomic<std::uint8_t> capture{kCaptureOff};  // render thread

  // Set once by the render thread as it ends on an error, after the reason;
  // the player is silent from then on and its owner should stop it.
  std::atomic<bool> render_failed{false};
  std::array<char, 160> render_failure{};  // render thread, before the flag; a text cut to fit

  // Why the render thread ended, once it has ended on an error.
  std::optional<std::string> render_stopped() const;
  // Records the reason and sets the flag; allocates nothing (the reason may
  // be that memory ran out).
  void render_stopped_by(const char* why) noexcept;
};

// Sleeps up to `most`, or less when the render thread has ended on an error
// (checked every 10 ms): then the reason.
std::optional<std::string> sleep_unless_stopped(const Stats& stats, std::chrono::milliseconds most);

// Raises an atomic maximum to at least `value`.
template <class T>
void raise_to(std::atomic<T>& cell, T value) noexcept {
  T seen = cell.load(std::memory_order_relaxed);
  while (seen < value && !cell.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace orvane::player
