#pragma once
// The toolkit without a window or renderer: a context of the case's own at
// the design canvas's size, the window's fonts installed, one full-screen
// window a frame; what the frame drew is read back from its draw list.
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <set>

#include "window/fonts.hpp"
#include "window/kit.hpp"

namespace orvane::test {

class Headless {
 public:
  explicit Headless(ImVec2 size = {1600.0f, 992.0f}) {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = size;
    io.DeltaTime = 1.0f / 30.0f;
    fonts_.files = window::find_font_files();
    window::use_fonts(&fonts_);
    fonts_.install(1.0f);
  }
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;
  ~Headless() { ImGui::DestroyContext(context_); }

  // A frame with the pointer at (x, y), the primary button held or not.
  void begin(float x = -1.0f, float y = -1.0f, bool down = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = x < 0.0f ? ImVec2(-FLT_MAX, -FLT_MAX) : ImVec2(x, y);
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0.0f, 0.0f});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##case", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
  }
  void end() {
    list_ = ImGui::GetWindowDrawList();
    ImGui::End();
    ImGui::Render();
  }
  // Draws with `draw` in two frames at the same pointer (the first makes the
  // window the hovered one), the button pressed in the second when `down`.
  template <class F>
  void twice(float x, float y, bool down, F&& draw) {
    begin(x, y, false);
    draw();
    end();
    begin(x, y, down);
    draw();
    end();
  }

  // The colours of the last frame's vertices (the case's window).
  std::set<ImU32> colours() const {
    std::set<ImU32> out;
    for (const ImDrawVert& v : list_->VtxBuffer) out.insert(v.col);
    return out;
  }
  bool all_finite() const {
    for (const ImDrawVert& v : list_->VtxBuffer)
      if (!std::isfinite(v.pos.x) || !std::isfinite(v.pos.y)) return false;
    return true;
  }
  // The smallest x of the vertices of a colour; FLT_MAX when none.
  float left_of(ImU32 colour) const {
    float x = FLT_MAX;
    for (const ImDrawVert& v : list_->VtxBuffer)
      if (v.col == colour) x = std::min(x, v.pos.x);
    return x;
  }
  // How many windows the last frame drew (a hover text is one more).
  int windows_drawn() const { return ImGui::GetDrawData()->CmdListsCount; }

 private:
  ImGuiContext* context_ = nullptr;
  window::Fonts fonts_;
  ImDrawList* list_ = nullptr;
};

}  // namespace orvane::test
