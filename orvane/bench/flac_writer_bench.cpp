// The FLAC writer: its sample conversion in both forms (ns_per_frame), and a
// whole 3-minute 48 kHz take written as a 24-bit file (x_realtime: seconds of
// sound written per second, encoding, the disk write and its syncs
// included).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/cpu.hpp"
#include "base/rng.hpp"
#include "files/flac_writer.hpp"

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = 180 * kRate;

// Two voices that move in pitch and level, with a little noise: enough for
// the encoder's predictors to work as they do on a render.
const orvane_core::render::Rendered& take() {
  static const auto made = [] {
    orvane_core::render::Rendered t;
    t.rate = kRate;
    t.left.resize(kFrames);
    t.right.resize(kFrames);
    orvane_core::SplitMix64 rng(1);
    double pl = 0.0, pr = 0.0;
    for (std::size_t i = 0; i < kFrames; ++i) {
      const double s = static_cast<double>(i) / kRate;
      pl += 2.0 * M_PI * (220.0 + 30.0 * std::sin(0.5 * s)) / kRate;
      pr += 2.0 * M_PI * (330.0 + 20.0 * std::sin(0.3 * s)) / kRate;
      const double level = 0.3 + 0.2 * std::sin(0.7 * s);
      t.left[i] = static_cast<float>(level * (std::sin(pl) + 0.3 * std::sin(3 * pl)) + 0.003 * (rng.uniform() - 0.5));
      t.right[i] = static_cast<float>(level * (std::sin(pr) + 0.2 * std::sin(2 * pr)) + 0.003 * (rng.uniform() - 0.5));
    }
    return t;
  }();
  return made;
}

void BM_FlacSamples(benchmark::State& state) {
  const bool avx2 = state.range(0) != 0;
  if (avx2 && !orvane_core::has_avx2()) {
    state.SkipWithError("no AVX2");
    return;
  }
  constexpr std::size_t kPiece = 1 << 16;  // in cache, so the conversion is timed and not the memory
  const auto& t = take();
  std::vector<std::int32_t> out(2 * kPiece);
  for (auto _ : state) {
    orvane::files::detail::flac_samples_with(t.left.data(), t.right.data(), kPiece, 24, avx2, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns_per_frame"] = benchmark::Counter(
      static_cast<double>(kPiece), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FlacSamples)->ArgName("avx2")->Arg(0)->Arg(1);

void BM_WriteFlac(benchmark::State& state) {
  const auto& t = take();
  const auto path =
      std::filesystem::temp_directory_path() / ("orvane_bench_take." + std::to_string(getpid()) + ".flac");
  double spent = 0.0, sound = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (auto r = orvane::files::write_flac(path, t); !r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sound += static_cast<double>(kFrames) / kRate;
  }
  if (spent > 0.0) state.counters["x_realtime"] = sound / spent;
  std::error_code ec;
  if (const auto size = std::filesystem::file_size(path, ec); !ec) state.counters["bytes"] = static_cast<double>(size);
  std::filesystem::remove(path, ec);
}
BENCHMARK(BM_WriteFlac)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
