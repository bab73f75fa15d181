// How late MIDI out's sends leave after their due time (target: within
// 2 ms), for the follower playing a file and for a key take played out of
// the thru port. Each run plays about two seconds of messages in real time
// and reports the median, 99th percentile and worst lateness in ms.
//
// Follower: the song position is the wall clock since the start, so a
// message at song time t is due at start + t. Take: the clock runs with the
// wall clock (no output moves it), and the take's first event, at time 0,
// leaves at once and marks the take's start; event i is due t_i after it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "player/follower.hpp"
#include "player/keytake.hpp"
#include "player/midi_in.hpp"

namespace {

namespace player = orvane::player;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kMessages = 150;
constexpr double kSpacing = 0.013;

struct Instants {
  std::mutex mutex;
  std::vector<SteadyClock::time_point> at;
  void note() {
    const auto now = SteadyClock::now();
    std::lock_guard lock(mutex);
    at.push_back(now);
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return at.size();
  }
};

void report(benchmark::State& state, std::vector<double> late_ms) {
  if (late_ms.empty()) {
    state.SkipWithError("nothing was sent");
    return;
  }
  std::ranges::sort(late_ms);
  const auto at = [&](double q) {
    return late_ms[static_cast<std::size_t>(q * static_cast<double>(late_ms.size() - 1))];
  };
  state.counters["late_median_ms"] = at(0.5);
  state.counters["late_p99_ms"] = at(0.99);
  state.counters["late_max_ms"] = late_ms.back();
}

struct InstantSink final : player::Sink {
  explicit InstantSink(std::shared_ptr<Instants> i) : instants(std::move(i)) {}
  void send(std::uint32_t) override { instants->note(); }
  std::shared_ptr<Instants> instants;
};

void BM_FollowerLateness(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<player::midiout::FileMessage> song;
    for (int i = 0; i < kMessages; ++i)
      song.push_back({0.2 + i * kSpacing, {0xB0, 1, static_cast<std::uint8_t>(i % 128)}});
    auto instants = std::make_shared<Instants>();
    const auto t0 = SteadyClock::now();
    {
      auto sender = player::midiout::Sender::start(
          song, std::make_unique<InstantSink>(instants),
          [t0]() -> std::optional<double> { return std::chrono::duration<double>(SteadyClock::now() - t0).count(); });
      while (instants->size() < kMessages) std::this_thread::sleep_for(10ms);
    }
    std::vector<double> late;
    for (int i = 0; i < kMessages; ++i) {
      const auto due = t0 + std::chrono::duration<double>(song[static_cast<std::size_t>(i)].time);
      late.push_back(
          std::chrono::duration<double, std::milli>(instants->at[static_cast<std::size_t>(i)] - due).count());
    }
    report(state, std::move(late));
  }
}
BENCHMARK(BM_FollowerLateness)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

struct InstantPort final : orvane::platform::Port {
  explicit InstantPort(std::shared_ptr<Instants> i) : instants(std::move(i)) {}
  bool send_raw(std::span<const std::uint8_t>) override {
    instants->note();
    return true;
  }
  std::shared_ptr<Instants> instants;
};

void BM_TakeLateness(benchmark::State& state) {
  for (auto _ : state) {
    auto take = std::make_shared<player::Take>();
    for (int i = 0; i < kMessages; ++i)
      take->events.emplace_back(
          i * kSpacing, i % 2 == 0 ? orvane_core::EventKind::note_on(60, 90) : orvane_core::EventKind::note_off(60));
    take->length = kMessages * kSpacing;
    auto instants = std::make_shared<Instants>();
    auto thru = std::make_shared<player::ThruPort>();
    thru->port = std::make_unique<InstantPort>(instants);
    auto done = std::make_shared<std::atomic<bool>>(false);
    {
      auto playing = player::keytake::play(
          {}, thru, std::make_shared<player::Clock>(48000.0, false), take, std::make_shared<std::atomic<bool>>(false),
          std::make_shared<std::atomic<std::uint8_t>>(0), std::make_shared<std::atomic<bool>>(false), done, 960);
      while (!done->load()) std::this_thread::sleep_for(10ms);
    }
    std::vector<double> late;
    const auto start = instants->at.front();
    for (int i = 1; i < kMessages; ++i) {
      const auto due = start + std::chrono::duration<double>(take->events[static_cast<std::size_t>(i)].first);
      late.push_back(
          std::chrono::duration<double, std::milli>(instants->at[static_cast<std::size_t>(i)] - due).count());
    }
    report(state, std::move(late));
  }
}
BENCHMARK(BM_TakeLateness)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
