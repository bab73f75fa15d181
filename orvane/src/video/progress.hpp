#pragma once
// A video job's progress, shared between the job's thread (which writes the
// progress and the estimate and reads the cancel flag) and whoever shows it
// or asks it to stop. Each word is an atomic read and written with relaxed
// order: a late read only delays what it shows or when the job stops.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace orvane::video::make {

inline constexpr std::uint32_t kNoEstimate = 4294967295u;

// The one sentence of a job that was asked to stop.
inline constexpr std::string_view kCancelled = "The video was cancelled. Nothing was saved.";

struct JobProgress {
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // 0 to 1000: up to 250 while the sound renders, up to 1000 while the
  // frames are encoded.
  std::atomic<std::uint32_t> per_mille{0};
  // The encoder's estimate of the seconds left, kNoEstimate while none.
  std::atomic<std::uint32_t> seconds_left{kNoEstimate};
  std::atomic<bool> cancel{false};

  bool cancelled() const noexcept { return cancel.load(std::memory_order_relaxed); }
};

}  // namespace orvane::video::make
