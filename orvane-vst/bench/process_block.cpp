// The host's process call, measured on the plug-in object of the linked
// library (the module's own code, reachable here down to its HostRender).
//
// BM_ProcessBlock: 512-frame blocks at 48 kHz carrying 32 notes (16 on, 16
// off) and seven parameter queues of four points, the process call
// alternating with the same events handed to HostRender::event and
// HostRender::render alone on the same engine. own_us is the call's own
// work a block (the first less the second). Target: at most 5 us. allocs
// counts the allocations of the calling thread and of the engine's layer
// threads during process calls after the first block (target 0). On the
// quiet engine (0: one that renders silence at no cost, so that the
// difference is the call's and not the engine's noise) and on the piano (1).
//
// BM_ProcessReset: on the quiet engine, a block with one point of "All
// notes off" (1411 events) against the same block without it. reset_us is
// the difference. Target: at most 100 us.
//
// BM_StateFourSlots: getState and setState of a four-slot band. get_ms is
// the text's build and write (target at most 2 ms); set_ms is dominated by
// the rebuilds the load waits for.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "../../orvane-core/tests/alloc_count.hpp"
#include "../tests/host/objects.hpp"
#include "../tests/host/process.hpp"
#include "lib/object.hpp"
#include "lib/parameters.hpp"
#include "lib/plugin.hpp"
#include "player/player.hpp"

