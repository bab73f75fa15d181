// The `video` command's own costs. BM_PictureColour: a photo's own note
// colour picked from a 24-megapixel JPEG (decoded, shrunk to its preview,
// grouped): target at most 0.6 s, most of it decoding (decode_ms:
// backdrop::open alone); vivid_ms is palette::vivid alone on the preview (at
// most 134,400 pixels): target at most 15 ms. BM_VideoCommand: the command on a 6-second song without a
// photo, -o given; own_ms is the runner's steps before and after the job
// (target at most 50 ms), printed beside the job's job_s.
#include <benchmark/benchmark.h>
#include <stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

#include "console/video_command.hpp"
#include "frame/midi.hpp"
#include "scratch.hpp"
#include "video/backdrop.hpp"
#include "video/hand.hpp"
#include "video/palette.hpp"

namespace {

namespace fs = std::filesystem;
namespace oc = orvane_core;
namespace video = orvane::video;

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void BM_PictureColour(benchmark::State& state) {
  // 6000 × 4000 of smooth colour fields with a camera's fine grain.
  const fs::path path = orvane::bench::scratch_folder("picture_colour") / "photo.jpg";
  {
    constexpr std::size_t kW = 6000, kH = 4000;
    std::vector<std::uint8_t> px(kW * kH * 3);
    std::uint32_t grain = 1;
    for (std::size_t y = 0; y < kH; ++y)
      for (std::size_t x = 0; x < kW; ++x) {
        grain = grain * 1664525u + 1013904223u;
        std::uint8_t* p = px.data() + 3 * (y * kW + x);
        p[0] = static_cast<std::uint8_t>(x * 255 / kW ^ (grain >> 28));
        p[1] = static_cast<std::uint8_t>(y * 255 / kH ^ (grain >> 27));
        p[2] = static_cast<std::uint8_t>((x + y) * 255 / (kW + kH));
      }
    if (stbi_write_jpg(path.c_str(), kW, kH, 3, px.data(), 90) == 0) {
      state.SkipWithError("the photo could not be written");
      return;
    }
  }
  const auto preview = video::hand::small_picture(path);
  if (!preview) {
    state.SkipWithError(preview.error().c_str());
    return;
  }
  double vivid_ms = 1e300, decode_ms = 1e300;
  for (auto _ : state) {
    const auto colour = video::hand::picture_colour(path);
    if (!colour) {
      state.SkipWithError(colour.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(colour->data());
    state.PauseTiming();
    const auto started = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(video::palette::vivid(preview->pixels));
    vivid_ms = std::min(vivid_ms, ms_since(started));
    const auto opening = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(video::backdrop::open(path));
    decode_ms = std::min(decode_ms, ms_since(opening));
    state.ResumeTiming();
  }
  state.counters["vivid_ms"] = vivid_ms;
  state.counters["decode_ms"] = decode_ms;
  state.counters["preview_px"] = static_cast<double>(preview->width * preview->height);
}
BENCHMARK(BM_PictureColour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_VideoCommand(benchmark::State& state) {
  const fs::path folder = orvane::bench::empty_scratch_folder("video_command");
  const fs::path song = folder / "song.mid";
  {
    std::vector<oc::midi::Event> events;
    std::uint8_t key = 48;
    for (double t = 0.1; t + 0.3 <= 6.0; t += 0.25) {
      events.push_back({t, 0, oc::EventKind::note_on(key, 90)});
      events.push_back({t + 0.3, 0, oc::EventKind::note_off(key)});
      key = static_cast<std::uint8_t>(key >= 72 ? 48 : key + 5);
    }
    events.push_back({6.0, 0, oc::EventKind::sustain(0)});
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    std::ofstream(song, std::ios::binary) << oc::midi::to_smf(events);
  }
  for (auto _ : state) {
    video::VideoArgs args;
    args.input = song;
    args.output = folder / "out.mp4";
    auto started = std::chrono::steady_clock::now();
    auto prepared = video::prepare(std::move(args));
    double own = ms_since(started);
    if (!prepared) {
      state.SkipWithError(prepared.error().c_str());
      return;
    }
    video::make::JobProgress progress;
    started = std::chrono::steady_clock::now();
    const auto made = video::make::make(std::move(prepared->job), progress);
    const double job = ms_since(started) / 1000.0;
    if (!made) {
      state.SkipWithError(made.error().c_str());
      return;
    }
    started = std::chrono::steady_clock::now();
    const auto placed = video::place(*made, prepared->output);
    benchmark::DoNotOptimize(video::summary(placed.value_or(made->path), *made, prepared->card));
    own += ms_since(started);
    state.counters["own_ms"] = own;
    state.counters["job_s"] = job;
  }
}
BENCHMARK(BM_VideoCommand)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
