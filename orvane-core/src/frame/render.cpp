/*
 * Makes the float take in three steps: a walk back from the end finds the last audible frame, a
 * short fade lengthens that cut, and the kept frames are converted while their peak is taken. The
 * fade's frames are written twice, first at the full gain with the rest and then again with the
 * falling gain. The quality names are fixed texts that other code may build keys from.
 */
#include "frame/render.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace orvane_core {

std::string_view name(QualityLevel quality) noexcept {
  switch (quality) {
    case QualityLevel::Draft:
      return "Draft";
    case QualityLevel::Regular:
      return "Regular";
    case QualityLevel::Final:
      return "Final";
  }
  // Reached by a value cast from outside the three enumerators, so the function still returns a
  // name.
  return "Regular";
}

}  // namespace orvane_core

namespace orvane_core::render {

namespace {
// -90 dBFS.
constexpr double kSilent = 0.000031622776601683775;
}  // namespace

Rendered finish(std::span<const double> left, std::span<const double> right, double gain, double least_seconds,
                std::uint64_t frames, std::uint64_t notes, std::uint64_t other, std::uint32_t rate) {
  const std::size_t n = std::min<std::uint64_t>(frames, std::min(left.size(), right.size()));
  const double least_d = std::ceil(least_seconds * static_cast<double>(rate));
  // Compared as a double before the cast, so a huge or infinite length becomes n and a negative
  // one or a NaN becomes 0.
  const std::size_t least =
      least_d >= static_cast<double>(n) ? n : (least_d > 0.0 ? static_cast<std::size_t>(least_d) : 0);

  std::size_t end = n;
  while (end > least) {
    const double l = std::abs(left[end - 1] * gain);
    const double r = std::abs(right[end - 1] * gain);
    if (!(l <= kSilent) || !(r <= kSilent)) break;
    --end;
  }
  // The cut tail's first 10 ms (or what there is of it) stay, faded out
  // with a half-cosine that reaches 0 at the file's last frame; a tail of
  // exact zeros needs none.
  std::size_t fade = 0;
  if (end < n) {
    // At 48000 Hz this is 480 frames, or the whole tail if that is shorter.
    const std::size_t most = std::min(n - end, static_cast<std::size_t>(std::ceil(0.01 * static_cast<double>(rate))));
    for (std::size_t i = end; i < end + most && fade == 0; ++i)
      if (left[i] != 0.0 || right[i] != 0.0) fade = most;
    end += fade;
  }

  Rendered out;
  out.left.resize(end);
  out.right.resize(end);
  float peak = 0.0f;
  for (std::size_t i = 0; i < end; ++i) {
    out.left[i] = static_cast<float>(left[i] * gain);
    out.right[i] = static_cast<float>(right[i] * gain);
    peak = std::max({peak, std::abs(out.left[i]), std::abs(out.right[i])});
  }
  for (std::size_t i = 1; i <= fade; ++i) {
    // The factor is half the gain midway and 0 at i = fade.
    const double g =
        gain * 0.5 * (std::cos(std::numbers::pi * static_cast<double>(i) / static_cast<double>(fade)) + 1.0);
    const std::size_t k = end - fade + i - 1;
    out.left[k] = static_cast<float>(left[k] * g);
    out.right[k] = static_cast<float>(right[k] * g);
  }
  out.notes = notes;
  out.other = other;
  out.rate = rate;
  out.seconds = rate > 0 ? static_cast<double>(end) / static_cast<double>(rate) : 0.0;
  out.peak_db = peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : -std::numeric_limits<double>::infinity();
  return out;
}

}  // namespace orvane_core::render
