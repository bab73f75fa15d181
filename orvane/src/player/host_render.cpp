#include "player/host_render.hpp"

#include <algorithm>
#include <cmath>

#include "base/panic.hpp"

namespace orvane::player {

HostRender::HostRender(std::unique_ptr<Renderer> renderer, std::shared_ptr<Clock> clock,
                       std::shared_ptr<VelocityMap> velocity, std::shared_ptr<Stats> stats, std::uint64_t delay,
                       std::unique_ptr<Reaper> reaper)
    : reaper_(std::move(reaper)),
      renderer_(std::move(renderer)),
      clock_(std::move(clock)),
      velocity_(std::move(velocity)),
      stats_(std::move(stats)),
      delay_(delay),
      step_(static_cast<float>(1.0 / (renderer_->rate() * 0.005))) {
  ORVANE_ASSERT(renderer_->small(), "the host drives the renderer in pieces");
}

void HostRender::event(std::uint64_t offset, std::uint8_t channel, EventKind word) {
  const std::uint64_t time = offset + renderer_->rendered() + delay_;
  const std::uint64_t raw = word.raw();
  const auto velocity = static_cast<std::uint8_t>(raw >> 16);
  if ((raw & 0xFF) == 0 && velocity != 0) {
    const std::uint8_t used = shape(*velocity_, velocity);
    word = EventKind((raw & ~std::uint64_t{0xFF0000}) | (static_cast<std::uint64_t>(used) << 16));
  }
  renderer_->schedule(time, channel, word);
}

void HostRender::render(std::span<float> left, std::span<float> right) {
  const std::size_t n = left.size();
  ORVANE_ASSERT(right.size() >= n, "the right buffer is shorter than the left");
  renderer_->take();
  stats_->cycles.fetch_add(1, std::memory_order_relaxed);
  const float target = stats_->muted.load(std::memory_order_relaxed) ? 0.0f : 1.0f;
  for (std::size_t done = 0; done < n;) {
    const std::size_t c = std::min<std::size_t>(n - done, orvane_core::kBlock);
    renderer_->render(c);
    const auto mix_left = renderer_->out_left();
    const auto mix_right = renderer_->out_right();
    float* const out_left = left.data() + done;
    float* const out_right = right.data() + done;
    // A local gain the stores into the host's buffers cannot alias, and a
    // plain loop once the ramp is over.
    float gain = gain_;
    std::size_t j = 0;
    for (; j < c && gain != target; ++j) {
      // The gain moves before the frame is scaled: muting is heard at once.
      // A step that would leave less than half a step lands on the target:
      // 240 f32 steps of 1/240 leave 1.6e-7 where silence was meant.
      gain = std::fabs(target - gain) < 1.5f * step_ ? target : gain + std::copysign(step_, target - gain);
      out_left[j] = mix_left[j] * gain;
      out_right[j] = mix_right[j] * gain;
    }
    for (; j < c; ++j) {
      out_left[j] = mix_left[j] * gain;
      out_right[j] = mix_right[j] * gain;
    }
    gain_ = gain;
    renderer_->done(c);
    done += c;
  }
  clock_->advance(n);
}

std::uint64_t HostRender::latency() const noexcept { return delay_ + renderer_->lookahead(); }

}  // namespace orvane::player
