// The live App's player restart and its port watch.
//
// BM_RestartToFirstSound: App::restart on a silent player with one slot on
// (Smooth Tenor at Draft, caches warm after a first restart), from the call
// until the tick has handed the rebuilt engine to the new player's render
// thread and that thread has run the closure after it: the band is silent
// that long. Printed: median_ms and worst_ms over the restarts. Target at
// most 500 ms.
//
// BM_PortWatch: the tick when the port watch is due, with an input port
// waited for, so that the MIDI input ports are listed (the ALSA sequencer's,
// where the machine has one, and JACK's: a dummy JACK server of the
// benchmark's own runs meanwhile, with jack_midiseq as a keyboard). Printed:
// median_ms and worst_ms. Target at most 5 ms: the watch runs on the main
// thread once a second, and a slow listing would drop a frame each time.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "live/app.hpp"
#include "mix/layers.hpp"
#include "player/midi_in.hpp"
#include "scratch.hpp"
#include "silent_app.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::live::App;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double share) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(share * static_cast<double>(v.size())))];
}

// Restarts and ticks until the rebuilt engine is in the new player's mix.
double restart_ms(App& app) {
  const auto t0 = Clock::now();
  if (!app.restart(app.delay, orvane::live::kSilent, 0)) return -1.0;
  while (!app.builds.empty()) {
    app.tick();
    if (!app.builds.empty()) std::this_thread::sleep_for(200us);
  }
  std::promise<void> ran;
  app.player.layers([&ran](orvane_core::mix::LayerMix&) { ran.set_value(); });
  ran.get_future().wait();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_RestartToFirstSound(benchmark::State& state) {
  const fs::path dir = orvane::bench::empty_scratch_folder("restart_bench");
  {
    auto app = orvane::bench::start_app(dir, state);
    if (!app) return;
    (void)restart_ms(*app);  // warm caches
    std::vector<double> ms;
    for (auto _ : state) ms.push_back(restart_ms(*app));
    state.counters["median_ms"] = percentile(ms, 0.5);
    state.counters["worst_ms"] = *std::max_element(ms.begin(), ms.end());
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_RestartToFirstSound)->Unit(benchmark::kMillisecond)->Iterations(20);

// A program of the benchmark's own, stopped when it goes.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

 private:
  pid_t pid_ = -1;
};

void BM_PortWatch(benchmark::State& state) {
  const std::string server = "orvane-bench-" + std::to_string(::getpid());
  ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
  Child jack({"jackd", "-n", server, "-d", "dummy", "-r", "48000", "-p", "128"});
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    up = std::system("timeout 5 jack_lsp >/dev/null 2>&1") == 0;
    if (!up) std::this_thread::sleep_for(100ms);
  }
  if (!up) {
    state.SkipWithError("no JACK dummy server");
    return;
  }
  Child keys({"jack_midiseq", "BenchKeys", "24000", "0", "60", "8000"});
  std::this_thread::sleep_for(500ms);
  const fs::path dir = orvane::bench::empty_scratch_folder("port_watch_bench");
  {
    auto app = orvane::bench::start_app(dir, state);
    if (!app) return;
    app->lost_midi_in = "no such keyboard";
    std::vector<double> ms;
    for (auto _ : state) {
      app->next_port_check = app->platform.clock->now();
      const auto t0 = Clock::now();
      app->tick();
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    state.counters["median_ms"] = percentile(ms, 0.5);
    state.counters["worst_ms"] = *std::max_element(ms.begin(), ms.end());
    state.counters["ports"] = static_cast<double>(orvane::player::midi_ports(*app->platform.midi).size());
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_PortWatch)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
