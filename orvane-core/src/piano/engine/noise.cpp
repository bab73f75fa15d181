#include "piano/engine/noise.hpp"

#include <algorithm>
#include <cmath>

#include "base/panic.hpp"
#include "base/rng.hpp"

namespace orvane_core::piano::engine {

void Noise::add(std::span<float> buffer, std::size_t n, std::uint64_t clock, double rate) noexcept {
  ORVANE_ASSERT(buffer.size() >= n, "a noise buffer is shorter than its block");
  for (std::size_t i = 0; i < n && clock + i < end; ++i) {
    const double t = static_cast<double>(clock + i);
    rng += SplitMix64::kIncrement;
    const double u = static_cast<double>(SplitMix64::mix(rng) >> 11) * 0x1p-53;
    const double x = u * 2.0 - 1.0;
    const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    // A time constant or ramp of 0 is its limit (e^(-t/0) is 1 at t = 0 and 0
    // after; a ramp of no length is whole), where the formula would be 0/0.
    const double fall = decay > 0.0 ? std::exp(-t / rate / decay) : (t == 0.0 ? 1.0 : 0.0);
    const double ramp = attack > 0.0 ? std::min(t / attack, 1.0) : 1.0;
    buffer[i] += static_cast<float>(fall * ramp * gain * y);
  }
}

}  // namespace orvane_core::piano::engine
