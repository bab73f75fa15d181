#pragma once
// The audio clock live event sources stamp with: where the output stands in
// frames. The output side (the ring reader, or the host renderer) moves it
// after each cycle; between cycles the position runs on with the wall clock
// from the last update, so stamps are finer than a device period.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace orvane::player {

struct Clock {
  Clock(double rate_hz, bool host_mode) : rate(rate_hz), host(host_mode) {}

  // Frames now: `played` in host mode, else the last update carried on by the
  // time since it (saturating: a negative result gives 0), never less than
  // an earlier reading: a cycle that ran late lands its update behind where
  // the wall clock had carried the position, and a source's stamps running
  // back would put its later events (a note off, all notes off) before its
  // earlier ones.
  std::uint64_t now() const noexcept;
  // Nanoseconds from `start` to now; 0 if the clock reads earlier.
  std::uint64_t nanos_since_start() const noexcept;
  // The output side after a cycle that took n frames from the ring.
  void advance(std::uint64_t n) noexcept;

  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::atomic<std::uint64_t> played{0};  // frames taken from the ring (host: rendered for the host)
  // The last update, read as a snapshot: frames stored first, then the time
  // (release); a position read between the two stores runs at most one
  // cycle ahead, never behind, so an event stamped from it is never late.
  std::atomic<std::uint64_t> at_nanos{0};
  std::atomic<std::uint64_t> at_frames{0};
  mutable std::atomic<std::uint64_t> latest{0};  // the largest reading given
  const double rate;
  const bool host;
};

}  // namespace orvane::player
