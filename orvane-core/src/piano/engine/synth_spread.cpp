// Offline, a segment shares its work: every voice makes its own sound in
// scratch of its own while the string bank's parts ring on other threads,
// each into a buffer of its own; then the calling thread adds the voices
// into the buses one after another in voice order, and the bank's parts in
// part order. A voice's sound reads nothing another voice or the bank
// changes (the pedal presses that ring the bank are done before), every bus
// sums its voices in the order the engine's own thread does, and the bank's
// parts are fixed by its items' keys, so the samples are the same on any
// number of threads, and the same as the live path gives.
//
// The jobs run on a small pool of the piano's own (base/worker_pool.hpp),
// which start at once where a work-stealing pool would wake and keep awake
// every thread it has for so little, and which look for the next segment's
// work a while before they sleep.
#include <tbb/global_control.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "base/denormals.hpp"
#include "base/panic.hpp"
#include "base/worker_pool.hpp"
#include "piano/engine/stage_clock.hpp"
#include "piano/engine/synth_engine.hpp"

namespace orvane_core::piano::engine {

namespace {

// Below this many partial-frames (the voices' and the bank's) a segment
// stays on the engine's thread: handing it out would cost more than it
// gains.
constexpr std::size_t kLeastShared = 16384;
// The pool's threads; the calling thread makes one more.
constexpr std::size_t kHelpers = 3;
// How long the pool's workers and the waiting engine look for work before
// they sleep: offline a block's segments follow one another within a few
// hundred microseconds, so the helpers stay awake through a render and go
// to sleep once it ends, and no segment pays for waking them.
constexpr std::chrono::microseconds kSpin{200};

WorkerPool& piano_pool() {
  static WorkerPool* pool = [] {
    try {
      return new WorkerPool(kHelpers, "orvane piano ", &sound_thread_started, kSpin);
    } catch (const std::exception& e) {
      panic(std::string("the piano's threads could not be started: ") + e.what());
    }
  }();
  return *pool;
}

// Jobs handed over by a convolver, run on the pool with denormals kept
// out, as on the engine's own thread.
struct Lent {
  void (*job)(void*, std::size_t);
  void* ctx;
  static void run_one(void* self, std::size_t c) {
    const FlushToZero ftz;
    const Lent& l = *static_cast<const Lent*>(self);
    l.job(l.ctx, c);
  }
};

void run_lent(void*, void (*job)(void*, std::size_t), void* ctx, std::size_t count) {
  static constexpr std::array<std::size_t, 16> kIndices{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  ORVANE_ASSERT(count <= kIndices.size(), "more lent jobs than the pool takes at once");
  Lent lent{job, ctx};
  WorkerPool& pool = piano_pool();
  WorkerPool::Batch batch;
  pool.submit(batch, &Lent::run_one, &lent, kIndices.data(), count);
  pool.finish(batch);
}

constexpr rooms::Spread kLentPool{&run_lent, nullptr};

// Asked for one thread (the render command's --threads 1), the engine
// keeps to its own.
bool one_thread() { return tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism) <= 1; }

}  // namespace

const rooms::Spread* SynthEngine::body_spread() const noexcept {
  return spread_on && !one_thread() ? &kLentPool : nullptr;
}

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
  // Pool jobs: p < kParts is the bank's part p, kParts + r the voices' run r.
  static constexpr std::size_t kParts = SynthEngine::kBankParts;
  std::vector<std::size_t> parts, handed;
  // The segment being shared.
  SynthEngine* engine = nullptr;
  std::size_t from = 0, to = 0;
  bool timed = false;
  std::array<std::uint64_t, kParts> part_ns{};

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
    if (i < kParts) {
      const FlushToZero ftz;
      const auto t = w.timed ? StageClock::now() : StageClock::time_point{};
      w.engine->render_bank_part(i, w.from, w.to);
      if (w.timed) w.part_ns[i] = elapsed_ns(t, StageClock::now());
    } else {
      w.sound_run(i - kParts);
    }
  }
};

bool SynthEngine::render_spread(std::size_t from, std::size_t to, std::uint64_t& bank_ns) {
  if (one_thread()) return false;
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
  w.parts.clear();
  std::size_t largest_part = 0;
  if (bank)
    for (std::size_t p = 0; p < bank->parts(); ++p) {
      const std::size_t items = bank->items(p).size();
      if (items != 0) w.parts.push_back(p);
      largest_part = std::max(largest_part, items * (to - from));
    }
  if (w.jobs.size() + w.parts.size() < 2 || bank_work + voice_work < kLeastShared) return false;

  // The voices go in runs of about a bank part's work, and at most a few
  // pieces a thread in all, so that every thread finishes near the others.
  const std::size_t run_work =
      std::max({largest_part, (bank_work + voice_work) / (3 * (kHelpers + 1)), kLeastShared / 4});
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
  w.timed = block_timed;
  w.part_ns.fill(0);
  // The bank's parts and the voices' runs all go to the pool, the bank
  // first, and this thread takes what no worker has taken yet while it
  // waits for the voices, so no piece waits for a worker slow to wake; the
  // voices join the buses as soon as they are all sounded, while the bank
  // may still ring.
  w.handed.clear();
  for (std::size_t r = 0; r + 1 < w.runs.size(); ++r) w.handed.push_back(SpreadWork::kParts + r);
  WorkerPool& pool = piano_pool();
  WorkerPool::Batch strings, others;
  pool.submit(strings, &SpreadWork::job, &w, w.parts.data(), w.parts.size());
  pool.submit(others, &SpreadWork::job, &w, w.handed.data(), w.handed.size());
  pool.finish(others);

  for (std::size_t j = 0; j < w.jobs.size(); ++j) {
    const SpreadWork::Job& job = w.jobs[j];
    Voice& v = voices[job.voice];
    voice_into_buses(v, w.rows(j), job.first, to - job.first);
    v.clock += to - job.first;
  }
  pool.finish(strings);
  if (bank) bank_into_buses(from, to);
  bank_ns = 0;
  for (const std::uint64_t ns : w.part_ns) bank_ns += ns;
  ++shared_segments;
  return true;
}

}  // namespace orvane_core::piano::engine
