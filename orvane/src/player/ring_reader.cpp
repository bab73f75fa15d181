#include "player/ring_reader.hpp"

#include <algorithm>
#include <mutex>

#include "base/panic.hpp"

namespace orvane::player {

RingReader::RingReader(std::shared_ptr<Stats> stats, RingConsumer<float> consumer, std::shared_ptr<Clock> clock,
                       std::shared_ptr<Wake> wake, double rate)
    : stats_(std::move(stats)),
      consumer_(std::move(consumer)),
      clock_(std::move(clock)),
      wake_(std::move(wake)),
      ramp_step_(static_cast<float>(1.0 / (0.005 * rate))) {
  // Frames never straddle the wrap only if the ring holds whole frames.
  ORVANE_ASSERT(consumer_.capacity() % 2 == 0, "a stereo sample ring of an odd size");
}

void RingReader::fill(std::span<float> buffer, unsigned channels, bool to_device) noexcept {
  ORVANE_ASSERT(channels >= 1, "an output with no channels");
  Stats& stats = *stats_;
  const std::size_t f = buffer.size() / channels;

  // The first two cycles of a device are often odd sizes (priming); they do
  // not count towards the buffer size the delay is raised for.
  if (stats.cycles.fetch_add(1, std::memory_order_relaxed) >= 2) raise_to<std::uint64_t>(stats.device_frames, f);
  const float target = stats.muted.load(std::memory_order_relaxed) ? 0.0f : 1.0f;
  const std::size_t n = std::min(f, consumer_.available() / 2);
  const std::uint64_t first = stats.pulled.load(std::memory_order_relaxed);
  const std::uint64_t end = stats.silent_from.load(std::memory_order_relaxed);
  const float fade_frames = 1.0f / ramp_step_;

  // Frames taken from the ring, in one or two runs of interleaved pairs (the
  // ring holds whole frames: its writer always writes pairs).
  std::size_t frame = 0;
  for (const auto run : consumer_.peek(2 * n)) {
    for (std::size_t j = 0; j + 1 < run.size(); j += 2, ++frame) {
      if (ramp_gain_ != target)
        ramp_gain_ =
            ramp_gain_ < target ? std::min(ramp_gain_ + ramp_step_, target) : std::max(ramp_gain_ - ramp_step_, target);
      float gain = ramp_gain_;
      if (const std::uint64_t at = first + frame; at + static_cast<std::uint64_t>(fade_frames) >= end)
        gain *= at >= end ? 0.0f : std::min(static_cast<float>(end - at) / fade_frames, 1.0f);
      const float l = run[j] * gain, r = run[j + 1] * gain;
      float* out = buffer.data() + frame * channels;
      if (channels == 1) {
        // Both sides, so a layer panned right is not lost on a mono device.
        out[0] = 0.5f * (l + r);
      } else {
        out[0] = l;
        out[1] = r;
        std::fill(out + 2, out + channels, 0.0f);
      }
    }
  }
  consumer_.release(2 * n);
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(n * channels), buffer.end(), 0.0f);

  const std::uint64_t p = stats.pulled.fetch_add(f, std::memory_order_relaxed);
  if (n < f && stats.started.load(std::memory_order_relaxed)) {
    stats.underruns.fetch_add(1, std::memory_order_relaxed);
    std::unique_lock lock(stats.underrun_mutex, std::try_to_lock);
    if (lock.owns_lock() && stats.underrun_at.size() < kUnderrunPositions &&
        stats.underrun_at.size() < stats.underrun_at.capacity())
      stats.underrun_at.push_back(p + n);
  }

  if (tap_ && to_device) {
    // The first two channels of each frame (a mono device's one, twice).
    const std::size_t frames = std::min(f, tap_->free() / 2);
    std::size_t i = 0;
    for (const auto run : tap_->claim(2 * frames))
      for (float& x : run) {
        const std::size_t frame_at = i / 2, side = channels == 1 ? 0 : i % 2;
        x = buffer[frame_at * channels + side];
        ++i;
      }
    tap_->publish(2 * frames);
  }

  clock_->advance(n);
  wake_->ring();
}

}  // namespace orvane::player
