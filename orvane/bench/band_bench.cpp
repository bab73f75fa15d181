// The live App's band as the window's frame and the render thread meet it.
//
// BM_IdleTick: App::tick with one slot on and nothing pending, on a silent
// player. Printed: median_us and p99_us over the ticks. Target median at
// most 20 us: a 60 Hz frame is 16.7 ms, so an idle tick stays under 0.2 %
// of it.
//
// BM_Install: the render thread's work when a built engine lands: the
// install closure the tick sends, timed on the render thread from a marker
// closure sent just before the tick to one sent just after it (so the layer
// sync and the room push that follow the install are counted too), and
// only where no block was rendered in between. Smooth Tenor at Draft.
// Printed: worst_us, p90_us and median_us over 100 installs. Target worst at most
// 50 us, under 2 % of one 128-frame block at 48 kHz (2.67 ms).
//
// BM_InstallWork: the install's own work alone, timed inside a closure
// that does what the install closure does (the engine into the slot with
// its routing and trim, then its muted flag), with engines built and started
// and their rooms taken out as the tick does, and a room the mix already
// has handed back; besides the wall time, the render thread's own
// processor time (cpu_*), which a busy machine's preemption does not add to.
// Same target.
//
// BM_SlotBuild: one slot's engine built as the build worker builds it (the
// App's build options, 48 kHz), warm caches (one build first), per sound:
// Smooth Tenor, the first choir preset, the default piano at Draft and at
// Final. Printed: ms per build; what the delayed rebuild after a knob turn
// adds to the 250 ms it waits.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "live/app.hpp"
#include "mix/layers.hpp"
#include "scratch.hpp"
#include "silent_app.hpp"
#include "sound/built_ins.hpp"
#include "sound/preset_json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::live::App;
using orvane::live::LiveArgs;
using Clock = std::chrono::steady_clock;

// The calling thread's processor time: what a thread that was preempted
// did not spend.
double thread_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

double percentile(std::vector<double> v, double share) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(share * static_cast<double>(v.size())))];
}

