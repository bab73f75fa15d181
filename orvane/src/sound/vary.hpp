#pragma once
// Knob randomising: a seeded new sound near a given one. Each sound knob of
// the sound's engine takes a random step whose size grows with the amount
// (1 to 100). Up to 40 the knobs stay within the span the built-in sounds
// use (the caps), widened to take in the knob's current value; from 40 to
// 100 the bounds open up to each knob's whole range. Each knob draws from
// its own name and the seed alone, so the same sound, seed and amount always
// give the same result, and no knob's draw depends on another's.
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/ear.hpp"
#include "frame/params.hpp"

namespace orvane::sound::vary {

// (min, max) of a knob.
using Bounds = std::pair<double, double>;
using Caps = std::map<std::string, Bounds, std::less<>>;

// The knob's registry range, except that `sustain` starts at 0.3 (a sound
// without ring is never rolled into). Only for registry names.
Bounds roll_range(std::string_view knob);

// The span of each of the 96 randomised knobs over the piano preset
// "default" and every built-in preset, widened by a tenth of the knob's roll
// range on either side and kept inside it. Built on first use, once.
const Caps& caps();

// The knob's own approximately normal draw for a seed, within +-3.464.
double knob_normal(std::string_view knob, std::uint64_t seed);

// Moves the sound knobs of the sound's engine (the singing ones when
// `engine` is 0.5 or more); amount 0 changes nothing, above 100 acts as 100.
// A value the parameter set refuses leaves its knob as it was.
void apply(orvane_core::Params& sound, std::uint64_t seed, std::uint8_t amount);

// A stretch of a take to measure, in seconds from its start.
struct Window {
  double start = 0.0;
  double length = 0.0;

  friend bool operator==(const Window&, const Window&) = default;
};

// The ear's band frames of each window of a 48000 Hz take, joined in window
// order: the frames from trunc(start * 48000) to trunc((start + length) *
// 48000), each bound kept within the channel's own length (so a window past
// the end gives nothing).
std::vector<orvane_core::ear::BandFrame> slice_bands(std::span<const float> left, std::span<const float> right,
                                                     std::span<const Window> windows);

}  // namespace orvane::sound::vary
