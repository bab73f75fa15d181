// The voices' render call in its named steps.
#include "voices/synth/render.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <tbb/parallel_for.h>

#include "base/denormals.hpp"
#include "base/panic.hpp"
#include "voices/synth/resonators.hpp"
#include "voices/synth/steps.hpp"

namespace orvane_core::voices {

namespace {

// The formant bank of the group of singers from `g` (up to eight) over the
// stretch, the group's three signals from their slices, the sung sound added
// panned into `left` and `right`.
void formant_group(const VoiceValues& values, Chorus& chorus, const RenderBuffers& buffers, std::size_t g,
                   std::size_t first, std::size_t end, std::span<float> left, std::span<float> right) noexcept {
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

// What every group's work in a render call shares.
struct GroupCall {
  const VoiceValues& values;
  Planning& planning;
  Chorus& chorus;
  RenderBuffers& buffers;
  const StepConsts& k;
  std::uint64_t clock;
  std::size_t first, end;
  std::span<float> left, right;  // the block: the first group adds into it
};

// Group `group` of the chorus (singers 8 group .. 8 group + 7): its control
// steps singer by singer, its excitation in lanes once the eight have
// stepped (their records still in cache), and its formant bank.
void render_group(const GroupCall& gc, std::size_t group) noexcept {
  // Whichever thread runs the group keeps denormals out of it, as the
  // block's own thread does.
  const FlushToZero ftz;
  GroupWork& work = gc.buffers.groups[group];
  const std::size_t from = group * kLanes;
  const std::size_t to = std::min(from + kLanes, gc.chorus.singers.size());
  StepCall call{gc.values, gc.planning, gc.chorus, gc.k, gc.clock, gc.first, gc.end};
  call.kernels = &step_kernels();
  call.lanes = &control_kernels();
  call.onset_exp = &work.onset_exp;
  call.rough_exp = &work.rough_exp;
  call.gain_cache = &work.gains;
  std::array<ExciteSinger, kExciteLanes> lanes{};
  std::size_t filled = 0;
  for (std::size_t si = from; si < to; ++si) {
    call.frames = gc.buffers.controls.data() + si * kStepsPerBlock;
    call.jobs = gc.buffers.excite_jobs.data() + si * kStepsPerBlock;
    control_steps(call, si);
    Singer& s = gc.chorus.singers[si];
    lanes[filled++] = ExciteSinger{s.members.data(),
                                   &s.synth.source,
                                   call.jobs,
                                   gc.buffers.lane_signal[0].data() + si * kLaneStride,
                                   gc.buffers.lane_signal[1].data() + si * kLaneStride,
                                   gc.buffers.lane_signal[2].data() + si * kLaneStride};
  }
  excite_kernels().group(std::span<const ExciteSinger>(lanes.data(), filled), gc.k.steps);
  if (group == 0) {
    // The block's frames of the stretch are still silent: the first group
    // adds straight into them.
    formant_group(gc.values, gc.chorus, gc.buffers, from, gc.first, gc.end, gc.left, gc.right);
  } else {
    std::fill(work.left.begin() + static_cast<std::ptrdiff_t>(gc.first),
              work.left.begin() + static_cast<std::ptrdiff_t>(gc.end), 0.0f);
    std::fill(work.right.begin() + static_cast<std::ptrdiff_t>(gc.first),
              work.right.begin() + static_cast<std::ptrdiff_t>(gc.end), 0.0f);
    formant_group(gc.values, gc.chorus, gc.buffers, from, gc.first, gc.end, work.left, work.right);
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
  grow(kMaxSingers);
}

void RenderBuffers::grow(std::size_t singers) {
  for (auto& list : lane_signal)
    if (list.size() < singers * kLaneStride) list.resize(singers * kLaneStride, 0.0f);
  if (controls.size() < singers * kStepsPerBlock) controls.resize(singers * kStepsPerBlock);
  if (excite_jobs.size() < singers * kStepsPerBlock) excite_jobs.resize(singers * kStepsPerBlock);
  const std::size_t n_groups = (singers + kLanes - 1) / kLanes;
  while (groups.size() < n_groups) {
    GroupWork& work = groups.emplace_back();
    if (groups.size() > 1) {
      work.left.assign(kLaneFrames, 0.0f);
      work.right.assign(kLaneFrames, 0.0f);
    }
  }
}

std::size_t render(const VoiceValues& values, Planning& planning, Chorus& chorus, RenderBuffers& buffers,
                   std::uint64_t clock, std::size_t first, std::size_t end, std::span<float> left,
                   std::span<float> right, bool spread) noexcept {
  if (first >= end || chorus.singers.empty()) return end > first ? end - first : 0;
  ORVANE_ASSERT(end <= kLaneFrames && end <= left.size() && end <= right.size(), "render past the block");
  const std::size_t n_singers = chorus.singers.size();
  buffers.grow(n_singers);
  const StepConsts k = step_consts(values, first, end);
  const std::size_t n_groups = (n_singers + kLanes - 1) / kLanes;

  // 1. The groups, on the pool when they may run apart.
  const GroupCall gc{values, planning, chorus, buffers, k, clock, first, end, left, right};
  if (spread && n_groups > 1 && singers_apart(values, planning, chorus, clock, first, end)) {
    tbb::parallel_for(std::size_t{0}, n_groups, [&gc](std::size_t g) { render_group(gc, g); });
  } else {
    for (std::size_t g = 0; g < n_groups; ++g) render_group(gc, g);
  }

  // 2. The other groups' sound, in group order.
  for (std::size_t g = 1; g < n_groups; ++g) {
    const GroupWork& work = buffers.groups[g];
    for (std::size_t i = first; i < end; ++i) {
      left[i] += work.left[i];
      right[i] += work.right[i];
    }
  }

  // 3. Runaway singers fall silent.
  silence_runaways(chorus);
  return end - first;
}

}  // namespace orvane_core::voices
