// The live player's own cost: a 60 s song (the test chorale, three times
// over) sung by a sixteen-singer choir (four parts of four) through a Silent
// player in 128-frame blocks, in real time. Printed per second of audio, as
// processor time of the player's two threads (each thread's own
// CLOCK_THREAD_CPUTIME_ID): render_s and drain_s; engine_s, the part of
// render_s spent inside the engine's calls; own_pct, the player's own work
// (everything but the engine's calls) as a percentage of one core; offline_s,
// the same engine's cost rendering the same song offline in 1024-frame
// blocks; and whole_x, the player's two threads over that offline cost.
// Targets: own_pct under 1, whole_x at most 1.2.
//
// layered 1: the same song by the choir layered with the piano (Final),
// the layers side by side on the layer pool, fed as `play` feeds a file (a
// lead ahead, the notes announced before they are due). worst_block is the
// slowest whole block the renderer timed (wall time, its once-a-second
// reports, after the first second) over the block's time (1 = the whole
// 2.67 ms of a 128-frame piece), worst_vs_half the same over half the block
// (target under 1); worst_call_cpu the longest engine call in the render
// thread's processor time over its piece's duration, which leaves out the
// time it slept waiting for the layer workers; allocs_per_s and
// lock_waits_per_s are what the render thread and the layer workers
// allocated and waited on a held lock (or a condition) per second of audio
// after the first second (target 0).
//
// BM_PlayerPianoMinute: the dense piano minute (ten notes a second, the
// pedal down every 2-s bar) played by the default piano at Final through a
// Silent player in 128-frame blocks, fed as `play` feeds a file; swaps 1:
// the piano is swapped for a fresh one (built on the feeding thread) every
// second of the first ten, each old one ringing out and going to the reaper.
// worst_block is the slowest whole block the renderer timed (wall time, its
// once-a-second reports) over the block's 2.67 ms; worst_vs_half the same
// over half the block (target under 1); worst_call_cpu the slowest engine
// call in the render thread's processor time over the block; worst_note_here,
// worst_note_wait and worst_note_ring what the slowest block spent building
// notes not ready, waiting for notes announced and working out their
// strings, and worst_voices, worst_strings and worst_body_mics its voices,
// sympathetic strings, and body and microphones, over the block (the
// engines are timed for it); allocs_per_s,
// frees_per_s and lock_waits_per_s the render thread's per second of audio
// after the first second (target 0): a note not ready in time, built on
// the render thread, shows there.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "frame/midi.hpp"
#include "frame/params.hpp"
#include "mix/layers.hpp"
#include "mix/offline.hpp"
#include "mix/piano.hpp"
#include "player/play_file.hpp"
#include "player/player.hpp"
#include "voices/engine/voices_engine.hpp"

#include "chorale.hpp"

// The allocation counter itself lives in osc_bench.cpp.
#define ORVANE_ALLOC_COUNT_READ_ONLY
#include "alloc_count.hpp"

namespace oc = orvane_core;
namespace player = orvane::player;

