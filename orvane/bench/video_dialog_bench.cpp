// The video dialog's body on the frames after its picture was prepared.
//
// BM_VideoBoxFrame: headless frames (the toolkit without a renderer) with
// the choosing stage drawn over a prepared 4000 × 3000 photo (its rows, the
// preview with its crop frame, the swatch) and without it, alternated;
// main-thread CPU medians. Target: the body adds at most 0.3 ms a frame
// (the thumb is made once; its texture is uploaded once).
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <stb_image_write.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "headless_frames.hpp"
#include "video/video_box.hpp"
#include "window/video_dialog.hpp"

namespace {

namespace fs = std::filesystem;

void BM_VideoBoxFrame(benchmark::State& state) {
  const fs::path photo = fs::temp_directory_path() / ("orvane_bench_box_" + std::to_string(::getpid()) + ".jpg");
  {
    std::vector<std::uint8_t> px(4000 * 3000 * 3);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
    if (stbi_write_jpg(photo.c_str(), 4000, 3000, 3, px.data(), 90) == 0) {
      state.SkipWithError("the photo could not be written");
      return;
    }
  }
  orvane::video::hand::VideoBox box;
  box.request.path = "/songs/Bench Song.mid";
  box.title = "Bench Song";
  box.length = 180.0;
  box.choices.picture = photo;
  if (box.thumb() == nullptr) {
    state.SkipWithError(box.notice.value_or("no thumb").c_str());
    return;
  }
  {
    orvane::bench::HeadlessUi ui;
    const auto turns = orvane::bench::in_turns(state, [&](bool body) {
      orvane::bench::canvas_frame([&] {
        if (body) {
          orvane::window::BodyFrame at{};
          benchmark::DoNotOptimize(orvane::window::hand::box_ui(box, at));
        }
      });
    });
    state.counters["with_ms"] = turns.with_ms;
    state.counters["without_ms"] = turns.without_ms;
    state.counters["vertices"] = turns.vertices;
    state.counters["body_ms"] = turns.added_ms();
  }
  fs::remove(photo);
}
BENCHMARK(BM_VideoBoxFrame)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
