// The device outputs' per-period work. BM_WritePeriod: one 3 ms exclusive
// period (144 stereo frames) written in each device format, with the gain
// ramp; per_sample is the time one sample takes. BM_SharedCallback: the
// shared stream's data callback for one 10 ms period (480 frames, stereo)
// taking sound from the ring, as the stream's thread calls it; the stream is
// caught from a host that builds nothing. Neither allocates per period (the
// audio path's allocation test checks it).
#include <benchmark/benchmark.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "platform/audio.hpp"
#include "player/shared_out.hpp"
#include "player/spsc_ring.hpp"
#include "player/wake.hpp"
#include "player/wasapi.hpp"

namespace {

namespace player = orvane::player;
namespace platform = orvane::platform;
using player::wasapi::ExclusiveFormat;

void BM_WritePeriod(benchmark::State& state) {
  const auto format = player::wasapi::kFormats[static_cast<std::size_t>(state.range(0))];
  std::vector<float> scratch(2 * 144);
  for (std::size_t i = 0; i < scratch.size(); ++i) scratch[i] = 0.8f * std::sin(0.01f * static_cast<float>(i));
  std::vector<std::byte> out(player::wasapi::frame_bytes(format) * 144);
  player::wasapi::Dither dither;
  for (auto _ : state) {
    player::wasapi::write_period(format, scratch, 0.9f, 1.0f, dither, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(player::wasapi::label(format)) + (format == ExclusiveFormat::Pcm24 ? " (3 bytes)" : ""));
  state.counters["per_sample"] = benchmark::Counter(
      static_cast<double>(scratch.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WritePeriod)->DenseRange(0, 4);

// Builds nothing: keeps the stream's data callback for the benchmark to call.
class CatchingHost final : public platform::AudioHost {
 public:
  std::optional<std::string> default_output() override { return "Bench"; }
  std::expected<platform::OutConfig, platform::AudioError> default_config() override {
    return platform::OutConfig{48000, 2, "F32"};
  }
  std::expected<std::unique_ptr<platform::OutStream>, platform::AudioError> build(std::uint32_t, double,
                                                                                  platform::DataCallback data,
                                                                                  platform::ErrorCallback) override {
    std::lock_guard lock(mutex);
    caught = std::move(data);
    return std::make_unique<platform::OutStream>();
  }
  std::mutex mutex;
  platform::DataCallback caught;
};

void BM_SharedCallback(benchmark::State& state) {
  constexpr std::size_t kPeriod = 480;
  constexpr std::size_t kPeriods = 64;
  auto stats = std::make_shared<player::Stats>();
  stats->started = true;
  auto [producer, consumer] = player::make_ring<float>(2 * kPeriod * kPeriods);
  player::RingReader reader(stats, std::move(consumer), std::make_shared<player::Clock>(48000.0, false),
                            std::make_shared<player::Wake>(), 48000.0);
  CatchingHost host;
  player::OutputReport report;
  auto answer = report.get_future();
  player::shared_out::SharedOut out(host, std::move(reader), 48000.0, std::move(report));
  if (!answer.get()) {
    state.SkipWithError("the shared output did not start");
    return;
  }
  platform::DataCallback callback;
  {
    std::lock_guard lock(host.mutex);
    callback = host.caught;
  }
  std::vector<float> buffer(2 * kPeriod);
  std::size_t left = 0;
  for (auto _ : state) {
    if (left == 0) {
      state.PauseTiming();
      while (producer.free() > 0) producer.push(0.25f);
      left = kPeriods;
      state.ResumeTiming();
    }
    callback(buffer, 2);
    --left;
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPeriod));
  state.counters["underruns"] = static_cast<double>(stats->underruns.load());
}
BENCHMARK(BM_SharedCallback);

}  // namespace
