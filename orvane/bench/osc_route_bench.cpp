// How late a routed OSC note reaches the MIDI output: a message due now is
// handed to `LiveOut::send` and the sink notes the instant it arrives. The
// route thread waits on its channel with a deadline and wakes on arrival,
// with no polling sleep, so the target is a median and a 99th percentile
// under 0.5 ms (the `median_us` and `p99_us` counters). Notes come back to
// back (the thread often still awake), or each after a millisecond of quiet
// (the thread asleep in its wait, the wake-up measured).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "osc/route.hpp"
#include "player/midi_out.hpp"

namespace {

namespace osc = orvane::osc;
using Clock = std::chrono::steady_clock;

struct Arrivals {
  std::atomic<std::uint64_t> count{0};
  std::atomic<Clock::rep> last{0};
};

class TimingSink final : public orvane::player::Sink {
 public:
  explicit TimingSink(std::shared_ptr<Arrivals> arrivals) : arrivals_(std::move(arrivals)) {}
  void send(std::uint32_t) override {
    arrivals_->last.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    arrivals_->count.fetch_add(1, std::memory_order_release);
  }

 private:
  std::shared_ptr<Arrivals> arrivals_;
};

void BM_RoutedNoteLateness(benchmark::State& state) {
  const auto quiet = std::chrono::microseconds(state.range(0));
  osc::LiveOut out;
  auto arrivals = std::make_shared<Arrivals>();
  osc::route(out, std::make_unique<TimingSink>(arrivals));
  std::vector<double> late_us;
  late_us.reserve(100000);
  for (auto _ : state) {
    if (quiet.count() > 0) {
      state.PauseTiming();
      std::this_thread::sleep_for(quiet);
      state.ResumeTiming();
    }
    const std::uint64_t before = arrivals->count.load(std::memory_order_acquire);
    const auto sent = Clock::now();
    out.send(sent, {0x90, 60, 100});
    while (arrivals->count.load(std::memory_order_acquire) == before) {
    }
    const Clock::time_point at{Clock::duration(arrivals->last.load(std::memory_order_relaxed))};
    late_us.push_back(std::chrono::duration<double, std::micro>(at - sent).count());
  }
  osc::route(out, nullptr);
  if (late_us.empty()) return;
  std::sort(late_us.begin(), late_us.end());
  state.counters["median_us"] = late_us[late_us.size() / 2];
  state.counters["p99_us"] = late_us[std::min(late_us.size() - 1, late_us.size() * 99 / 100)];
}
BENCHMARK(BM_RoutedNoteLateness)->ArgName("quiet_us")->Arg(0)->UseRealTime()->Iterations(20000);
BENCHMARK(BM_RoutedNoteLateness)->ArgName("quiet_us")->Arg(1000)->UseRealTime()->Iterations(3000);

}  // namespace
