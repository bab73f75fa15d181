#pragma once
// SplitMix64: the one source of randomness in every render. The same seed gives
// the same stream on every machine, which is what lets renders be compared and
// disk caches be shared. Never use std::rand or <random> engines in sound code.
#include <cstdint>

namespace orvane_core {

class SplitMix64 {
 public:
  static constexpr std::uint64_t kIncrement = 0x9e3779b97f4a7c15ULL;

  constexpr explicit SplitMix64(std::uint64_t seed = 0) noexcept : state_(seed) {}

  // Next 64-bit draw: the state moves by the golden-ratio increment and the
  // standard finaliser mixes it.
  constexpr std::uint64_t next() noexcept {
    state_ += kIncrement;
    return mix(state_);
  }

  // Uniform in [0, 1): the top 53 bits of a draw times 2^-53.
  constexpr double uniform() noexcept { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

  // Normal-like: four uniforms summed, scaled to unit variance and zero mean
  // (sum x 1.732 - 3.464), bounded to about +-3.46.
  constexpr double normal_like() noexcept {
    double sum = uniform();
    sum += uniform();
    sum += uniform();
    sum += uniform();
    return sum * 1.732 - 3.464;
  }

  constexpr std::uint64_t state() const noexcept { return state_; }

  // The finaliser alone, for hashing a seed and a counter into one value.
  static constexpr std::uint64_t mix(std::uint64_t z) noexcept {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

}  // namespace orvane_core
