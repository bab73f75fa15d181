#pragma once
// The voices' render call: the singers of a chorus become sound for one
// stretch of a block. The driver splits each block at its events and renders
// the stretches between them; each call runs, in order:
//
//   1. the control steps, singer by singer (steps.hpp), and the excitation
//      of each eight singers once they have stepped, in lanes (excite.hpp);
//   2. the formant bank, eight singers at a time, a group of one through the
//      one-singer bank (formants.hpp), added panned into the block;
//   3. runaway singers, whose filters went non-finite, fall silent.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "voices/plan/singers.hpp"
#include "voices/plan/voice_values.hpp"
#include "voices/synth/chorus.hpp"
#include "voices/synth/excite.hpp"
#include "voices/synth/formants.hpp"
#include "voices/synth/steps.hpp"

namespace orvane_core::voices {

// The synthesis' block buffers: each singer's three excitation signals (a
// slice of kLaneStride frames each), its control frames and excitation jobs
// (65 a block), allocated for 160 singers and grown past that only.
struct RenderBuffers {
  std::array<std::vector<float>, 3> lane_signal;  // voiced, frication, air
  std::vector<ControlFrame> controls;
  std::vector<ExciteJob> excite_jobs;
  ExpMemo onset_exp, rough_exp;  // the steps' remembered exponentials

  RenderBuffers();
  // Room for `singers` singers (new entries zeroed).
  void grow(std::size_t singers);
};

// Renders frames [first, end) of the block whose first frame is sample
// `clock` into `left` and `right` (added; at least `end` frames each).
// Returns the frame count. Nothing happens when first >= end or the chorus
// has no singers.
std::size_t render(const VoiceValues& values, Planning& planning, Chorus& chorus, RenderBuffers& buffers,
                   std::uint64_t clock, std::size_t first, std::size_t end, std::span<float> left,
                   std::span<float> right) noexcept;

}  // namespace orvane_core::voices
