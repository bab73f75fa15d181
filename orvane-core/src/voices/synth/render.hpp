#pragma once
// The voices' render call: the singers of a chorus become sound for one
// stretch of a block. The driver splits each block at its events and renders
// the stretches between them; each call runs, in order:
//
//   1. the singers in groups of eight in list order, each group on its own:
//      the control steps, singer by singer (steps.hpp), the excitation of
//      the eight in lanes (excite.hpp), and the formant bank (formants.hpp;
//      a group of one through the one-singer bank), the first group added
//      panned into the block, each other into a buffer of its own;
//   2. the other groups' buffers added into the block in group order;
//   3. runaway singers, whose filters went non-finite, fall silent.
//
// The groups are fixed by the singers' list alone and summed in one order,
// so where they run changes no sample: spread over the work-stealing pool
// (offline renders, when no singer can breathe or sing a syllable within its
// note in the stretch, the only steps that reach beyond a singer), or one
// after another on the calling thread.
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

// What a group of eight singers keeps of its own: the steps' remembered
// exponentials, its breath numbers' cache and, for every group but the
// first, the block its formant bank adds into.
struct GroupWork {
  ExpMemo onset_exp, rough_exp;
  GainCache gains{};
  std::vector<float> left, right;
};

// The synthesis' block buffers: each singer's three excitation signals (a
// slice of kLaneStride frames each), its control frames and excitation jobs
// (65 a block), and each group's work, allocated for 160 singers and grown
// past that only.
struct RenderBuffers {
  std::array<std::vector<float>, 3> lane_signal;  // voiced, frication, air
  std::vector<ControlFrame> controls;
  std::vector<ExciteJob> excite_jobs;
  std::vector<GroupWork> groups;

  RenderBuffers();
  // Room for `singers` singers (new entries zeroed).
  void grow(std::size_t singers);
};

// Renders frames [first, end) of the block whose first frame is sample
// `clock` into `left` and `right` (added; at least `end` frames each).
// Returns the frame count. Nothing happens when first >= end or the chorus
// has no singers. With `spread` the groups may run on the work-stealing
// pool (the samples are the same either way).
std::size_t render(const VoiceValues& values, Planning& planning, Chorus& chorus, RenderBuffers& buffers,
                   std::uint64_t clock, std::size_t first, std::size_t end, std::span<float> left,
                   std::span<float> right, bool spread = false) noexcept;

}  // namespace orvane_core::voices
