// Stereo noise through a 3 s stereo response at 48 kHz: our convolver in whole
// blocks of 1024 and in pieces of 128, and zita-convolver at the same block
// sizes, in one run. Each benchmark reports the CPU seconds it spends per
// second of audio (all threads of the process: zita works on its own threads)
// and how many allocations its processing made; at exit a table prints both
// costs side by side and their ratio.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "base/rng.hpp"
#include "rooms/conv.hpp"

#if __has_include(<zita-convolver.h>)
#include <zita-convolver.h>
#define ORVANE_BENCH_ZITA 1
#endif

// Allocations are counted only while a benchmark's timed loop runs.
#include "../tests/alloc_count.hpp"

namespace {

namespace oc = orvane_core;

constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 1024;
constexpr std::size_t kPiece = 128;
constexpr std::size_t kResponse = 3 * 48000;
constexpr std::size_t kFrames = 48 * kBlock;  // one iteration: about a second of audio

std::vector<float> noise(std::size_t n, std::uint64_t seed, double decay_s = 0.0) {
  oc::SplitMix64 rng(seed);
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double env = decay_s > 0.0 ? std::exp(-double(i) / (decay_s * kRate)) : 1.0;
    v[i] = static_cast<float>((rng.uniform() * 2.0 - 1.0) * env);
  }
  return v;
}

struct Signals {
  std::vector<float> h_l = noise(kResponse, 1, 0.6), h_r = noise(kResponse, 2, 0.6);
  std::vector<float> in_l = noise(kFrames, 3), in_r = noise(kFrames, 4);
};
const Signals& signals() {
  static const Signals s;
  return s;
}

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// CPU seconds per second of audio, by benchmark name, for the closing table.
std::map<std::string, double>& results() {
  static std::map<std::string, double> r;
  return r;
}

// Times the loop by the process's CPU clock and reports per audio second.
template <class Step>
void measure(benchmark::State& state, const char* name, Step&& step) {
  double cpu = 0.0;
  long iterations = 0;
  g_allocations = 0;
  for (auto _ : state) {
    g_counting = true;
    const double t0 = process_cpu_seconds();
    step();
    cpu += process_cpu_seconds() - t0;
    g_counting = false;
    ++iterations;
  }
  const double audio = double(iterations) * double(kFrames) / kRate;
  state.counters["cpu_per_audio_s"] = cpu / audio;
  state.counters["allocations"] = double(g_allocations.load());
  results()[name] = cpu / audio;
}

void ours_blocks(benchmark::State& state) {
  const auto& s = signals();
  auto left = oc::rooms::Convolver::with_late(s.h_l, kBlock, 0);
  auto right = oc::rooms::Convolver::with_late(s.h_r, kBlock, 2);
  std::vector<float> out_l(kBlock), out_r(kBlock);
  measure(state, "ours, blocks of 1024", [&] {
    for (std::size_t i = 0; i < kFrames; i += kBlock) {
      left.process(std::span(s.in_l).subspan(i, kBlock), out_l);
      right.process(std::span(s.in_r).subspan(i, kBlock), out_r);
      benchmark::DoNotOptimize(out_l.data());
      benchmark::DoNotOptimize(out_r.data());
    }
  });
}

void ours_pieces(benchmark::State& state) {
  const auto& s = signals();
  auto left = oc::rooms::Convolver::with_late(s.h_l, kBlock, 0);
  auto right = oc::rooms::Convolver::with_late(s.h_r, kBlock, 2);
  std::vector<float> out_l(kPiece), out_r(kPiece);
  measure(state, "ours, pieces of 128", [&] {
    for (std::size_t i = 0; i < kFrames; i += kPiece) {
      left.process_chunk(std::span(s.in_l).subspan(i, kPiece), out_l);
      right.process_chunk(std::span(s.in_r).subspan(i, kPiece), out_r);
      benchmark::DoNotOptimize(out_l.data());
      benchmark::DoNotOptimize(out_r.data());
    }
  });
}

#ifdef ORVANE_BENCH_ZITA
// zita-convolver with its first partition at the block size (its own zero
// added latency at that period), the longest partitions at its maximum, run
// synchronously so each period's work is done when process returns.
void zita(benchmark::State& state, std::size_t period, const char* name) {
  const auto& s = signals();
  Convproc conv;
  if (conv.configure(2, 2, kResponse, static_cast<uint32_t>(period), static_cast<uint32_t>(period), Convproc::MAXPART,
                     0.5f) != 0) {
    state.SkipWithError("zita-convolver configure failed");
    return;
  }
  conv.impdata_create(0, 0, 1, const_cast<float*>(s.h_l.data()), 0, int(kResponse));
  conv.impdata_create(1, 1, 1, const_cast<float*>(s.h_r.data()), 0, int(kResponse));
  if (conv.start_process(0, SCHED_OTHER) != 0) {
    state.SkipWithError("zita-convolver start failed");
    return;
  }
  measure(state, name, [&] {
    for (std::size_t i = 0; i < kFrames; i += period) {
      std::copy_n(s.in_l.data() + i, period, conv.inpdata(0));
      std::copy_n(s.in_r.data() + i, period, conv.inpdata(1));
      conv.process(true);
      benchmark::DoNotOptimize(conv.outdata(0));
      benchmark::DoNotOptimize(conv.outdata(1));
    }
  });
  conv.stop_process();
  while (!conv.check_stop()) sched_yield();
  conv.cleanup();
}
void zita_blocks(benchmark::State& state) { zita(state, kBlock, "zita, blocks of 1024"); }
void zita_pieces(benchmark::State& state) { zita(state, kPiece, "zita, pieces of 128"); }
#endif

BENCHMARK(ours_blocks)->Unit(benchmark::kMillisecond);
BENCHMARK(ours_pieces)->Unit(benchmark::kMillisecond);
#ifdef ORVANE_BENCH_ZITA
BENCHMARK(zita_blocks)->Unit(benchmark::kMillisecond);
BENCHMARK(zita_pieces)->Unit(benchmark::kMillisecond);
#endif

// The side-by-side table, printed when the run ends.
struct Table {
  Table() { results(); }  // built first, so it outlives the printing
  ~Table() {
    auto& r = results();
    if (r.empty()) return;
    std::printf("\nconvolution, stereo, 3 s response at 48 kHz: CPU seconds per second of audio\n");
    for (const auto& [name, v] : r) std::printf("  %-22s %.5f\n", name.c_str(), v);
    for (const char* size : {"blocks of 1024", "pieces of 128"}) {
      const auto ours = r.find(std::string("ours, ") + size);
      const auto theirs = r.find(std::string("zita, ") + size);
      if (ours != r.end() && theirs != r.end() && theirs->second > 0.0)
        std::printf("  ratio ours / zita, %-15s %.2f\n", size, ours->second / theirs->second);
    }
  }
} table;

}  // namespace
