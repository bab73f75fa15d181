#pragma once
// One struck note of the older whole-song renderer as mono samples: its
// partials as decaying sinusoids whose decay follows the note's damper, a
// raised-cosine attack, an exponential onset, the band-passed strike noise
// and the recorded attack residual.
#include <cstdint>
#include <span>
#include <vector>

#include "piano/legacy/voice_kernels.hpp"
#include "piano/model/model.hpp"
#include "piano/model/pedal_segments.hpp"

namespace orvane_core::piano::render {

using sympathetic::DamperSegment;

// ln(1e-6): a partial is finished once it has fallen 120 dB below full scale.
inline constexpr double kLevelFloor = -13.815510557964274;

// The constant the note seed is combined with for the strike noise.
inline constexpr std::uint64_t kNoiseSeed = 0x9e3779b9d830bccbULL;

// The note's samples at `rate`, sample 0 at the strike: as long as its
// longest partial lasts (to the -120 dB floor through the segments, at most
// to the last segment's end) plus one sample, or as its residual when that is
// longer. `segments` in time order and contiguous; `seed` feeds the strike
// noise alone. Reads from the note the partials (their damping is what the
// damper adds to the decay), noise, noise_hz, noise_time, fade_in (the
// attack), onset and residual_left. Pure; any thread.
std::vector<float> render_voice(const model::NoteSpec& spec, std::span<const DamperSegment> segments, double rate,
                                std::uint64_t seed, const VoiceKernels& kernels = voice_kernels());

// The time in seconds at which a partial's magnitude falls under the floor
// through the segments, or the last segment's end if it never does (0
// without segments).
double partial_end(const Partial& p, std::span<const DamperSegment> segments) noexcept;

}  // namespace orvane_core::piano::render
