// The editor's cost to the host's user-interface thread, under Xvfb with
// Mesa's software OpenGL, at 1200 x 704, its run loop (the test host's, on a
// thread of its own as a host's UI thread) run for 10 s.
//
// BM_EditorIdle: nothing sounds. cpu_pct is the run-loop thread's CPU time
// over the span (target at most 1 % of a core); fps the repaints the X
// server saw (the screen repaints every 200 ms when idle).
//
// BM_EditorBusy: a held chord sounds, the process call run on another
// thread in 512-frame blocks at their pace, so the screen repaints every
// 33 ms. cpu_ms is the run-loop thread's CPU time a repaint (target at most
// 6 ms a busy pass). worst_us and bare_worst_us are the process call's
// worst time with the editor repainting and over as long without it
// (target: within 1.1 times).
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>  // before Xlib's macros, for the rig
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "../tests/host/editor.hpp"
#include "../tests/host/module.hpp"
#include "../tests/host/objects.hpp"
#include "../tests/host/process.hpp"
#include "lib/plugin.hpp"

// The window tests' rig, without the program it starts.
#define CANTIVA "cantiva"
#define ORVANE_WINDOW_REFERENCES ""
#include "../../orvane/tests/window/window_rig.hpp"

namespace {

using namespace orvane::vst::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

double thread_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void run_editor(benchmark::State& state, bool busy) {
  const fs::path dir = fs::temp_directory_path() / ("orvane_vst_editor_bench_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  orvane::test::WindowRig rig(dir);
  if (!rig.ready()) {
    state.SkipWithError("no X server");
    return;
  }
  for (const auto& e : rig.environment()) {
    const auto eq = e.find('=');
    ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
  Display* x = XOpenDisplay(rig.display().c_str());
  const ::Window parent = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1200, 704, 0, 0, 0);
  XMapWindow(x, parent);
  XSync(x, False);

  void* component = nullptr;
  void* processor = nullptr;
  void* controller = nullptr;
  orvane::vst::make_plugin(id(IComponent_iid), &component);
  query(component, IAudioProcessor_iid, &processor);
  query(component, IEditController_iid, &controller);
  ProcessSetup setup{0, kSample32, 512, 48000.0};
  fns<IAudioProcessorFns>(processor).setupProcessing(processor, &setup);
  fns<IComponentFns>(component).setActive(component, 1);

  std::atomic<bool> playing{busy};
  std::atomic<double> worst_s{0};
  std::thread audio([&] {
    bool first = true;
    auto next = std::chrono::steady_clock::now();
    while (playing.load()) {
      EventList events;
      ParameterChanges changes;
      if (first) {
        for (int16 key : {int16{48}, int16{55}, int16{64}}) events.note_on(0, 0, key, 0.8f);
        changes.add(0, {{0, 1.0}});
        first = false;
      }
      Block b(512, 2);
      b.data.inputEvents = events.pointer();
      b.data.inputParameterChanges = changes.pointer();
      const auto a = std::chrono::steady_clock::now();
      fns<IAudioProcessorFns>(processor).process(processor, &b.data);
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
      if (took > worst_s.load()) worst_s.store(took);
      next += std::chrono::microseconds(10667);
      std::this_thread::sleep_until(next);
    }
  });

  // The call's worst without an editor, over as long as with one.
  double bare_worst = 0;
  if (busy) {
    std::this_thread::sleep_for(1s);
    worst_s.store(0);
    std::this_thread::sleep_for(10s);
    bare_worst = worst_s.load();
  }
  for (auto _ : state) {
    EditorFrame frame;
    void* view = fns<IEditControllerFns>(controller).createView(controller, "editor");
    std::atomic<bool> open{false};
    double cpu = 0;
    std::thread ui([&] {
      fns<IPlugViewFns>(view).setFrame(view, frame.pointer());
      fns<IPlugViewFns>(view).attached(view, reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID);
      frame.run_for(1s);  // settled
      open.store(true);
      const double a = thread_cpu_s();
      frame.run_for(10s);
      cpu = thread_cpu_s() - a;
      fns<IPlugViewFns>(view).removed(view);
    });
    while (!open.load()) std::this_thread::sleep_for(10ms);
    worst_s.store(0);
    ::Window root = 0, up = 0, *kids = nullptr;
    unsigned count = 0;
    XQueryTree(x, parent, &root, &up, &kids, &count);
    const ::Window child = count > 0 ? kids[0] : parent;
    if (kids != nullptr) XFree(kids);
    const double fps = rig.frames_per_second(child, 9500ms);
    ui.join();
    release(view);
    state.counters["cpu_pct"] = cpu / 10.0 * 100.0;
    state.counters["fps"] = fps;
    state.counters["cpu_ms"] = fps > 0 ? cpu * 1e3 / (fps * 10.0) : -1.0;
    if (busy) {
      state.counters["worst_us"] = worst_s.load() * 1e6;
      state.counters["bare_worst_us"] = bare_worst * 1e6;
    }
  }
  playing.store(false);
  audio.join();
  release(controller);
  release(processor);
  release(component);
  XDestroyWindow(x, parent);
  XCloseDisplay(x);
  fs::remove_all(dir);
}

void BM_EditorIdle(benchmark::State& state) { run_editor(state, false); }
void BM_EditorBusy(benchmark::State& state) { run_editor(state, true); }
BENCHMARK(BM_EditorIdle)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EditorBusy)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
