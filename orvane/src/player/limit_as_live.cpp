#include "player/limit_as_live.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "frame/limiter.hpp"

namespace orvane::player {
namespace {

constexpr float kDrive = 1.9952624f;    // +6 dB into the limiter, as the player drives it
constexpr float kUndrive = 0.5011872f;  // -6 dB after it
constexpr std::size_t kBlock = 128;

}  // namespace

float limit_as_live(std::vector<float>& left, std::vector<float>& right, float band_db, double rate) {
  auto limiter = orvane_core::Limiter::live(rate);
  const std::size_t look = limiter.lookahead();
  const float g = std::pow(10.0f, band_db / 20.0f) * kDrive;
  left.resize(left.size() + look, 0.0f);
  if (right.size() < left.size()) right.resize(left.size(), 0.0f);
  const std::size_t blocks = std::min((left.size() + kBlock - 1) / kBlock, (right.size() + kBlock - 1) / kBlock);
  float least = 1.0f;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t at = b * kBlock;
    const std::size_t n = std::min(kBlock, left.size() - at);
    // The limiter takes the right channel at least as long as the left block.
    const std::size_t nr = std::min(kBlock, right.size() - at);
    const float f =
        limiter.process(std::span<float>(left.data() + at, n), std::span<float>(right.data() + at, nr), g, g);
    if (!std::isnan(f)) least = std::min(least, f);
  }
  const float reduction = std::max(0.0f, -20.0f * std::log10(std::max(least, 0.000001f)));
  left.erase(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(std::min(look, left.size())));
  right.erase(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(std::min(look, right.size())));
  for (auto& x : left) x *= kUndrive;
  for (auto& x : right) x *= kUndrive;
  return reduction;
}

}  // namespace orvane::player
