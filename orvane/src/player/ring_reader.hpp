#pragma once
// The consumer side of the sample ring. Every output of the live player fills
// its device buffers through RingReader::fill, which also keeps the books the
// rest of the player relies on: the cycle count and device buffer size, the
// mute ramp, silence and the underrun count on a shortfall, the audio clock
// that stamps live events, and the wake-up of the render thread.
//
// One reader per player, owned by the output side; one thread at a time
// calls fill. It allocates nothing, takes no lock it would wait for, and
// touches each sample once.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "player/clock.hpp"
#include "player/spsc_ring.hpp"
#include "player/stats.hpp"
#include "player/wake.hpp"

namespace orvane::player {

class RingReader {
 public:
  RingReader(std::shared_ptr<Stats> stats, RingConsumer<float> consumer, std::shared_ptr<Clock> clock,
             std::shared_ptr<Wake> wake, double rate);

  // Fills `buffer` (interleaved frames of `channels` samples, channels >= 1)
  // from the ring, padding a shortfall with silence. Every sample is written.
  // A buffer bound for the device is copied to the tap, when there is one,
  // as far as the tap's ring has room.
  void fill(std::span<float> buffer, unsigned channels, bool to_device = true) noexcept;

  void set_tap(RingProducer<float> tap) { tap_.emplace(std::move(tap)); }

  float ramp_gain() const noexcept { return ramp_gain_; }
  const std::shared_ptr<Stats>& stats() const noexcept { return stats_; }
  // The ring's size in samples.
  std::size_t capacity() const noexcept { return consumer_.capacity(); }

 private:
  std::shared_ptr<Stats> stats_;
  RingConsumer<float> consumer_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<Wake> wake_;
  std::optional<RingProducer<float>> tap_;
  float ramp_gain_ = 1.0f;
  float ramp_step_;  // a full swing in 5 ms
};

}  // namespace orvane::player
