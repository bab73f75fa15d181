#pragma once
// The strike noise of a note: white noise from the voice's own SplitMix64
// stream through a band-pass biquad, faded in over `attack` samples and
// decaying with the time constant `decay`, until the voice's clock reaches
// `end`. The voice keeps the filter state and the stream between segments,
// so the noise goes on where the last segment left it.
#include <cstddef>
#include <cstdint>
#include <span>

namespace orvane_core::piano::engine {

struct Noise {
  // Band-pass without the x1 term: y = b0 x + b2 x2 - a1 y1 - a2 y2.
  double b0 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
  std::uint64_t rng = 0;  // SplitMix64 state
  double gain = 0.0;
  double decay = 0.0;     // time constant, s
  double attack = 1.0;    // ramp length, samples
  std::uint64_t end = 0;  // voice clock at which the noise stops

  // Adds n samples (fewer where the clock reaches `end`) into buffer[0..n):
  // sample i at clock t = clock + i is
  // e^(-t / rate / decay) x min(t / attack, 1) x gain x y.
  void add(std::span<float> buffer, std::size_t n, std::uint64_t clock, double rate) noexcept;
};

}  // namespace orvane_core::piano::engine
