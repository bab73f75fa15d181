// Offline, a segment shares its work: every voice makes its own sound in
// scratch of its own while the string bank rings on another thread; then
// the calling thread adds the voices into the buses one after another in
// voice order. A voice's sound reads nothing another voice or the bank
// changes (the pedal presses that ring the bank are done before), and every
// bus sums its voices in the order the engine's own thread does, so the
// samples are the same on any number of threads, and the same as the live
// path gives.
//
// The jobs run on a small pool of the piano's own (base/worker_pool.hpp):
// a segment's work is the bank, the longest piece, with a run or two of
// voices beside it, so two threads beside the calling one are all it can
// use, and they start at once where a work-stealing pool would wake and
// keep awake every thread it has for so little.
#include <tbb/global_control.h>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "base/denormals.hpp"
#include "base/panic.hpp"
#include "base/worker_pool.hpp"
#include "piano/engine/synth_engine.hpp"

namespace orvane_core::piano::engine {

namespace {

// Below this many partial-frames (the voices' and the bank's) a segment
// stays on the engine's thread: handing it out would cost more than it
// gains.
constexpr std::size_t kLeastShared = 16384;
// The pool's threads; the calling thread makes a third.
constexpr std::size_t kHelpers = 2;

WorkerPool& piano_pool() {
  static WorkerPool* pool = [] {
    try {
      return new WorkerPool(kHelpers, "orvane piano ", &sound_thread_started);
    } catch (const std::exception& e) {
      panic(std::string("the piano's threads could not be started: ") + e.what());
    }
  }();
  return *pool;
}

}  // namespace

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
  std::vector<std::size_t> runs;    // the first job of each run, then the count
  std::vector<std::size_t> handed;  // job r + 1 is the voices' run r (job 0 is the bank)
  // The segment being shared.
  SynthEngine* engine = nullptr;
  std::size_t from = 0, to = 0;
  std::uint64_t bank_ns = 0;

  VoiceScratch rows(std::size_t j) noexcept {
    float* const p = scratch.data() + j * 7 * stride;
    return {p, p + stride, p + 2 * stride, p + 3 * stride, p + 4 * stride, p + 5 * stride, p + 6 * stride};
  }

  // The voices of run r make their sound.
  void sound_run(std::size_t r) {
    // Whichever thread sounds a voice keeps denormals out of it, as the
    // block's own thread does.
    const FlushToZero ftz;
    for (std::size_t j = runs[r]; j < runs[r + 1]; ++j) {
      const Job& job = jobs[j];
      engine->voice_sound(engine->voices[job.voice], job.ramp, to - job.first, rows(j));
    }
  }

  static void job(void* ctx, std::size_t i) {
    auto& w = *static_cast<SpreadWork*>(ctx);
    if (i == 0) {
      const FlushToZero ftz;
      w.bank_ns = w.engine->render_bank(w.from, w.to);
    } else {
      w.sound_run(i - 1);
    }
  }
};

bool SynthEngine::render_spread(std::size_t from, std::size_t to, std::uint64_t& bank_ns) {
  // Asked for one thread (the render command's --threads 1), the engine
  // keeps to its own.
  if (tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism) <= 1) return false;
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
  // share of the threads): with the bank the longest piece, they mostly take
  // one run beside it.
  const std::size_t run_work = std::max({bank_work, voice_work / (kHelpers + 1), kLeastShared});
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
  w.engine = this;
  w.from = from;
  w.to = to;
  w.bank_ns = 0;
  // The bank and the voices' runs all go to the pool, the bank first, and
  // this thread takes what no worker has taken yet while it waits for the
  // voices, so no piece waits for a worker slow to wake; the voices join the
  // buses as soon as they are all sounded, while the bank may still ring.
  w.handed.clear();
  for (std::size_t r = 0; r + 1 < w.runs.size(); ++r) w.handed.push_back(r + 1);
  WorkerPool& pool = piano_pool();
  WorkerPool::Batch strings, others;
  constexpr std::size_t kBankJob = 0;
  if (bank) pool.submit(strings, &SpreadWork::job, &w, &kBankJob, 1);
  pool.submit(others, &SpreadWork::job, &w, w.handed.data(), w.handed.size());
  pool.finish(others);

  for (std::size_t j = 0; j < w.jobs.size(); ++j) {
    const SpreadWork::Job& job = w.jobs[j];
    Voice& v = voices[job.voice];
    voice_into_buses(v, w.rows(j), job.first, to - job.first);
    v.clock += to - job.first;
  }
  if (bank) pool.finish(strings);
  bank_ns = w.bank_ns;
  ++shared_segments;
  return true;
}

}  // namespace orvane_core::piano::engine
