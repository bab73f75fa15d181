// Room response synthesis, the cached load that replaces it, and a true-stereo
// room's block processing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "base/rng.hpp"
#include "frame/cache_files.hpp"
#include "rooms/reverb.hpp"
#include "rooms/room.hpp"

using namespace orvane_core;

namespace {

// The longest responses there are: the cavern at the largest decay.
rooms::reverb::ReverbSpec largest_room() { return rooms::reverb::ReverbSpec{0.35, 10.0, 1.0, 0.05, 0.3, 28}; }

// Keeps the benchmark's cache files out of the user's cache folder.
void own_cache_folder() {
  static const bool done = [] {
    const auto dir = std::filesystem::temp_directory_path() / ("cantiva-bench-" + std::to_string(::getpid()));
    ::setenv("XDG_CACHE_HOME", dir.c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(std::getenv("XDG_CACHE_HOME"), ec);
    });
    return true;
  }();
  (void)done;
}

void BM_SynthesiseLargestRoom(benchmark::State& state) {
  const auto spec = largest_room();
  std::size_t samples = 0;
  for (auto _ : state) {
    auto r = rooms::reverb::room_responses(spec, 48000, 1);
    samples = r[0].size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_SynthesiseLargestRoom)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_LoadCachedLargestRoom(benchmark::State& state) {
  own_cache_folder();
  const auto spec = largest_room();
  const std::string key = rooms::reverb::irs_key_text(spec, 48000, 1);
  auto make = [&] {
    auto four = rooms::reverb::room_responses(spec, 48000, 1);
    return kept::Runs(four.begin(), four.end());
  };
  kept::kept_runs("room irs", key, make);  // written once
  for (auto _ : state) {
    auto runs = kept::kept_runs("room irs", key, [] {
      std::abort();
      return kept::Runs{};
    });
    benchmark::DoNotOptimize(runs);
  }
}
BENCHMARK(BM_LoadCachedLargestRoom)->Unit(benchmark::kMillisecond);

// A true-stereo room with 3 s responses at 48 kHz on blocks of noise.
void BM_RoomProcessTrueStereo(benchmark::State& state) {
  const std::size_t len = 3 * 48000;
  rooms::reverb::Irs irs;
  for (std::uint64_t k = 0; k < 4; ++k) {
    SplitMix64 rng(k + 1);
    std::vector<float> h(len);
    for (std::size_t i = 0; i < len; ++i)
      h[i] = static_cast<float>((2 * rng.uniform() - 1) * std::exp(-6.9 * double(i) / double(len)));
    irs.responses.push_back(std::move(h));
  }
  rooms::Room room(irs, 0.3, 48000);
  std::vector<float> in_l(kBlock), in_r(kBlock), l(kBlock), r(kBlock);
  SplitMix64 rng(7);
  for (std::size_t i = 0; i < kBlock; ++i) {
    in_l[i] = static_cast<float>(rng.uniform() - 0.5);
    in_r[i] = static_cast<float>(rng.uniform() - 0.5);
  }
  for (auto _ : state) {
    l = in_l;
    r = in_r;
    room.run(l, r, false);
    benchmark::DoNotOptimize(l.data());
  }
  // CPU seconds per second of audio.
  state.counters["cpu_per_audio_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / 48000.0,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RoomProcessTrueStereo);

}  // namespace
