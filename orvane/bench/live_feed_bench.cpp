// The live commands' own loops. The file feeder: how late its events leave
// after they are due by the player's clock (99th percentile, target under
// 3 ms) and the processor time it takes while it waits and sends (target
// under 1 % of a core). And `send`'s two loops, the follower stepping every
// millisecond and the key loop looking at a console every 50 ms: their
// processor time together (target under 1 % of a core). Each runs 2 s of
// wall time; the counters are the figures.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "console/send_command.hpp"
#include "player/follower.hpp"
#include "player/play_file.hpp"

namespace {

using namespace std::chrono_literals;
namespace player = orvane::player;

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double process_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_FileFeeder(benchmark::State& state) {
  for (auto _ : state) {
    auto clock = std::make_shared<player::Clock>(48000.0, false);
    auto [tx, rx] = player::make_mpsc<orvane_core::TimedEvent>();
    std::vector<orvane_core::midi::Event> events;
    for (int i = 0; i < 200; ++i)
      events.push_back({0.01 * i, 0, orvane_core::EventKind::note_on(static_cast<std::uint8_t>(40 + i % 40), 90)});
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    const std::uint64_t lead = 960;
    const double cpu0 = process_seconds();
    const auto wall0 = std::chrono::steady_clock::now();
    player::play_file({tx, clock, lead}, {std::move(events), 0, 0}, stop, done);
    // The receiving side looks every 0.2 ms: what it measures is at most
    // that much later than the send.
    std::vector<double> late_ms;
    const double own0 = thread_seconds();
    while (!done->load() || late_ms.size() < 200) {
      while (auto e = rx.try_recv()) {
        const auto now = clock->now() + lead;
        late_ms.push_back(now > e->time ? static_cast<double>(now - e->time) / 48.0 : 0.0);
      }
      if (done->load() && late_ms.size() >= 200) break;
      std::this_thread::sleep_for(200us);
    }
    const double own = thread_seconds() - own0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double feeder = process_seconds() - cpu0 - own;
    std::ranges::sort(late_ms);
    state.counters["late_p99_ms"] = late_ms[late_ms.size() * 99 / 100];
    state.counters["late_max_ms"] = late_ms.back();
    state.counters["feeder_core_pct"] = 100.0 * std::max(feeder, 0.0) / wall;
  }
}
BENCHMARK(BM_FileFeeder)->Iterations(1)->Unit(benchmark::kMillisecond);

struct NullSink final : player::Sink {
  void send(std::uint32_t) override {}
};

// A console nothing is typed on: a pipe nobody writes, polled as the
// terminal is.
struct QuietConsole final : orvane::console::Console {
  int fds[2] = {-1, -1};
  QuietConsole() { (void)::pipe2(fds, O_CLOEXEC); }
  ~QuietConsole() override {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  orvane::console::ConsoleEvent poll(std::chrono::milliseconds wait) override {
    pollfd p{fds[0], POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0 ? orvane::console::ConsoleEvent::Key
                                                             : orvane::console::ConsoleEvent::Nothing;
  }
};

void BM_SendLoops(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<player::midiout::FileMessage> song;
    for (int i = 0; i < 400; ++i) song.push_back({0.005 * i, {static_cast<std::uint8_t>(i % 2 ? 0x80 : 0x90), 60, 90}});
    const auto t0 = std::chrono::steady_clock::now();
    const auto position = [t0] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    const double cpu0 = process_seconds();
    {
      auto sender = player::midiout::Sender::start(std::move(song), std::make_unique<NullSink>(),
                                                   [position]() -> std::optional<double> { return position(); });
      QuietConsole console;
      orvane::console::key_loop(console, [&] { return position() >= 2.0; });
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["loops_core_pct"] = 100.0 * (process_seconds() - cpu0) / wall;
  }
}
BENCHMARK(BM_SendLoops)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
