#pragma once
// The A-weighted level of a clip, measured in the frequency domain: one real
// transform of each channel over the whole clip, every bin's power weighted
// by the A-curve (1 at 1 kHz), summed over both channels. The level of a
// full-scale 1 kHz sine on both channels is -6.02 dB; a silent clip
// measures -300 dB.
//
// Clips up to kWholeMost frames are measured in one transform of their own
// length; longer ones in kChunk-frame chunks, whose powers are averaged, the
// frames after the last whole chunk unmeasured. That bounds the transform's
// size and working memory for long renders, and only the chunk's plan is
// kept for the process.
#include <cstddef>

#include "clips/clip.hpp"

namespace orvane::clips {

inline constexpr std::size_t kWholeMost = std::size_t{1} << 20;
inline constexpr std::size_t kChunk = 65536;

// The level in dB of the clip at `rate` frames a second.
double a_weighted_db(const Clip& clip, double rate);

// The A-curve's magnitude at f Hz (f kept at 1 Hz or above), 1 at 1000 Hz.
double a_weight(double hz);

}  // namespace orvane::clips
