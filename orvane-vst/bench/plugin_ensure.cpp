// What a host waits for.
//
// BM_PluginScan: the scan path (createInstance, initialize, the bus
// questions, setActive(false), terminate), which hosts run for every
// plug-in at start-up. Target: well under 20 ms.
//
// BM_PluginEnsure: createInstance to setActive(true) returning, the hosted
// app made with the default start sound, the host's user-interface thread
// waiting all along. warm: again in a process that made one before, the
// caches filled; cold: the first in a fresh process (this program started
// again for each run) with an empty cache folder. Target: at most 1 s warm.
//
// Its parts, warm: BM_EnsureAppNew, the live app made in the host mode as
// the hosted app makes it (its first build included); BM_EnsureFirstBuild,
// that first build alone (the start sound's engine).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../tests/host/module.hpp"
#include "live/app.hpp"
#include "sound/engine_spec.hpp"
#include "sound/sound_args.hpp"

namespace {

using namespace orvane::vst::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void* make(const Module& module) {
  void* factory = module.factory();
  void* component = nullptr;
  fns<IPluginFactoryFns>(factory).createInstance(factory, id(Instance::class_uid()), id(IComponent_iid), &component);
  release(factory);
  return component;
}

// A home folder of the benchmark's own, as ORVANE_HOME.
struct Home {
  fs::path dir = fs::temp_directory_path() / ("orvane_vst_bench_" + std::to_string(::getpid()));
  Home() {
    fs::create_directories(dir / "home");
    ::setenv("ORVANE_HOME", (dir / "home").c_str(), 1);
  }
  ~Home() { fs::remove_all(dir); }
};

void BM_PluginScan(benchmark::State& state) {
  Module module;
  for (auto _ : state) {
    void* c = make(module);
    const auto& f = fns<IComponentFns>(c);
    f.base.initialize(c, nullptr);
    for (MediaType t : {kAudio, kEvent}) {
      for (BusDirection d : {kInput, kOutput}) {
        BusInfo info;
        if (f.getBusCount(c, t, d) > 0) {
          f.getBusInfo(c, t, d, 0, &info);
        }
      }
    }
    f.setActive(c, 0);
    f.base.terminate(c);
    release(c);
  }
}
BENCHMARK(BM_PluginScan)->Unit(benchmark::kMicrosecond);

// Seconds from createInstance to setActive(true) returning, or a negative number.
double ensure_once(const Module& module) {
  const auto start = Clock::now();
  void* c = make(module);
  const bool made = fns<IComponentFns>(c).setActive(c, 1) == kResultOk;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  release(c);
  return made ? seconds : -1.0;
}

void BM_PluginEnsureWarm(benchmark::State& state) {
  Home home;
  Module module;
  if (ensure_once(module) < 0) {  // fills the caches
    state.SkipWithError("setActive(true) failed");
    return;
  }
  for (auto _ : state) {
    const double seconds = ensure_once(module);
    if (seconds < 0) {
      state.SkipWithError("setActive(true) failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_PluginEnsureWarm)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The cold run's own process: the benchmark program started again with
// ORVANE_VST_COLD_FD naming the pipe for its one figure, before main.
[[maybe_unused]] const bool cold_child = [] {
  const char* fd = std::getenv("ORVANE_VST_COLD_FD");
  if (fd == nullptr) return false;
  double seconds = -1;
  try {
    Module module;
    seconds = ensure_once(module);
  } catch (...) {
  }
  (void)!::write(std::atoi(fd), &seconds, sizeof seconds);
  ::_exit(0);
}();

void BM_PluginEnsureCold(benchmark::State& state) {
  Home home;
  int run = 0;
  for (auto _ : state) {
    // A fresh process (this program again, nothing of the module loaded)
    // with a cache folder of its own, empty.
    const fs::path cache = home.dir / ("cache" + std::to_string(run++));
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
      state.SkipWithError("no pipe");
      break;
    }
    const std::string fd = "ORVANE_VST_COLD_FD=" + std::to_string(pipe_fds[1]);
    const std::string xdg = "XDG_CACHE_HOME=" + cache.string();
    const std::string orvane_home = std::string("ORVANE_HOME=") + std::getenv("ORVANE_HOME");
    char* const argv[] = {const_cast<char*>("orvane_vst_bench"), nullptr};
    char* const envp[] = {const_cast<char*>(fd.c_str()), const_cast<char*>(xdg.c_str()),
                          const_cast<char*>(orvane_home.c_str()), nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp);
    ::close(pipe_fds[1]);
    double seconds = -1;
    const bool read = spawned == 0 && ::read(pipe_fds[0], &seconds, sizeof seconds) == sizeof seconds;
    ::close(pipe_fds[0]);
    if (spawned == 0) {
      int status = 0;
      ::waitpid(child, &status, 0);
    }
    if (!read || seconds < 0) {
      state.SkipWithError("the fresh process made no hosted app");
      break;
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_PluginEnsureCold)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The live app as the hosted app makes it: the host mode at 48000 Hz, the
// fixed line's delay, no OSC server.
orvane::live::LiveArgs hosted_args(const fs::path& home) {
  orvane::live::LiveArgs args;
  args.delay = 0.01;
  args.osc_in = 0;
  args.host = orvane::live::HostSetting{48000};
  args.home_folder = home;
  return args;
}

void BM_EnsureAppNew(benchmark::State& state) {
  Home home;
  (void)orvane::live::App::create(hosted_args(home.dir / "home"), orvane::live::Platform::machine());
  for (auto _ : state) {
    auto app = orvane::live::App::create(hosted_args(home.dir / "home"), orvane::live::Platform::machine());
    if (!app) {
      state.SkipWithError(app.error().c_str());
      break;
    }
    state.PauseTiming();
    { auto gone = std::move(*app); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EnsureAppNew)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_EnsureFirstBuild(benchmark::State& state) {
  // The start sound as App::create chooses it when the options name none.
  orvane::sound::SoundArgs sound;
  sound.preset = "Smooth Tenor";
  auto chosen = sound.chosen();
  if (!chosen || !*chosen) {
    state.SkipWithError("the start sound is no preset");
    return;
  }
  const orvane_core::Params params = (*chosen)->layers.front().params;
  const orvane::sound::EngineSpec spec{sound.seed, 0.0, sound.quality};
  (void)spec.build(params, 48000.0);
  for (auto _ : state) {
    auto engine = spec.build(params, 48000.0);
    if (!engine) {
      state.SkipWithError(engine.error().c_str());
      break;
    }
    state.PauseTiming();
    engine->reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EnsureFirstBuild)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
