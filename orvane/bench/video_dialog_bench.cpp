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

#include "frame_clocks.hpp"
#include "video/video_box.hpp"
#include "window/fonts.hpp"
#include "window/video_dialog.hpp"

namespace {

namespace fs = std::filesystem;

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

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
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = {1600.0f, 992.0f};
  io.DeltaTime = 1.0f / 30.0f;
  orvane::window::Fonts fonts;
  fonts.files = orvane::window::find_font_files();
  orvane::window::use_fonts(&fonts);
  fonts.install(1.0f);
  const auto frame = [&](bool body) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0.0f, 0.0f});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    if (body) {
      orvane::window::BodyFrame at{};
      benchmark::DoNotOptimize(orvane::window::hand::box_ui(box, at));
    }
    ImGui::End();
    ImGui::Render();
  };
  for (int i = 0; i < 20; ++i) frame(true);
  std::vector<double> with, without;
  int vertices = 0;
  for (auto _ : state) {
    double c0 = orvane::bench::thread_ms();
    frame(true);
    with.push_back(orvane::bench::thread_ms() - c0);
    vertices = ImGui::GetDrawData()->TotalVtxCount;
    c0 = orvane::bench::thread_ms();
    frame(false);
    without.push_back(orvane::bench::thread_ms() - c0);
  }
  state.counters["with_ms"] = median(with);
  state.counters["without_ms"] = median(without);
  state.counters["vertices"] = vertices;
  state.counters["body_ms"] = median(with) - median(without);
  orvane::window::use_fonts(nullptr);
  ImGui::DestroyContext(context);
  fs::remove(photo);
}
BENCHMARK(BM_VideoBoxFrame)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
