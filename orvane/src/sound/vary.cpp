/*
 * Moves a sound's knobs by seeded random steps and cuts a take into windows for the ear's band
 * measurements. The caps are worked out once, from the default preset and the built-ins, and kept
 * for the life of the program. For each knob, `apply` mixes its cap with its roll range into
 * bounds, draws a step from the knob's name and the seed, and takes that step on the knob's warped
 * scale. Knob names must exist in the parameter registry; an unknown one panics.
 */
#include "sound/vary.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "base/convert.hpp"
#include "base/panic.hpp"
#include "base/rng.hpp"
#include "live/sound_knobs.hpp"
#include "mix/selections.hpp"
#include "sound/built_ins.hpp"
#include "sound/preset_json.hpp"

namespace orvane::sound::vary {
namespace {

using orvane_core::Params;

const orvane_core::ParamSpec& row_of(std::string_view knob) {
  const auto at = Params::index(knob);
  if (!at) orvane_core::panic("a randomised knob is not a parameter: " + std::string(knob));
  return orvane_core::params::registry()[*at];
}

// Keeps a value to [lo, hi]; a NaN stays NaN, so that the parameter set
// refuses it and the knob keeps its value.
double kept(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (const char c : text) {
    // The cast keeps a byte above 127 from being sign-extended into the upper bits where char is
    // signed, so the hash is the same on every platform.
    h ^= static_cast<std::uint8_t>(c);
    h *= 0x100000001B3ull;
  }
  return h;
}

// A range whose ends lie a factor of 8 or more apart is stepped on a log
// scale, so that a step means as much at either end.
struct Warp {
  double lo, hi;
  bool log;
  // A range of 20 to 20000 (a factor of 1000) is stepped on the log scale, 0.3 to 1 on the linear
  // one. A range that starts at 0 or below stays linear, as it has no logarithm; testing that
  // first also avoids a division by zero.
  explicit Warp(Bounds range)
      : lo(range.first), hi(range.second), log(range.first > 0 && range.second / range.first >= 8) {}
  double to(double x) const { return log ? std::log(x / lo) / std::log(hi / lo) : (x - lo) / (hi - lo); }
  double from(double t) const { return log ? lo * std::exp(t * std::log(hi / lo)) : lo + (hi - lo) * t; }
};

}  // namespace

Bounds roll_range(std::string_view knob) {
  const auto& row = row_of(knob);
  return {knob == "sustain" ? 0.3 : row.min, row.max};
}

const Caps& caps() {
  static const Caps table = [] {
    std::vector<Params> sets;
    auto base = orvane_core::params::preset("default");
    if (!base) orvane_core::panic("the knob caps: " + base.error());
    sets.push_back(std::move(*base));
    for (const BuiltIn& b : built_ins()) {
      // Values that only this family uses do not widen a cap.
      if (b.family == "Experimental") continue;
      auto read = preset_layers(b.file, b.name, "default");
      if (!read) orvane_core::panic("the knob caps: " + read.error());
      for (auto& layer : read->layers) sets.push_back(std::move(layer.params));
    }
    Caps out;
    for (const bool singing : {false, true}) {
      for (const std::string_view knob : live::sound_knobs(singing)) {
        const auto [lo, hi] = roll_range(knob);
        const double reach = 0.1 * (hi - lo);
        const std::size_t at = *Params::index(knob);
        double low = HUGE_VAL, high = -HUGE_VAL;
        for (const Params& p : sets) {
          const double v = p.values[at];
          if (std::isnan(v)) continue;
          low = std::min(low, v);
          high = std::max(high, v);
        }
        // With a roll range of 0 to 1 and values from 0.2 to 0.95, the cap is 0.1 to 1. A knob
        // that both engines share keeps its first entry, which equals the second because the sets
        // are the same.
        out.emplace(std::string(knob), Bounds{std::max(lo, low - reach), std::min(hi, high + reach)});
      }
    }
    return out;
  }();
  return table;
}

double knob_normal(std::string_view knob, std::uint64_t seed) {
  const std::uint64_t h = std::rotl(fnv1a(knob), 17);
  const std::uint64_t x = h ^ seed ^ orvane_core::SplitMix64::kIncrement;
  double sum = 0.0;
  for (std::uint64_t k = 2; k <= 5; ++k) {
    const std::uint64_t z = orvane_core::SplitMix64::mix(x + k * orvane_core::SplitMix64::kIncrement);
    sum += static_cast<double>(z >> 11) * 0x1p-53;
  }
  // Four uniform draws sum to a mean of 2 with a variance of 4/12; times 1.732 (the root of 3) the
  // variance becomes 1, and 3.464 moves the mean to 0.
  return sum * 1.732 - 3.464;
}

void apply(Params& sound, std::uint64_t seed, std::uint8_t amount) {
  // Leaves the sound bit for bit as it was; even a zero step through the warp and back could round
  // a value.
  if (amount == 0) return;
  const double m = std::min<double>(amount, 100.0);
  // The spread is a fraction of the knob's warped range: 0.05 at 20, 0.1 at 40 where both pieces
  // meet, 0.5 at 100.
  const double spread = m <= 40 ? m / 400.0 : 0.1 + 0.4 * (m - 40.0) / 60.0;
  const double step_limit = 2.5 * spread;
  const double openness = std::max(0.0, (m - 40.0) / 60.0);
  const Params before = sound;
  const bool singing = before.get("engine") >= 0.5;
  const Caps& table = caps();
  for (const std::string_view knob : live::sound_knobs(singing)) {
    const Bounds range = roll_range(knob);
    const auto cap = table.find(knob);
    if (cap == table.end()) orvane_core::panic("a randomised knob without caps: " + std::string(knob));
    const auto [cmin, cmax] = cap->second;
    const double cur = before.get(knob);
    double lower = cmin + (range.first - cmin) * openness;
    double upper = cmax + (range.second - cmax) * openness;
    if (!std::isnan(cur)) {
      lower = std::min(lower, cur);
      upper = std::max(upper, cur);
    }
    if (lower > upper) orvane_core::panic("a randomised knob's bounds cross: " + std::string(knob));
    const double g = knob_normal(knob, seed);
    const Warp warp(range);
    const double a = warp.to(lower);
    const double width = warp.to(upper) - a;
    const double c = warp.to(cur);
    double position = a;
    if (width > 0) {
      // A step that runs past a bound is reflected back from it.
      const double d = std::clamp(g * spread, -step_limit, step_limit);
      const double t = c + d - a;
      // With a = 0.2, width = 0.4, c = 0.5 and d = 0.25, t is 0.55, past the width by 0.15, and
      // the position comes out at 0.45, as far below the upper bound of 0.6.
      const double period = 2.0 * width;
      double r = std::fmod(t, period);
      if (r < 0) r += period;
      position = r <= width ? a + r : a + (period - r);
    }
    // A refusal (a NaN from a value the warp cannot take) keeps the knob.
    (void)sound.set(knob, kept(warp.from(position), lower, upper));
  }
}

std::vector<orvane_core::ear::BandFrame> slice_bands(std::span<const float> left, std::span<const float> right,
                                                     std::span<const Window> windows) {
  constexpr double kRate = 48000.0;
  const auto frame_at = [](double seconds, std::size_t length) {
    // trunc; a negative or NaN time is frame 0, one past the end the end.
    const auto frame = orvane_core::saturating_cast<std::uint64_t>(std::trunc(seconds * kRate));
    return static_cast<std::size_t>(std::min<std::uint64_t>(frame, length));
  };
  std::vector<orvane_core::ear::BandFrame> out;
  for (const Window& w : windows) {
    const auto slice = [&](std::span<const float> channel) {
      const std::size_t from = frame_at(w.start, channel.size());
      // A window of negative length becomes empty here instead of wrapping round in the unsigned
      // subtraction.
      const std::size_t to = std::max(from, frame_at(w.start + w.length, channel.size()));
      return channel.subspan(from, to - from);
    };
    const auto frames = orvane_core::ear::bands(slice(left), slice(right));
    out.insert(out.end(), frames.begin(), frames.end());
  }
  return out;
}

}  // namespace orvane::sound::vary
