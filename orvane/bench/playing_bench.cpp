// The screen's playing regions in a frame: the slot strip, the pedals, the
// band above the keyboard and the keyboard, built on a silent App with a
// chord of ten keys held and a file playing, in a toolkit context without a
// renderer (building only: the drawing is the same GL work as any frame's),
// at a busy window's 30 frames a second.
//
// BM_PlayingRegions: per frame, the main thread's CPU time the four regions
// add to the building (target: at most 0.3 ms), and the time of the one
// Keys::at call they share, which is how long the key state's lock is held
// (target: at most 20 us; the MIDI input thread takes that lock for every
// note). Printed: regions_ms (median), regions_p99_ms, keys_at_us (median),
// keys_at_p99_us, keys_at_max_us (wall time: a thread put off the processor
// inside the lock still holds it), and the held keys the frame saw.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "frame/midi.hpp"
#include "frame_clocks.hpp"
#include "headless_frames.hpp"
#include "scratch.hpp"
#include "silent_app.hpp"
#include "window/layout.hpp"
#include "window/playing.hpp"

namespace {

using orvane::bench::thread_ms;
using orvane::bench::wall_ms;

namespace fs = std::filesystem;
using orvane_core::EventKind;

double at_share(std::vector<double> v, double share) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(share * static_cast<double>(v.size())))];
}

// A minute of eighth notes over three octaves, for the file that plays.
fs::path write_song(const fs::path& dir) {
  std::vector<orvane_core::midi::Event> events;
  for (int i = 0; i < 480; ++i) {
    const auto note = static_cast<std::uint8_t>(48 + (i * 7) % 36);
    events.push_back({0.125 * static_cast<double>(i), 1, EventKind::note_on(note, 80)});
    events.push_back({0.125 * static_cast<double>(i) + 0.1, 1, EventKind::note_off(note)});
  }
  const fs::path song = dir / "minute.mid";
  const std::string bytes = orvane_core::midi::to_smf(events);
  std::FILE* f = std::fopen(song.c_str(), "wb");
  if (f != nullptr) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return song;
}

void BM_PlayingRegions(benchmark::State& state) {
  const auto dir = orvane::bench::empty_scratch_folder("playing_bench");
  auto app = orvane::bench::start_app(dir, state);
  if (!app) return;
  orvane::bench::HeadlessUi ui;

  // Ten keys held above the file's notes, on slot A, and the file playing
  // on channel 2.
  const std::uint64_t t = app->player.clock()->now() + app->player.delay();
  for (std::uint8_t k = 0; k < 10; ++k)
    (void)app->player.events().send({t, 0, EventKind::note_on(static_cast<std::uint8_t>(86 + 2 * k), 90)});
  app->load_file(write_song(dir), true);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const auto layout = orvane::window::lay_out({0.0f, 0.0f, 1600.0f, 992.0f}, false, app->sliders);
  std::array<std::uint8_t, 3> sent{};
  bool playing = false;
  std::vector<double> regions, keys_at;
  std::size_t held = 0;
  for (auto _ : state) {
    double region_ms = 0.0;
    orvane::bench::canvas_frame([&] {
      const double c0 = thread_ms();
      // The frame's one Keys::at, as heard_now makes it, timed on its own:
      // how long the key state's lock is held.
      orvane::window::Heard heard;
      heard.now = app->player.clock()->now();
      heard.rate = app->player.rate();
      const double k0 = wall_ms();
      heard.keys = app->player.keys()->at(heard.now);
      keys_at.push_back((wall_ms() - k0) * 1e3);
      held = heard.keys.held.count();
      if (const auto action = orvane::window::slot_strip(*app, *layout[orvane::window::Region::SlotStrip], heard))
        benchmark::DoNotOptimize(action);
      const auto pedal = orvane::window::pedals(*app, sent, *layout[orvane::window::Region::Pedals], heard);
      if (const auto action = orvane::window::hint_band(*app, layout.hint_line, layout.take_row,
                                                        *layout[orvane::window::Region::Keyboard], pedal))
        benchmark::DoNotOptimize(action);
      orvane::window::keyboard(*app, playing, *layout[orvane::window::Region::Keyboard], heard);
      region_ms = thread_ms() - c0;
    });
    regions.push_back(region_ms);
    // A busy window's frame rate: each frame finds 33 ms of key reports.
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  state.counters["regions_ms"] = at_share(regions, 0.5);
  state.counters["regions_p99_ms"] = at_share(regions, 0.99);
  state.counters["keys_at_us"] = at_share(keys_at, 0.5);
  state.counters["keys_at_p99_us"] = at_share(keys_at, 0.99);
  state.counters["keys_at_max_us"] = at_share(keys_at, 1.0);
  state.counters["held_keys"] = static_cast<double>(held);
  app->run_action(orvane::live::Action::AllNotesOff);
  app.reset();
}
BENCHMARK(BM_PlayingRegions)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