void BM_IdleTick(benchmark::State& state) {
  const fs::path dir = orvane::bench::empty_scratch_folder("idle_tick_bench");
  {
    auto app = orvane::bench::start_app(dir, state);
    if (!app) return;
    for (int i = 0; i < 100; ++i) app->tick();
    std::vector<double> us;
    for (auto _ : state) {
      const auto t0 = Clock::now();
      app->tick();
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    state.counters["median_us"] = percentile(us, 0.5);
    state.counters["p99_us"] = percentile(us, 0.99);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_IdleTick)->Unit(benchmark::kMicrosecond)->Iterations(20000);

void BM_Install(benchmark::State& state) {
  const fs::path dir = orvane::bench::empty_scratch_folder("install_bench");
  {
    auto app = orvane::bench::start_app(dir, state);
    if (!app) return;
    struct Mark {
      Clock::time_point at;
      std::uint64_t samples = 0;
    };
    // A closure that notes when the render thread ran it and how far the
    // mix had rendered.
    const auto mark = [&](std::promise<Mark>& into) {
      app->player.layers([&into](orvane_core::mix::LayerMix& mix) { into.set_value(Mark{Clock::now(), mix.clock()}); });
    };
    std::vector<double> us;
    for (auto _ : state) {
      us.clear();
      while (us.size() < 100) {
        app->start_build_slot(0);
        while (!app->builds.empty()) {
          std::promise<Mark> before, after;
          auto b = before.get_future(), a = after.get_future();
          mark(before);
          app->tick();
          const bool installed = app->builds.empty();
          mark(after);
          const Mark m0 = b.get(), m1 = a.get();
          if (installed && m0.samples == m1.samples)
            us.push_back(std::chrono::duration<double, std::micro>(m1.at - m0.at).count());
          else if (installed)
            app->start_build_slot(0);  // a block came between: not counted, built again
          if (!installed) std::this_thread::sleep_for(1ms);
        }
      }
    }
    state.counters["worst_us"] = *std::max_element(us.begin(), us.end());
    state.counters["median_us"] = percentile(us, 0.5);
    state.counters["p90_us"] = percentile(us, 0.9);
    state.counters["installs"] = static_cast<double>(us.size());
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_Install)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_InstallWork(benchmark::State& state) {
  const fs::path dir = orvane::bench::empty_scratch_folder("install_work_bench");
  {
    auto app = orvane::bench::start_app(dir, state);
    if (!app) return;
    const double rate = app->player.rate();
    std::vector<double> us, cpu_us;
    std::vector<std::shared_ptr<std::optional<orvane_core::TakenRoom>>> spares;  // freed here, as the App does
    for (auto _ : state) {
      us.clear();
      cpu_us.clear();
      for (int i = 0; i < 100; ++i) {
        auto engine = app->build_options.build(app->params, rate);
        if (!engine) {
          state.SkipWithError(engine.error().c_str());
          return;
        }
        (*engine)->start_threads();
        auto taken = (*engine)->take_room();
        std::promise<std::pair<double, double>> took;
        auto answer = took.get_future();
        auto spare = std::make_shared<std::optional<orvane_core::TakenRoom>>();
        spares.push_back(spare);
        app->player.layers([&took, spare, engine = std::move(*engine),
                            taken = std::move(taken)](orvane_core::mix::LayerMix& mix) mutable {
          const auto t0 = Clock::now();
          const double c0 = thread_us();
          mix.set_taken(0, std::move(engine), std::move(taken), orvane_core::mix::Routing{}, 1.0f, spare.get());
          if (mix.has_layer(0)) mix.silence(0, false);
          took.set_value({std::chrono::duration<double, std::micro>(Clock::now() - t0).count(), thread_us() - c0});
        });
        const auto [wall, cpu] = answer.get();
        us.push_back(wall);
        cpu_us.push_back(cpu);
      }
    }
    state.counters["worst_us"] = *std::max_element(us.begin(), us.end());
    state.counters["p90_us"] = percentile(us, 0.9);
    state.counters["median_us"] = percentile(us, 0.5);
    state.counters["cpu_worst_us"] = *std::max_element(cpu_us.begin(), cpu_us.end());
    state.counters["cpu_median_us"] = percentile(cpu_us, 0.5);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_InstallWork)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SlotBuild(benchmark::State& state) {
  orvane_core::Params sound;
  const char* label = "";
  orvane::sound::EngineSpec options{1, 18.0, orvane::sound::Quality::Draft};
  const auto built_in = [](const orvane::sound::BuiltIn& b) {
    return std::move(orvane::sound::preset_layers(b.file, b.name, "default")->layers.front().params);
  };
  switch (state.range(0)) {
    case 0:
      sound = built_in(*orvane::sound::built_in_named("Smooth Tenor"));
      label = "Smooth Tenor, Draft";
      break;
    case 1: {
      const auto all = orvane::sound::built_ins();
      const auto choir = std::find_if(all.begin(), all.end(), [](const auto& b) { return b.family == "Choirs"; });
      sound = built_in(*choir);
      label = "first choir, Draft";
      break;
    }
    default:
      sound = *orvane::sound::player_preset("default");
      options.quality = state.range(0) == 2 ? orvane::sound::Quality::Draft : orvane::sound::Quality::Final;
      label = state.range(0) == 2 ? "default piano, Draft" : "default piano, Final";
      break;
  }
  if (!options.build(sound, 48000.0)) {
    state.SkipWithError("the build failed");
    return;
  }
  double total_ms = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto engine = options.build(sound, 48000.0);
    total_ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    benchmark::DoNotOptimize(engine);
  }
  state.counters["ms"] = total_ms / static_cast<double>(state.iterations());
  state.SetLabel(label);
}
BENCHMARK(BM_SlotBuild)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