namespace {

constexpr double kRate = 48000.0;
constexpr double kSong = 60.0;

double seconds_of(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The processor clock of one of this process's threads, found by its name:
// the clock that thread reads as CLOCK_THREAD_CPUTIME_ID (the kernel's
// per-thread scheduler clock, as glibc's pthread_getcpuclockid builds it).
std::optional<clockid_t> thread_clock(const std::string& name) {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return std::nullopt;
  std::optional<clockid_t> found;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string got;
    std::getline(comm, got);
    if (got == name) {
      const auto tid = static_cast<clockid_t>(std::stol(entry->d_name));
      found = static_cast<clockid_t>((~tid << 3) | 6);
    }
  }
  closedir(dir);
  return found;
}

// The engine as the player sees it, with the processor time of its render
// calls counted on the calling thread.
class Timed final : public oc::Engine {
 public:
  Timed(oc::EngineBox inner, std::atomic<double>& spent, std::atomic<double>* worst = nullptr)
      : inner_(std::move(inner)), spent_(spent), worst_(worst) {}
  void event(std::size_t o, oc::EventKind w) override { inner_->event(o, w); }
  void process(std::span<float> l, std::span<float> r) override {
    const double t0 = seconds_of(CLOCK_THREAD_CPUTIME_ID);
    inner_->process(l, r);
    add(t0);
  }
  bool pieces() override { return inner_->pieces(); }
  void process_piece(std::span<float> l, std::span<float> r) override {
    const double t0 = seconds_of(CLOCK_THREAD_CPUTIME_ID);
    inner_->process_piece(l, r);
    add(t0);
    if (worst_ != nullptr) {
      const double share = (seconds_of(CLOCK_THREAD_CPUTIME_ID) - t0) * kRate / static_cast<double>(l.size());
      if (share > worst_->load(std::memory_order_relaxed)) worst_->store(share, std::memory_order_relaxed);
    }
  }
  std::size_t lookahead(std::size_t offered) override { return inner_->lookahead(offered); }
  bool idle() const override { return inner_->idle(); }
  std::size_t active_voices() const override { return inner_->active_voices(); }
  void prefetch(std::uint8_t n, std::uint8_t v) override { inner_->prefetch(n, v); }
  void forget_announced() override { inner_->forget_announced(); }
  std::size_t notes_ahead() const override { return inner_->notes_ahead(); }
  oc::Parts take_parts() override { return inner_->take_parts(); }
  oc::Parts last_piece() const override { return inner_->last_piece(); }
  void prefetch_on(std::uint8_t c, std::uint8_t n, std::uint8_t v) override { inner_->prefetch_on(c, n, v); }
  void event_on(std::size_t o, std::uint8_t c, oc::EventKind w) override { inner_->event_on(o, c, w); }
  oc::mix::LayerMix* layers() override { return inner_->layers(); }
  std::optional<oc::TakenRoom> take_room() override { return inner_->take_room(); }
  void start_threads() override { inner_->start_threads(); }

