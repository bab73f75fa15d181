/*
 * Draws random curves from a seed and reads them as smooth offsets to a partial's level, ring and
 * bloom. The two factories fill a Voice with one layer or two; the three queries then sum the
 * layers' curves by weight, scale the sum by the amount and clamp it. A layer's curves share one
 * random stream, so changing the order or number of draws changes the voice that a given seed
 * gives.
 */
#include "piano/model/piano_voice.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvane_core::piano::voice {
namespace {

constexpr std::uint64_t kLayerStream = 0x9e370fb8b1149115ULL;
// The template layer's weight beside a seed layer of 0.3: sqrt(1 - 0.3^2).
constexpr double kTemplateWeight = 0.9539392014169457;

// Octaves above the piano's lowest A; everything at or below it is 0.
double octaves(double f) { return std::log2(std::max(f / 27.5, 1.0)); }

}  // namespace

Curve Curve::make(SplitMix64& stream, double low, double high) {
  Curve c;
  double sum_sq = 0.0;
  for (auto& part : c.parts) {
    part.rate = low + (high - low) * stream.uniform();
    part.phase = 2.0 * std::numbers::pi * stream.uniform();
    part.amp = 0.5 + stream.uniform();
    sum_sq += part.amp * part.amp;
  }
  // A cosine of amplitude a has mean square a^2 / 2, hence the half under the root.
  const double norm = std::sqrt(0.5 * sum_sq);
  for (auto& part : c.parts) part.amp /= norm;
  return c;
}

double Curve::at(double x) const {
  double sum = 0.0;
  for (const auto& part : parts) sum += part.amp * std::cos(2.0 * std::numbers::pi * part.rate * x + part.phase);
  return sum;
}

Layer Layer::draw(std::uint64_t seed, double weight) {
  SplitMix64 stream(seed ^ kLayerStream);
  Layer layer;
  constexpr std::array<std::pair<double, double>, 5> ranges{
      {{0.15, 1.1}, {0.1, 0.6}, {0.1, 0.6}, {0.3, 1.5}, {0.3, 1.5}}};
  for (std::size_t i = 0; i < ranges.size(); ++i)
    layer.curves[i] = Curve::make(stream, ranges[i].first, ranges[i].second);
  layer.weight = weight;
  return layer;
}

Voice Voice::make(std::uint64_t seed, double range, std::uint64_t template_seed) {
  Voice v;
  // Seed 0 still draws its layers, but an amount of 0 makes them neutral: 0 dB for level and
  // bloom, a factor of 1 for ring.
  v.amount_ = seed != 0 ? std::clamp(range, 0.0, 16.0) : 0.0;
  // Equal seeds would draw the same layer twice, and its weights would add up to about 1.25
  // instead of combining as squares to 1.
  if (template_seed != 0 && template_seed != seed) {
    v.layers_.push_back(Layer::draw(template_seed, kTemplateWeight));
    v.layers_.push_back(Layer::draw(seed, 0.3));
  } else {
    v.layers_.push_back(Layer::draw(seed, 1.0));
  }
  return v;
}

Voice Voice::character(std::uint64_t seed, std::uint64_t second, double blend, double range) {
  Voice v;
  v.amount_ = seed != 0 ? std::clamp(range, 0.0, 16.0) : 0.0;
  const double x = std::clamp(blend, 0.0, 1.0);
  if (second != 0 && second != seed && x > 0.0) {
    // The squares of both weights sum to 1, so blending keeps the overall strength: a blend of 0.6
    // gives 0.8 and 0.6.
    v.layers_.push_back(Layer::draw(seed, std::sqrt(1.0 - x * x)));
    v.layers_.push_back(Layer::draw(second, x));
  } else {
    v.layers_.push_back(Layer::draw(seed, 1.0));
  }
  return v;
}

double Voice::level_db(unsigned k, unsigned n, double f) const {
  const double l = octaves(f);
  const double h = static_cast<double>(k) / 87.0;
  const double odd_even = (n % 2 == 1) ? 0.5 : -0.5;
  // Zero for the first partial, which therefore gets no tilt from curve 3; partial 8 gets three
  // times the curve. n must be at least 1.
  const double log_n = std::log2(static_cast<double>(n));
  double total = 0.0;
  for (const auto& layer : layers_)
    total += layer.weight *
             (4.0 * layer.curves[0].at(l) + log_n * layer.curves[3].at(h) + 2.5 * odd_even * layer.curves[4].at(h));
  return std::clamp(amount_ * total, -120.0, 120.0);
}

double Voice::ring(double f) const {
  const double l = octaves(f);
  double total = 0.0;
  for (const auto& layer : layers_) total += layer.weight * 0.5 * layer.curves[1].at(l);
  // The sum counts in doublings: 1 doubles the ring, -1 halves it.
  return std::exp2(std::clamp(amount_ * total, -6.0, 6.0));
}

double Voice::bloom_db(double f) const {
  const double l = octaves(f);
  double total = 0.0;
  for (const auto& layer : layers_) total += layer.weight * 3.5 * layer.curves[2].at(l);
  return std::clamp(amount_ * total, -96.0, 96.0);
}

}  // namespace orvane_core::piano::voice
