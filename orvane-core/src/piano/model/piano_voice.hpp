#pragma once
// The seeded voice character of a piano: smooth, seed-dependent deviations of
// every partial's level, ring (decay) and bloom. Each deviation is a sum of
// five cosines with random rates and phases (a Curve); five curves make one
// layer, and a Voice holds one layer or a blend of two. Built once per model,
// read-only afterwards, so any thread may ask it.
#include <array>
#include <cstdint>
#include <vector>

#include "base/rng.hpp"

namespace orvane_core::piano::voice {

// Sum of five cosines: value(x) = sum amp_i cos(2 pi rate_i x + phase_i), the
// amplitudes normalised to unit mean square (half the sum of squares is 1).
struct Curve {
  struct Component {
    double rate = 0.0;
    double phase = 0.0;  // radians
    double amp = 0.0;
    friend bool operator==(const Component&, const Component&) = default;
  };
  std::array<Component, 5> parts{};

  // Takes the next 15 draws of `stream`.
  static Curve make(SplitMix64& stream, double low, double high);
  double at(double x) const;
  friend bool operator==(const Curve&, const Curve&) = default;
};

// Five curves in this order: level over octaves, ring over octaves, bloom
// over octaves, level over key position (weighted by log2 n), level over key
// position (odd/even partials).
struct Layer {
  std::array<Curve, 5> curves{};
  double weight = 1.0;

  // Draws the layer from the stream whose base is seed ^ the layer constant.
  static Layer draw(std::uint64_t seed, double weight);
  friend bool operator==(const Layer&, const Layer&) = default;
};

class Voice {
 public:
  Voice() = default;

  // A seed's voice, optionally under a template's (the template layer comes
  // first and carries most of the weight).
  static Voice make(std::uint64_t seed, double range, std::uint64_t template_seed);
  // A seed's voice blended towards a second seed by `blend` (0 to 1).
  static Voice character(std::uint64_t seed, std::uint64_t second, double blend, double range);

  // Level offset in dB, [-120, 120], for partial n (1-based) of key k at f Hz.
  double level_db(unsigned k, unsigned n, double f) const;
  // Factor on the partial's ring, [1/64, 64].
  double ring(double f) const;
  // Bloom offset in dB, [-96, 96].
  double bloom_db(double f) const;

  double amount() const { return amount_; }
  const std::vector<Layer>& layers() const { return layers_; }

  friend bool operator==(const Voice&, const Voice&) = default;

 private:
  std::vector<Layer> layers_;
  double amount_ = 0.0;  // 0 to 16; 0 switches the voice off
};

}  // namespace orvane_core::piano::voice
