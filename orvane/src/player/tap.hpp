#pragma once
// The output tap: a development aid that copies what the device outputs
// hand to the device into a WAV file (f32 stereo, WAVE_FORMAT_EXTENSIBLE),
// named by ORVANE_TAP_WAV. The output side copies into a lock-free ring
// and never waits; the tap thread empties the ring into the file and keeps
// the header's sizes at most about a second behind, so the file can be read
// while the program runs, or after it was killed.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "player/spsc_ring.hpp"

namespace orvane::player {

// The running tap thread; it ends by itself once `stop` is set and the ring
// is empty, writing the final sizes. Destroying it joins it.
class Tap {
 public:
  Tap(std::FILE* file, RingConsumer<float> consumer, std::shared_ptr<std::atomic<bool>> stop);
  ~Tap();
  Tap(Tap&&) noexcept = default;

 private:
  std::jthread thread_;
};

// The tap's header, both sizes given.
std::string tap_header(double rate, std::uint32_t data_bytes);

struct TapSetup {
  RingProducer<float> producer;
  Tap tap;
};

// Opens `path` and starts the tap; on failure prints "the tap {path}: {why}"
// and gives none.
std::optional<TapSetup> tap_start(const std::string& path, double rate, std::shared_ptr<std::atomic<bool>> stop);

}  // namespace orvane::player
