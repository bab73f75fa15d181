// The live App's loaded file and audio takes, as the window meets them.
//
// BM_CollectTakes: `App::collect_takes` once a 60 Hz frame while a take runs
// on a silent player fed a note every 200 ms (about six 128-frame records
// reach it a frame). Printed: us per call (mean, p99 and the worst of 300
// frames) and records per frame. Target mean and p99 at most 20 us: it runs
// on the main thread inside every frame and must never block it.
//
// BM_LoadFile: `App::load_file` of a ten-minute dense file (twenty notes a
// second over a held and lifted pedal, 12,000 notes), not playing: the read,
// the parse, the outline and the messages for MIDI out. Printed: ms per load.
// Target at most 20 ms, within two frames on the main thread.
//
// BM_SaveTake: `live::save_take` of five minutes of a tone at 48 kHz in
// 128-frame chunks with 3,000 notes, levelled to -16 LUFS, on its own thread
// as the App runs it. Printed: save_ms, and beside it flac_ms (write_flac of
// the same frames alone) and level_ms (the levelling alone): the save should
// cost no more than their sum and the splitting of the chunks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include "files/flac_writer.hpp"
#include "files/whole_file.hpp"
#include "frame/midi.hpp"
#include "live/app.hpp"
#include "scratch.hpp"
#include "silent_app.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::live::App;
using orvane_core::EventKind;

void BM_CollectTakes(benchmark::State& state) {
  const fs::path dir = orvane::bench::scratch_folder("collect_takes");
  auto app = orvane::bench::silent_app(dir);
  if (!app) {
    state.SkipWithError("the App did not start");
    return;
  }
  (void)app->player.commands().send(orvane::player::capture_start(std::nullopt));
  std::vector<double> us;
  std::uint64_t records = 0;
  auto next_note = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int frame = 0; frame < 300; ++frame) {
      if (std::chrono::steady_clock::now() >= next_note) {
        const auto t = app->player.clock()->now() + app->player.delay();
        (void)app->player.events().send({t, 0, EventKind::note_on(60, 90)});
        (void)app->player.events().send({t + 4800, 0, EventKind::note_off(60)});
        next_note += 200ms;
      }
      std::this_thread::sleep_for(16667us);
      const std::size_t before = app->take ? app->take->chunks.size() + app->take->events.size() : 0;
      const auto t0 = std::chrono::steady_clock::now();
      app->collect_takes(false);
      const auto t1 = std::chrono::steady_clock::now();
      if (app->take) records += app->take->chunks.size() + app->take->events.size() - before;
      if (frame > 30) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());  // past the start
    }
  }
  std::sort(us.begin(), us.end());
  double sum = 0.0;
  for (const double u : us) sum += u;
  state.counters["mean_us"] = sum / static_cast<double>(us.size());
  state.counters["p99_us"] = us[us.size() * 99 / 100];
  state.counters["worst_us"] = us.back();
  state.counters["records_per_frame"] = static_cast<double>(records) / 300.0;
}
BENCHMARK(BM_CollectTakes)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LoadFile(benchmark::State& state) {
  const fs::path dir = orvane::bench::scratch_folder("load_file");
  std::vector<orvane_core::midi::Event> events;
  for (int i = 0; i < 12000; ++i) {
    const double t = i * 0.05;
    const auto note = static_cast<std::uint8_t>(36 + (i * 7) % 60);
    if (i % 40 == 0) events.push_back({t, 0, EventKind::sustain(127)});
    if (i % 40 == 30) events.push_back({t, 0, EventKind::sustain(0)});
    events.push_back({t, 0, EventKind::note_on(note, static_cast<std::uint8_t>(40 + i % 80))});
    events.push_back({t + 0.3, 0, EventKind::note_off(note)});
  }
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
  const fs::path song = dir / "dense.mid";
  if (!orvane::files::write_whole(song, orvane_core::midi::to_smf(events))) {
    state.SkipWithError("the file could not be written");
    return;
  }
  auto app = orvane::bench::silent_app(dir);
  if (!app) {
    state.SkipWithError("the App did not start");
    return;
  }
  double total_ms = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    app->load_file(song, false);
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!app->file) {
      state.SkipWithError(app->status.c_str());
      return;
    }
  }
  state.counters["ms"] = total_ms / static_cast<double>(state.iterations());
  state.counters["notes"] = static_cast<double>(app->file->out_notes.size());
}
BENCHMARK(BM_LoadFile)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SaveTake(benchmark::State& state) {
  const fs::path dir = orvane::bench::scratch_folder("save_take");
  constexpr double kRate = 48000.0;
  constexpr std::size_t kFrames = 5 * 60 * 48000;
  orvane::live::AudioTake take;
  for (std::size_t at = 0; at < kFrames; at += 128) {
    std::vector<float> chunk(256);
    for (std::size_t i = 0; i < 128; ++i) {
      const auto v = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * static_cast<double>(at + i) / kRate));
      chunk[2 * i] = v;
      chunk[2 * i + 1] = 0.5f * v;
    }
    take.chunks.push_back(std::move(chunk));
  }
  for (std::uint64_t n = 0; n < 3000; ++n) take.events.push_back({n * 4800, 0, EventKind::note_on(60, 90)});
  const auto level = orvane_core::loudness::FileLevel::loudness(-16.0);
  double save_ms = 0.0, flac_ms = 0.0, level_ms = 0.0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::thread([&] { (void)orvane::live::save_take(take, 0, kRate, dir / "takes", level); }).join();
    save_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    orvane_core::render::Rendered whole;
    for (const auto& c : take.chunks)
      for (std::size_t i = 0; i < c.size(); i += 2) {
        whole.left.push_back(c[i]);
        whole.right.push_back(c[i + 1]);
      }
    whole.rate = 48000;
    t0 = std::chrono::steady_clock::now();
    (void)level.apply(whole.left, whole.right, kRate);
    level_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    t0 = std::chrono::steady_clock::now();
    (void)orvane::files::write_flac(dir / "alone.flac", whole, 24);
    flac_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["save_ms"] = save_ms / n;
  state.counters["flac_ms"] = flac_ms / n;
  state.counters["level_ms"] = level_ms / n;
}
BENCHMARK(BM_SaveTake)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