namespace {

using namespace orvane::vst::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Home {
  fs::path dir = fs::temp_directory_path() / ("orvane_vst_process_bench_" + std::to_string(::getpid()));
  Home() {
    fs::create_directories(dir);
    ::setenv("ORVANE_HOME", dir.c_str(), 1);
  }
  ~Home() { fs::remove_all(dir); }
};

// An engine that renders silence and does nothing else.
class Quiet final : public orvane_core::Engine {
 public:
  void event(std::size_t, orvane_core::EventKind) override {}
  void process(std::span<float> left, std::span<float> right) override {
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
  }
  void process_piece(std::span<float> left, std::span<float> right) override { process(left, right); }
  bool idle() const override { return true; }
  std::size_t active_voices() const override { return 0; }
};

// A plug-in object of the linked library, set up at 48 kHz with the piano,
// or with its sound's host side on the quiet engine.
struct Object {
  void* component = nullptr;
  void* processor = nullptr;
  std::optional<orvane::player::Player> quiet_player;
  explicit Object(bool quiet = false) {
    orvane::vst::make_plugin(id(IComponent_iid), &component);
    query(component, IAudioProcessor_iid, &processor);
    Stream s(R"({"layers":[{"slot":"A"}]})");
    fns<IComponentFns>(component).setState(component, s.pointer());
    ProcessSetup setup{0, kSample32, 512, 48000.0};
    fns<IAudioProcessorFns>(processor).setupProcessing(processor, &setup);
    if (quiet) {
      auto player =
          orvane::player::Player::start(std::make_unique<Quiet>(), 0.01, orvane::player::OutputMode::Host, 48000);
      if (!player) return;
      auto host = player->take_host();
      quiet_player.emplace(std::move(*player));
      std::lock_guard hold(plugin().sound_lock);
      plugin().sound.emplace(orvane::vst::Sound{std::move(*host)});
    }
  }
  ~Object() {
    release(processor);
    release(component);
  }
  orvane::vst::Plugin& plugin() { return *orvane::vst::Plugin::from(component, 0); }
  tresult process(ProcessData& data) { return fns<IAudioProcessorFns>(processor).process(processor, &data); }
};

// The block's events: 16 keys pressed and 16 let go, spread over the block;
// and seven queues of four points each.
void fill(EventList& events, ParameterChanges& changes, int round) {
  events.events.clear();
  for (int k = 0; k < 16; ++k) {
    const auto key = static_cast<int16>(36 + (k * 7 + round) % 48);
    events.note_on(k * 32, 0, key, 0.5f);
    events.note_off(k * 32 + 16, 0, static_cast<int16>(36 + (k * 7 + round + 24) % 48));
  }
  changes.clear();
  for (ParamID id = 0; id < 7; ++id) {
    changes.add(id, {{0, 0.1}, {128, 0.4}, {256, 0.2}, {384, id == 6 ? 0.5 : 0.0}});
  }
}

long counted_allocations() { return own_counts().allocations + counted_for("orvane layer*").allocations; }

void BM_ProcessBlock(benchmark::State& state) {
  Home home;
  Object o(state.range(0) == 0);
  EventList events;
  ParameterChanges changes;
  Block b(512, 2);
  b.data.inputEvents = events.pointer();
  b.data.inputParameterChanges = changes.pointer();
  fill(events, changes, 0);
  o.process(b.data);  // the first block
  double call_s = 0, alone_s = 0;
  long allocations = 0;
  int round = 1;
  std::vector<float> left(512), right(512);
  // The call through the plug-in; the same events straight to its host side.
  const auto call = [&] {
    reset_thread_counts();
    g_per_thread = true;
    const auto a = Clock::now();
    o.process(b.data);
    const auto z = Clock::now();
    g_per_thread = false;
    allocations += counted_allocations();
    call_s += std::chrono::duration<double>(z - a).count();
  };
  const auto alone = [&] {
    const auto c = Clock::now();
    std::lock_guard hold(o.plugin().sound_lock);
    auto& render = o.plugin().sound->render;
    for (const Event& e : events.events) {
      const auto key = static_cast<std::uint8_t>(e.noteOn.pitch);
      render.event(
          static_cast<std::uint64_t>(e.sampleOffset), 0,
          e.type == kNoteOnEvent ? orvane_core::EventKind::note_on(key, 64) : orvane_core::EventKind::note_off(key));
    }
    for (const auto& q : changes.queues) {
      for (const auto& [offset, value] : q->points) {
        render.event(static_cast<std::uint64_t>(offset), 0,
                     orvane_core::EventKind(orvane::vst::PEDALS[q->id].event(value)));
      }
    }
    render.render(left, right);
    alone_s += std::chrono::duration<double>(Clock::now() - c).count();
  };
  bool call_first = true;
  for (auto _ : state) {
    // The two in turns, each first every other round.
    fill(events, changes, round++);
    call_first ? call() : alone();
    fill(events, changes, round++);
    call_first ? alone() : call();
    call_first = !call_first;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["call_us"] = call_s / n * 1e6;
  state.counters["alone_us"] = alone_s / n * 1e6;
  state.counters["own_us"] = (call_s - alone_s) / n * 1e6;
  state.counters["allocs"] = kCounting ? static_cast<double>(allocations) : -1.0;
}
BENCHMARK(BM_ProcessBlock)->Unit(benchmark::kMicrosecond)->Arg(0)->Iterations(20000);
BENCHMARK(BM_ProcessBlock)->Unit(benchmark::kMicrosecond)->Arg(1)->Iterations(100);

void BM_ProcessReset(benchmark::State& state) {
  Home home;
  Object o(true);
  ParameterChanges changes;
  Block b(512, 2);
  b.data.inputParameterChanges = changes.pointer();
  o.process(b.data);
  double with_s = 0, without_s = 0;
  bool reset_first = true;
  for (auto _ : state) {
    // The two blocks in turns, each first every other round.
    for (int k = 0; k < 2; ++k) {
      const bool reset = (k == 0) == reset_first;
      changes.clear();
      if (reset) changes.add(8, {{100, 1.0}});
      const auto a = Clock::now();
      o.process(b.data);
      (reset ? with_s : without_s) += std::chrono::duration<double>(Clock::now() - a).count();
    }
    reset_first = !reset_first;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["reset_us"] = (with_s - without_s) / n * 1e6;
}
BENCHMARK(BM_ProcessReset)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_StateFourSlots(benchmark::State& state) {
  Home home;
  Object o;
  const std::string band = R"({"layers":[{"slot":"A"},{"slot":"B","level":-3.5},{"slot":"C","octave":1},)"
                           R"({"slot":"D","channels":[2,3]}],"room":"B"})";
  const auto& c = fns<IComponentFns>(o.component);
  double get_s = 0, set_s = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    Stream in(band);
    auto a = Clock::now();
    c.setState(o.component, in.pointer());
    set_s += std::chrono::duration<double>(Clock::now() - a).count();
    Stream out;
    a = Clock::now();
    c.getState(o.component, out.pointer());
    get_s += std::chrono::duration<double>(Clock::now() - a).count();
    bytes = out.bytes.size();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["get_ms"] = get_s / n * 1e3;
  state.counters["set_ms"] = set_s / n * 1e3;
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StateFourSlots)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
