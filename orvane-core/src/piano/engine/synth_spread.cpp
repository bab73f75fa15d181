// Offline, a segment shares its work: every voice makes its own sound on
// the work-stealing pool, each in scratch of its own, while the string bank
// rings on another of the pool's threads; then the calling thread adds the
// voices into the buses one after another in voice order. A voice's sound
// reads nothing another voice or the bank changes (the pedal presses that
// ring the bank are done before), and every bus sums its voices in the order
// the engine's own thread does, so the samples are the same on any number of
// threads, and the same as the live path gives.
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/denormals.hpp"
#include "piano/engine/synth_engine.hpp"

namespace orvane_core::piano::engine {

struct SpreadWork {
  // Where each voice of the segment makes its sound: seven rows of `stride`.
  AlignedVec<float> scratch;
  std::size_t stride = 0;
  struct Job {
    std::size_t voice = 0;
    std::size_t first = 0;  // of the block
    const LandingRamp* ramp = nullptr;
    std::size_t work = 0;  // partial-frames
  };
  std::vector<Job> jobs;
  std::vector<std::size_t> runs;  // the first job of each run, then the count

  VoiceScratch rows(std::size_t j) noexcept {
    float* const p = scratch.data() + j * 7 * stride;
    return {p, p + stride, p + 2 * stride, p + 3 * stride, p + 4 * stride, p + 5 * stride, p + 6 * stride};
  }
};

namespace {

// Below this many partial-frames (the voices' and the bank's) a segment
// stays on the engine's thread: handing it out would cost more than it
// gains.
constexpr std::size_t kLeastShared = 16384;

}  // namespace

bool SynthEngine::render_spread(std::size_t from, std::size_t to, std::uint64_t& bank_ns) {
  if (!spread_work) spread_work = std::make_shared<SpreadWork>();
  SpreadWork& w = *spread_work;
  w.jobs.clear();
  const std::size_t bank_work = bank ? bank->size() * (to - from) : 0;
  std::size_t voice_work = 0;
  std::size_t next_ramp = 0;
  for (std::size_t i = 0; i < voices.size(); ++i) {
    const std::size_t first = std::max<std::size_t>(from, voices[i].start);
    if (first >= to) continue;
    const LandingRamp* ramp = nullptr;
    if (next_ramp < ramps.size() && ramps[next_ramp].voice == i) ramp = &ramps[next_ramp++];
    const std::size_t work = voices[i].partials.size() * (to - first);
    w.jobs.push_back({i, first, ramp, work});
    voice_work += work;
  }
  if (w.jobs.size() + (bank ? 1 : 0) < 2 || bank_work + voice_work < kLeastShared) return false;

  // The voices go in runs of about the bank's work (each at least a fair
  // share of the pool), so a segment wakes no more threads than can help:
  // with the bank the longest piece of work, the voices take one run beside it.
  const std::size_t threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const std::size_t run_work = std::max({bank_work, voice_work / threads, kLeastShared});
  w.runs.clear();
  std::size_t in_run = 0;
  for (std::size_t j = 0; j < w.jobs.size(); ++j) {
    if (j == 0 || in_run >= run_work) {
      w.runs.push_back(j);
      in_run = 0;
    }
    in_run += w.jobs[j].work;
  }
  w.runs.push_back(w.jobs.size());

  // Rows start on whole cache lines.
  w.stride = (to - from + 15) / 16 * 16;
  if (w.scratch.size() < w.jobs.size() * 7 * w.stride) w.scratch.resize(w.jobs.size() * 7 * w.stride);
  const auto sound_run = [&](std::size_t r) {
    // Whichever thread sounds a voice keeps denormals out of it, as the
    // block's own thread does.
    const FlushToZero ftz;
    for (std::size_t j = w.runs[r]; j < w.runs[r + 1]; ++j) {
      const SpreadWork::Job& job = w.jobs[j];
      voice_sound(voices[job.voice], job.ramp, to - job.first, w.rows(j));
    }
  };
  tbb::task_group others;
  if (bank)
    others.run([&] {
      const FlushToZero ftz;
      bank_ns = render_bank(from, to);
    });
  for (std::size_t r = 1; r + 1 < w.runs.size(); ++r) others.run([&sound_run, r] { sound_run(r); });
  sound_run(0);
  others.wait();

  for (std::size_t j = 0; j < w.jobs.size(); ++j) {
    const SpreadWork::Job& job = w.jobs[j];
    Voice& v = voices[job.voice];
    voice_into_buses(v, w.rows(j), job.first, to - job.first);
    v.clock += to - job.first;
  }
  ++shared_segments;
  return true;
}

}  // namespace orvane_core::piano::engine
