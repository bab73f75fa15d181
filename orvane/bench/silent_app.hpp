#pragma once
// The live App the live benchmarks time: silent, at Draft (or the quality
// given), no OSC, its settings and user folder in a folder of the
// benchmark's own, on the machine's own MIDI and clock.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "live/app.hpp"

namespace orvane::bench {

inline auto silent_app(const std::filesystem::path& dir,
                       orvane::sound::Quality quality = orvane::sound::Quality::Draft) {
  orvane::live::LiveArgs args;
  args.silent = true;
  args.osc_in = 0;
  args.settings = dir / "settings.json";
  args.home_folder = dir;
  args.sound.quality = quality;
  return orvane::live::App::create(args, orvane::live::Platform::machine());
}

// The same, or none with the benchmark skipped for the App's error.
inline std::optional<orvane::live::App> start_app(const std::filesystem::path& dir, benchmark::State& state) {
  auto app = silent_app(dir);
  if (!app) {
    state.SkipWithError(app.error().c_str());
    return std::nullopt;
  }
  return std::move(*app);
}

}  // namespace orvane::bench
