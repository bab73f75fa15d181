// The piano engine as the live player drives it, and what building it costs.
//
// BM_PianoLivePieces: 128-frame pieces at 48 kHz with the pedal down while
// 64 notes are struck over 3 s (keys 36 to 96, velocities 50 to 109), each
// announced two pieces before its note-on as the live player announces what
// it schedules. "share" is the rendering thread's processor time of a piece
// over the piece's duration (1 = a whole core), "share_mean" and
// "share_worst" over the 0.5 s after the last strike, "striking_worst" the
// worst piece while the notes were being struck; "partials" are the voices'
// and the string bank's partials sounding then, "partial_samples_s" those
// partials times the samples rendered per second of processor time.
// "allocs_per_s", "frees_per_s" and "lock_waits_per_s" are what the
// rendering thread allocated, freed and waited on a held lock (or a
// condition) per second of audio,
// from the engine's set-up on (its threads made first, as the live player
// makes them); the target is 0.
//
// BM_PianoNoteStart: one Final note-on's apply, from a NoteSpec the workers
// built ahead and from one built here. BM_DynamicsLevelsCold: dynamics::levels
// of a sound neither in memory nor on disk (measured and written), wall time;
// BM_DynamicsLevelsFromFile: the same sound again with the memory map
// emptied, so its kept file is read. BM_PianoBuildWithLaw: building a Final
// engine with a level law, the process's tables warm: kept:1 a sound built
// before, whose law and body responses are read back from the cache folder;
// kept:0 a new seed each time, so the law is measured on four threads and the
// body modes rendered (what every engine cost before they were kept).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame/params.hpp"
#include "mix/dynamics.hpp"
#include "mix/piano.hpp"
#include "piano/engine/synth_engine.hpp"
#include "thread_clock.hpp"

// The allocation counter itself lives in conv_bench.cpp.
#define ORVANE_ALLOC_COUNT_READ_ONLY
#include "alloc_count.hpp"

namespace oc = orvane_core;
namespace dyn = orvane_core::mix::dynamics;
using oc::QualityLevel;
using orvane_core::bench::thread_seconds;

namespace {

constexpr double kRate = 48000.0;
constexpr std::size_t kPiece = 128;

struct Strike {
  std::uint64_t piece;
  std::uint8_t note, velocity;
};

std::vector<Strike> strikes() {
  std::vector<Strike> out;
  const double pieces_per_s = kRate / static_cast<double>(kPiece);
  for (std::uint64_t i = 0; i < 64; ++i)
    out.push_back({static_cast<std::uint64_t>(3.0 * static_cast<double>(i) / 64.0 * pieces_per_s) + 2,
                   static_cast<std::uint8_t>(36 + (i * 37) % 61), static_cast<std::uint8_t>(50 + (i * 13) % 60)});
  return out;
}

void BM_PianoLivePieces(benchmark::State& state) {
  const auto quality = static_cast<QualityLevel>(state.range(0));
  const std::vector<Strike> notes = strikes();
  const double piece_s = static_cast<double>(kPiece) / kRate;
  const auto after_pieces = static_cast<std::uint64_t>(0.5 / piece_s);
  std::vector<float> l(kPiece), r(kPiece);
  double sum = 0.0, worst = 0.0, striking = 0.0, partials = 0.0, measured = 0.0, audio = 0.0;
  long allocations = 0, frees = 0, lock_waits = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto e = oc::mix::make_piano(oc::Params{}, kRate, quality, 1);
    e->start_threads();
    state.ResumeTiming();
    // Counted from here: the benchmark's own timing calls are left out.
    const Counted before = own_counts();
    g_per_thread = true;
    e->event(0, oc::EventKind::sustain(127));
    const std::uint64_t last = notes.back().piece;
    std::size_t announced = 0, played = 0;
    for (std::uint64_t p = 0; p <= last + after_pieces; ++p) {
      while (announced < notes.size() && notes[announced].piece <= p + 2) {
        e->prefetch(notes[announced].note, notes[announced].velocity);
        ++announced;
      }
      while (played < notes.size() && notes[played].piece == p) {
        e->event(0, oc::EventKind::note_on(notes[played].note, notes[played].velocity));
        ++played;
      }
      const double t0 = thread_seconds();
      e->process_piece(l, r);
      const double share = (thread_seconds() - t0) / piece_s;
      benchmark::DoNotOptimize(l.data());
      if (p <= last) {
        striking = std::max(striking, share);
        continue;
      }
      sum += share;
      worst = std::max(worst, share);
      measured += 1.0;
      double n = e->bank ? static_cast<double>(e->bank->size()) : 0.0;
      for (const auto& v : e->voices) n += static_cast<double>(v.partials.size());
      partials += n;
    }
    g_per_thread = false;
    const Counted after = own_counts();
    // After the count: the counter's first setting makes its map entry.
    state.counters["served"] = static_cast<double>(e->notes_ahead());
    state.PauseTiming();
    allocations += after.allocations - before.allocations;
    frees += after.frees - before.frees;
    lock_waits += after.lock_waits - before.lock_waits;
    audio += static_cast<double>(last + after_pieces + 1) * piece_s;
    e.reset();
    state.ResumeTiming();
  }
  state.counters["share_mean"] = sum / measured;
  state.counters["share_worst"] = worst;
  state.counters["striking_worst"] = striking;
  state.counters["partials"] = partials / measured;
  state.counters["partial_samples_s"] = partials / measured * kRate / (sum / measured);
  state.counters["allocs_per_s"] = static_cast<double>(allocations) / audio;
  state.counters["frees_per_s"] = static_cast<double>(frees) / audio;
  state.counters["lock_waits_per_s"] = static_cast<double>(lock_waits) / audio;
}
BENCHMARK(BM_PianoLivePieces)->ArgNames({"quality"})->DenseRange(0, 2)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_PianoNoteStart(benchmark::State& state) {
  const bool ready = state.range(0) != 0;
  auto e = oc::mix::make_piano(oc::Params{}, kRate, QualityLevel::Final, 1);
  e->ahead_wait = std::chrono::seconds(5);
  std::uint64_t served = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto note = static_cast<std::uint8_t>(40 + (i * 7) % 45);
    const auto velocity = static_cast<std::uint8_t>(60 + (i * 11) % 60);
    ++i;
    if (ready) {
      e->prefetch(note, velocity);
      // Long enough for a worker to have built it.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    const auto t0 = std::chrono::steady_clock::now();
    e->apply(0, oc::EventKind::note_on(note, velocity));
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    e->apply(0, oc::EventKind::note_off(note));
    e->voices.clear();
    served = e->notes_ahead();
  }
  state.counters["served"] = static_cast<double>(served);
}
BENCHMARK(BM_PianoNoteStart)
    ->ArgNames({"ready"})
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMicrosecond);

