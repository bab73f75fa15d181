// The voices' render call in its named steps.
#include "voices/synth/render.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/panic.hpp"
#include "voices/synth/resonators.hpp"
#include "voices/synth/steps.hpp"

namespace orvane_core::voices {

namespace {

// The formant bank over the stretch: the singers in groups of eight in list
// order (the last group smaller; a group of one through the one-singer
// bank), each group's three signals from their slices, the sung sound added
// panned into the block.
void formant_bank(const VoiceValues& values, Chorus& chorus, const RenderBuffers& buffers, std::size_t first,
                  std::size_t end, std::span<float> left, std::span<float> right) noexcept {
  const std::size_t n_singers = chorus.singers.size();
  const FormantKernels& kernels = formant_kernels();
  BankCall call;
  call.controls = buffers.controls;
  call.first = first;
  call.end = end;
  call.shelf_pole = shelf_pole(values.rate);
  call.air_weight = 0.85f * values.air;
  // How much of the frication's top is heard: the air setting (as the air
  // weight, the two forms taking it the same way), and in lyrics all of it.
  // Through the parallel bank's four smoothing stages alone a sung /s/ had 31 %
  // of its power above 3 kHz and stood 27 dB under its vowel (espeak-ng's:
  // 98 %, 11 dB under); heard whole, 93 % and 14 dB under, and the recogniser
  // told 71 of the 130 sentences the solo presets sang where it told 65.
  // Words lift it a little more (1.4, +2.9 dB above the smoothing's corner):
  // at 1 a sung sentence's long-term spectrum stood 10.4 dB under espeak-ng's
  // at 8-16 kHz (against each one's 0.3-3 kHz level), at 1.4 7.4 dB.
  call.parallel_mix = values.lyrics_mode ? std::max(values.air, 1.4f) : call.air_weight / 0.85f;
  call.left = left;
  call.right = right;
  for (std::size_t g = 0; g < n_singers; g += kLanes) {
    std::array<MouthState*, kLanes> mouth_group{};
    const std::size_t size = std::min(kLanes, n_singers - g);
    for (std::size_t l = 0; l < size; ++l) mouth_group[l] = &chorus.singers[g + l].mouth;
    call.position = g;
    call.voiced = std::span<const float>(buffers.lane_signal[0]).subspan(g * kLaneStride);
    call.frication = std::span<const float>(buffers.lane_signal[1]).subspan(g * kLaneStride);
    call.air = std::span<const float>(buffers.lane_signal[2]).subspan(g * kLaneStride);
    if (size == 1)
      kernels.mouth_one(*mouth_group[0], call);
    else
      kernels.mouths(std::span<MouthState* const>(mouth_group.data(), size), call);
  }
}

// A singer whose filters ran away is silenced rather than left to poison
// later blocks.
void silence_runaways(Chorus& chorus) noexcept {
  for (Singer& s : chorus.singers) {
    if (std::isfinite(s.synth.target_freq[0]) && s.mouth.finite()) continue;
    s.mouth.clear_formants();
    for (auto& r : s.filters.formants) r = Reso{};
    s.level = 0.0f;
    s.held = false;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    s.filters.applied_freq.fill(nan);
    s.filters.applied_bw.fill(nan);
    s.filters.applied_nasal = nan;
    s.filters.applied_zero = nan;
    s.synth.target_freq[0] = 0.0f;
  }
}

}  // namespace

RenderBuffers::RenderBuffers() {
  for (auto& lane : lane_signal) lane.assign(kMaxSingers * kLaneStride, 0.0f);
  controls.assign(kMaxSingers * kStepsPerBlock, ControlFrame{});
  excite_jobs.assign(kMaxSingers * kStepsPerBlock, ExciteJob{});
}

void RenderBuffers::grow(std::size_t singers) {
  for (auto& list : lane_signal)
    if (list.size() < singers * kLaneStride) list.resize(singers * kLaneStride, 0.0f);
  if (controls.size() < singers * kStepsPerBlock) controls.resize(singers * kStepsPerBlock);
  if (excite_jobs.size() < singers * kStepsPerBlock) excite_jobs.resize(singers * kStepsPerBlock);
}

std::size_t render(const VoiceValues& values, Planning& planning, Chorus& chorus, RenderBuffers& buffers,
                   std::uint64_t clock, std::size_t first, std::size_t end, std::span<float> left,
                   std::span<float> right) noexcept {
  if (first >= end || chorus.singers.empty()) return end > first ? end - first : 0;
  ORVANE_ASSERT(end <= kLaneFrames && end <= left.size() && end <= right.size(), "render past the block");
  const std::size_t n_singers = chorus.singers.size();
  buffers.grow(n_singers);
  const StepConsts k = step_consts(values, first, end);
  const ExciteKernels& excite = excite_kernels();

  // 1. The control steps, singer by singer; the excitation follows them
  // (the records it reads are the steps' own), eight singers at a time in
  // lanes, once the eight have stepped (their records still in cache).
  StepCall call{values, planning, chorus, k, clock, first, end};
  call.kernels = &step_kernels();
  call.lanes = &control_kernels();
  call.onset_exp = &buffers.onset_exp;
  call.rough_exp = &buffers.rough_exp;
  std::array<ExciteSinger, kExciteLanes> group{};
  std::size_t filled = 0;
  for (std::size_t si = 0; si < n_singers; ++si) {
    call.frames = buffers.controls.data() + si * kStepsPerBlock;
    call.jobs = buffers.excite_jobs.data() + si * kStepsPerBlock;
    control_steps(call, si);
    Singer& s = chorus.singers[si];
    group[filled++] = ExciteSinger{s.members.data(),
                                   &s.synth.source,
                                   call.jobs,
                                   buffers.lane_signal[0].data() + si * kLaneStride,
                                   buffers.lane_signal[1].data() + si * kLaneStride,
                                   buffers.lane_signal[2].data() + si * kLaneStride};
    if (filled == kExciteLanes) {
      excite.group(std::span<const ExciteSinger>(group.data(), filled), k.steps);
      filled = 0;
    }
  }
  if (filled > 0) excite.group(std::span<const ExciteSinger>(group.data(), filled), k.steps);

  // 2. The formant bank.
  formant_bank(values, chorus, buffers, first, end, left, right);

  // 3. Runaway singers fall silent.
  silence_runaways(chorus);
  return end - first;
}

}  // namespace orvane_core::voices
