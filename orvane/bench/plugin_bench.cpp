// The plug-in's inside, measured.
//
// BM_HostRenderBlock: a piano and a singer layer (Regular quality) through
// the player's host side in host blocks of 64, 512 and 4096 frames, each
// block beside as many frames of a second band's renderer driven directly
// (take, render, done in pieces of at most 1024 frames), both fed the same
// chords at the same frames. host_ns and direct_ns are the two halves' wall time
// per frame; own_pct the host side's own work (the gain ramp, the copy into
// the host's buffers, the clock) over the direct render, in percent.
// Target: own_pct at most 2.
//
// BM_PianoText: the hosted app's state text and its fingerprint, as the
// editor makes them every 15 ms, for one slot and for four (183 parameters
// a slot). Target: a median of 0.5 ms for four slots.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "live/app.hpp"
#include "mix/layers.hpp"
#include "mix/piano.hpp"
#include "player/player.hpp"
#include "plugin/state_text.hpp"
#include "voices/engine/voices_engine.hpp"

namespace {

namespace oc = orvane_core;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000.0;

// A player in host mode with a singer and a piano layer, its host side taken.
std::optional<orvane::player::HostRender> band_host(benchmark::State& state) {
  auto mix = std::make_unique<oc::mix::LayerMix>(kRate);
  oc::Params singer;
  (void)singer.set("voice_type", 1);
  mix->set(0, std::make_unique<oc::voices::VoicesEngine>(singer, kRate, oc::QualityLevel::Regular, 1), {});
  mix->set(1, oc::mix::make_piano(oc::Params{}, kRate, oc::QualityLevel::Regular, 1), {});
  auto player = orvane::player::Player::start(std::move(mix), 0.0, orvane::player::OutputMode::Host, 48000);
  if (!player) {
    state.SkipWithError(player.error().c_str());
    return std::nullopt;
  }
  return player->take_host();
}

void BM_HostRenderBlock(benchmark::State& state) {
  const auto block = static_cast<std::size_t>(state.range(0));
  // Two like bands fed the same chords at the same frames; in each block one
  // plays through its host side and the other is driven directly. Which
  // band goes through the host side, and which half goes first, change in a
  // cycle of four blocks: two bands are never quite alike (measured 7 % apart
  // with both driven directly), and the first half meets the engines'
  // workers as the other left them.
  std::array<std::optional<orvane::player::HostRender>, 2> bands = {band_host(state), band_host(state)};
  if (!bands[0] || !bands[1]) return;
  std::vector<float> left(block), right(block);
  const std::uint8_t chord[] = {48, 55, 60, 64, 67};
  std::uint64_t next_chord = 0;
  double host_s = 0.0, direct_s = 0.0;
  std::uint64_t frames = 0;
  std::uint64_t phase = 0;
  for (auto _ : state) {
    // A chord every half second.
    const std::uint64_t at = bands[0]->renderer().rendered();
    if (at >= next_chord) {
      for (auto& band : bands)
        for (const auto key : chord) band->event(0, 0x80, oc::EventKind::note_on(key, 90));
      next_chord = at + 24000;
    }
    auto& through = *bands[phase & 1];
    auto& driven = bands[(phase & 1) ^ 1]->renderer();
    const auto host_half = [&] {
      const auto t0 = Clock::now();
      through.render(left, right);
      benchmark::DoNotOptimize(left.data());
      host_s += std::chrono::duration<double>(Clock::now() - t0).count();
    };
    const auto direct_half = [&] {
      const auto t0 = Clock::now();
      driven.take();
      for (std::size_t done = 0; done < block;) {
        const std::size_t c = std::min<std::size_t>(block - done, oc::kBlock);
        driven.render(c);
        benchmark::DoNotOptimize(driven.out_left().data());
        driven.done(c);
        done += c;
      }
      direct_s += std::chrono::duration<double>(Clock::now() - t0).count();
    };
    if (phase & 2) {
      direct_half();
      host_half();
    } else {
      host_half();
      direct_half();
    }
    phase = (phase + 1) % 4;
    frames += block;
  }
  state.counters["host_ns"] = host_s / static_cast<double>(frames) * 1e9;
  state.counters["direct_ns"] = direct_s / static_cast<double>(frames) * 1e9;
  state.counters["own_pct"] = (host_s - direct_s) / direct_s * 100.0;
}
BENCHMARK(BM_HostRenderBlock)->Arg(64)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond)->MinTime(5.0);

void BM_PianoText(benchmark::State& state) {
  const fs::path dir = fs::current_path() / ("piano_text_bench_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    orvane::live::LiveArgs args;
    args.osc_in = 0;
    args.home_folder = dir;
    args.host = orvane::live::HostSetting{48000};
    args.sound.quality = orvane::sound::Quality::Draft;
    auto app = orvane::live::App::create(args, orvane::live::Platform::machine());
    if (!app) {
      state.SkipWithError(app.error().c_str());
      return;
    }
    const std::string band = state.range(0) == 1
                                 ? R"({"layers":[{"params":{"gain":-2.5}}]})"
                                 : R"({"layers":[{"slot":"A"},{"slot":"B","level":-3.5},{"slot":"C","octave":1},)"
                                   R"({"slot":"D","channels":[2,3]}],"room":"B"})";
    if (auto refused = orvane::plugin::load_piano_text(*app, band)) {
      state.SkipWithError(refused->c_str());
      return;
    }
    std::size_t bytes = 0;
    std::uint64_t told = 0;
    for (auto _ : state) {
      const std::string text = orvane::plugin::piano_text(*app);
      told ^= orvane::plugin::told_of(text);
      bytes = text.size();
      benchmark::DoNotOptimize(told);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_PianoText)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
