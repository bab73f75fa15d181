#pragma once
// The window's toolkit without a window or renderer, for the benchmarks
// that time what a region or a dialog adds to a frame's building: a context
// of the benchmark's own at the design canvas's size with the window's
// fonts, frames over the whole canvas, and frames with the part and without
// it timed in turns.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "frame_clocks.hpp"
#include "window/fonts.hpp"

namespace orvane::bench {

// The middle value (the upper of the two middle ones for an even count).
inline double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

class HeadlessUi {
 public:
  HeadlessUi() : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = {1600.0f, 992.0f};
    io.DeltaTime = 1.0f / 30.0f;
    fonts_.files = window::find_font_files();
    window::use_fonts(&fonts_);
    fonts_.install(1.0f);
  }
  HeadlessUi(const HeadlessUi&) = delete;
  HeadlessUi& operator=(const HeadlessUi&) = delete;
  ~HeadlessUi() {
    window::use_fonts(nullptr);
    ImGui::DestroyContext(context_);
  }

 private:
  ImGuiContext* context_;
  window::Fonts fonts_;
};

// One frame: a window over the whole canvas, undecorated, `body` drawn in
// it, then rendered.
template <class Body>
void canvas_frame(Body&& body) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos({0.0f, 0.0f});
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
  body();
  ImGui::End();
  ImGui::Render();
}

// What the part adds: the main thread's CPU medians of frames with it and
// without it, and the vertices of the last frame with it.
struct Turns {
  double with_ms = 0.0, without_ms = 0.0;
  int vertices = 0;
  double added_ms() const { return with_ms - without_ms; }
};

// `frame(true)` (with the part) and `frame(false)` in turns, once each an
// iteration, after twenty frames with it that make the fonts and settle
// the layout.
template <class Frame>
Turns in_turns(benchmark::State& state, Frame&& frame) {
  for (int i = 0; i < 20; ++i) frame(true);
  std::vector<double> with, without;
  Turns turns;
  for (auto _ : state) {
    double c0 = thread_ms();
    frame(true);
    with.push_back(thread_ms() - c0);
    turns.vertices = ImGui::GetDrawData()->TotalVtxCount;
    c0 = thread_ms();
    frame(false);
    without.push_back(thread_ms() - c0);
  }
  turns.with_ms = median(with);
  turns.without_ms = median(without);
  return turns;
}

}  // namespace orvane::bench