 private:
  void add(double t0) {
    spent_.store(spent_.load(std::memory_order_relaxed) + seconds_of(CLOCK_THREAD_CPUTIME_ID) - t0,
                 std::memory_order_relaxed);
  }
  oc::EngineBox inner_;
  std::atomic<double>& spent_;
  std::atomic<double>* worst_;
};

std::unique_ptr<oc::mix::LayerMix> choir(bool with_piano = false) {
  oc::Params p;
  (void)p.set("voice_type", 6);
  (void)p.set("voice_singers", 4);  // four a part: sixteen singers
  (void)p.set("voice_language", 1);
  (void)p.set("voice_consonants", 0.6);
  auto mix = std::make_unique<oc::mix::LayerMix>(kRate);
  mix->set(0, std::make_unique<oc::voices::VoicesEngine>(p, kRate, oc::QualityLevel::Regular, 1), {});
  if (with_piano) mix->set(1, oc::mix::make_piano(oc::Params{}, kRate, oc::QualityLevel::Final, 1), {});
  return mix;
}

std::vector<oc::midi::Event> song() {
  const auto once = oc::test_data::chorale(false);
  std::vector<oc::midi::Event> out;
  for (int k = 0; k < 3; ++k)
    for (auto e : once) {
      e.time += 22.0 * k;
      out.push_back(e);
    }
  return out;
}

void BM_PlayerSong(benchmark::State& state) {
  const auto events = song();
  if (events.empty()) {
    state.SkipWithError("no chorale");
    return;
  }
  const bool layered = state.range(0) != 0;
  double render_s = 0.0, drain_s = 0.0, engine_s = 0.0, offline_s = 0.0, worst_call = 0.0, worst_block = 0.0;
  long allocations = 0, lock_waits = 0;
  for (auto _ : state) {
    std::atomic<double> spent{0.0}, worst{0.0};
    auto started = player::Player::start(std::make_unique<Timed>(choir(layered), spent, &worst), 0.02,
                                         player::OutputMode::Silent, 0);
    if (!started) {
      state.SkipWithError(started.error().c_str());
      return;
    }
    player::Player& p = *started;
    // The threads name themselves as they begin.
    std::optional<clockid_t> render, drain;
    for (int tries = 0; tries < 100 && !(render && drain); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      render = thread_clock("orvane render");
      drain = thread_clock("orvane silent");
    }
    if (!render || !drain) {
      state.SkipWithError("the player's threads were not found");
      return;
    }
    std::uint64_t base = p.clock()->now() + p.delay();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    if (layered) {
      // Fed as `play` feeds a file, a lead ahead of time, so that the piano
      // hears of each note before it is due.
      oc::midi::Performance perf;
      perf.events = events;
      base = player::play_file(p, std::move(perf), stop, done) - static_cast<std::uint64_t>(events.back().time * kRate);
    } else {
      for (const auto& e : events)
        (void)p.events().send({base + static_cast<std::uint64_t>(std::llround(e.time * kRate)), e.channel, e.kind});
    }
    const double r0 = seconds_of(*render), d0 = seconds_of(*drain), e0 = spent.load();
    const auto end = base + static_cast<std::uint64_t>(kSong * kRate);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    reset_thread_counts();
    g_per_thread = true;
    // The reports of the first second are left out: they hold the engines'
    // first-use set-up.
    const std::uint64_t counted_from = p.stats()->rendered.load();
    while (p.clock()->now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::unique_lock lock(p.stats()->report_mutex);
      const auto& r = p.stats()->report;
      if (r && p.stats()->rendered.load() > counted_from + static_cast<std::uint64_t>(kRate))
        worst_block = std::max(worst_block, r->worst_load);
    }
    g_per_thread = false;
    for (const char* name : {"orvane render", "orvane layer*"}) {
      const Counted c = counted_for(name);
      allocations += c.allocations;
      lock_waits += c.lock_waits;
    }
    worst_call = std::max(worst_call, worst.load());
    stop->store(true);
    for (int i = 0; i < 100 && !done->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    render_s += seconds_of(*render) - r0;
    drain_s += seconds_of(*drain) - d0;
    engine_s += spent.load() - e0;
    started = std::unexpected(std::string());

    state.PauseTiming();
    auto mix = choir(layered);
    std::vector<oc::midi::Event> head;
    for (const auto& e : events)
      if (e.time < kSong) head.push_back(e);
    const double t0 = seconds_of(CLOCK_THREAD_CPUTIME_ID);
    const auto out = oc::mix::render_offline_timed(*mix, head, kRate, 0.0, nullptr);
    offline_s += (seconds_of(CLOCK_THREAD_CPUTIME_ID) - t0) * kSong / (static_cast<double>(out.left.size()) / kRate);
    state.ResumeTiming();
  }
  const double audio = kSong * static_cast<double>(state.iterations());
  state.counters["render_s"] = render_s / audio;
  state.counters["drain_s"] = drain_s / audio;
  state.counters["engine_s"] = engine_s / audio;
  state.counters["own_pct"] = 100.0 * (render_s + drain_s - engine_s) / audio;
  state.counters["offline_s"] = offline_s / audio;
  state.counters["whole_x"] = (render_s + drain_s) / offline_s;
  state.counters["worst_block"] = worst_block;
  state.counters["worst_vs_half"] = worst_block / 0.5;
  state.counters["worst_call_cpu"] = worst_call;
  state.counters["allocs_per_s"] = static_cast<double>(allocations) / (audio - static_cast<double>(state.iterations()));
  state.counters["lock_waits_per_s"] =
      static_cast<double>(lock_waits) / (audio - static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PlayerSong)
    ->ArgNames({"layered"})
    ->DenseRange(0, 1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

std::vector<oc::midi::Event> dense_piano() {
  const auto bytes = oc::read_file(std::string(ORVANE_TEST_DATA) + "/midi/dense_piano.mid");
  if (!bytes) return {};
  const auto song = oc::midi::parse(*bytes);
  return song ? song->events : std::vector<oc::midi::Event>{};
}

void BM_PlayerPianoMinute(benchmark::State& state) {
  const auto events = dense_piano();
  if (events.empty()) {
    state.SkipWithError("no dense_piano.mid");
    return;
  }
  const bool swaps = state.range(0) != 0;
  const auto piano = [] { return oc::mix::make_piano(oc::Params{}, kRate, oc::QualityLevel::Final, 1); };
  double worst_block = 0.0, worst_call = 0.0, worst_here = 0.0, worst_wait = 0.0, worst_ring = 0.0;
  double worst_voices = 0.0, worst_strings = 0.0, worst_body = 0.0;
  // Timed, so that the renderer's report says what the slowest block did.
  oc::set_measuring(true);
  long allocations = 0, frees = 0, lock_waits = 0;
  for (auto _ : state) {
    std::atomic<double> spent{0.0}, worst{0.0};
    auto started =
        player::Player::start(std::make_unique<Timed>(piano(), spent, &worst), 0.02, player::OutputMode::Silent, 0);
    if (!started) {
      state.SkipWithError(started.error().c_str());
      return;
    }
    player::Player& p = *started;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    oc::midi::Performance perf;
    perf.events = events;
    const std::uint64_t base =
        player::play_file(p, std::move(perf), stop, done) - static_cast<std::uint64_t>(events.back().time * kRate);
    const auto end = base + static_cast<std::uint64_t>(kSong * kRate);
    const auto worst_seen = [&] {
      std::unique_lock lock(p.stats()->report_mutex);
      const auto& r = p.stats()->report;
      if (!r || r->worst_load <= worst_block) return;
      worst_block = r->worst_load;
      const double block_ns = 1e9 * static_cast<double>(r->worst_frames) / kRate;
      worst_here = static_cast<double>(r->worst_parts.note_here_ns) / block_ns;
      worst_wait = static_cast<double>(r->worst_parts.note_wait_ns) / block_ns;
      worst_ring = static_cast<double>(r->worst_parts.note_ring_ns) / block_ns;
      worst_voices = static_cast<double>(r->worst_parts.voice_ns) / block_ns;
      worst_strings = static_cast<double>(r->worst_parts.sympathetic_ns) / block_ns;
      worst_body = static_cast<double>(r->worst_parts.body_ns + r->worst_parts.mics_ns) / block_ns;
    };
    std::this_thread::sleep_for(std::chrono::seconds(1));
    reset_thread_counts();
    g_per_thread = true;
    for (int s = 0; swaps && s < 10; ++s) {
      auto next = std::make_unique<Timed>(piano(), spent, &worst);
      std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(900));
      p.set_engine(std::move(next));
      worst_seen();
    }
    while (p.clock()->now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      worst_seen();
    }
    g_per_thread = false;
    const Counted c = counted_for("orvane render");
    allocations += c.allocations;
    frees += c.frees;
    lock_waits += c.lock_waits;
    worst_call = std::max(worst_call, worst.load());
    stop->store(true);
    for (int i = 0; i < 100 && !done->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    started = std::unexpected(std::string());
  }
  oc::set_measuring(false);
  const double audio = (kSong - 1.0) * static_cast<double>(state.iterations());
  state.counters["worst_block"] = worst_block;
  state.counters["worst_vs_half"] = worst_block / 0.5;
  state.counters["worst_call_cpu"] = worst_call;
  state.counters["worst_note_here"] = worst_here;
  state.counters["worst_note_wait"] = worst_wait;
  state.counters["worst_note_ring"] = worst_ring;
  state.counters["worst_voices"] = worst_voices;
  state.counters["worst_strings"] = worst_strings;
  state.counters["worst_body_mics"] = worst_body;
  state.counters["allocs_per_s"] = static_cast<double>(allocations) / audio;
  state.counters["frees_per_s"] = static_cast<double>(frees) / audio;
  state.counters["lock_waits_per_s"] = static_cast<double>(lock_waits) / audio;
}
BENCHMARK(BM_PlayerPianoMinute)
    ->ArgNames({"swaps"})
    ->DenseRange(0, 1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

namespace {

// An engine that costs nothing: what is left is the renderer's own work.
class Quiet final : public oc::Engine {
 public:
  void event(std::size_t, oc::EventKind) override {}
  void process(std::span<float> l, std::span<float> r) override {
    std::fill_n(l.begin(), oc::kBlock, 0.0f);
    std::fill_n(r.begin(), oc::kBlock, 0.0f);
  }
  void process_piece(std::span<float> l, std::span<float> r) override {
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
  }
  bool idle() const override { return true; }
  std::size_t active_voices() const override { return 0; }
};

// One 128-frame block of the renderer around an engine that costs nothing
// (take, render, done): the renderer's own work per block, and as a share of
// one core at 48 kHz, core_pct. (The rest of the player's own work is the
// render thread's waits and the silent drain.)
void BM_RendererBlock(benchmark::State& state) {
  auto events = player::make_mpsc<player::TimedEvent>();
  auto commands = player::make_mpsc<player::Cmd>();
  auto records = player::make_mpsc<player::Rec>();
  player::Renderer renderer(std::make_unique<Quiet>(), std::move(events.second), std::move(commands.second), kRate,
                            std::make_shared<player::Stats>(), std::make_shared<player::Keys>(),
                            player::Recorder(std::move(records.first), kRate), true);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    renderer.take();
    renderer.render(128);
    benchmark::DoNotOptimize(renderer.out_left().data());
    renderer.done(128);
  }
  const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double audio = static_cast<double>(state.iterations()) * 128.0 / kRate;
  state.counters["core_pct"] = audio > 0.0 ? 100.0 * spent / audio : 0.0;
}
BENCHMARK(BM_RendererBlock);

}  // namespace