// Keeps the benchmark's kept files out of the user's cache folder.
class OwnCache {
 public:
  OwnCache() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "cantiva-bench-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    ::setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
  }
  ~OwnCache() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  OwnCache(const OwnCache&) = delete;
  OwnCache& operator=(const OwnCache&) = delete;

 private:
  std::filesystem::path dir_;
};

void BM_DynamicsLevelsCold(benchmark::State& state) {
  const OwnCache cache;
  const auto quality = static_cast<QualityLevel>(state.range(0));
  std::uint64_t seed = 100;
  for (auto _ : state) {
    const auto t = dyn::levels(oc::Params{}, kRate, quality, ++seed);
    benchmark::DoNotOptimize(t.get());
  }
}
BENCHMARK(BM_DynamicsLevelsCold)
    ->ArgNames({"quality"})
    ->Arg(0)
    ->Arg(2)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_DynamicsLevelsFromFile(benchmark::State& state) {
  const OwnCache cache;
  (void)dyn::levels(oc::Params{}, kRate, QualityLevel::Final, 7);  // measured and written once
  for (auto _ : state) {
    dyn::forget_kept();
    const auto t = dyn::levels(oc::Params{}, kRate, QualityLevel::Final, 7);
    benchmark::DoNotOptimize(t.get());
  }
}
BENCHMARK(BM_DynamicsLevelsFromFile)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PianoBuildWithLaw(benchmark::State& state) {
  const bool kept = state.range(0) != 0;
  const OwnCache cache;
  const oc::Params p;
  (void)oc::piano::engine::SynthEngine(p, kRate, QualityLevel::Final, 1);  // fills the caches
  bool law = true;
  std::uint64_t seed = 1;
  for (auto _ : state) {
    auto e = oc::mix::make_piano(p, kRate, QualityLevel::Final, kept ? 1 : ++seed);
    law = law && e->level_law.has_value();
    benchmark::DoNotOptimize(e.get());
    state.PauseTiming();
    e.reset();
    state.ResumeTiming();
  }
  if (!law) state.SkipWithError("the engine has no level law");
}
BENCHMARK(BM_PianoBuildWithLaw)->ArgNames({"kept"})->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
