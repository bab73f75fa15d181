#pragma once
// The slider rows, panels and the velocity curve box drawn headless on a
// real App (silent player, fake devices): the pointer, its button, the wheel
// and the modifiers set through the toolkit's io a frame at a time, the
// frame loop's two flags (the wheel steps, the pointer pressed or moved)
// worked out as the loop does, and the draw list read back. Anti-aliasing is
// off, so every shape's vertices lie on its exact outline.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <optional>

#include "window/gui_case.hpp"
#include "window/headless.hpp"
#include "window/kit.hpp"

namespace orvane::test {

class SliderCase : public GuiCase {
 protected:
  SliderCase() : GuiCase(true) {}
  void SetUp() override {
    GuiCase::SetUp();
    ImGuiStyle& style = ImGui::GetStyle();
    style.AntiAliasedFill = false;
    style.AntiAliasedLines = false;
    style.AntiAliasedLinesUseTex = false;
  }
  void TearDown() override {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyShift = io.KeyCtrl = io.KeyAlt = false;
    GuiCase::TearDown();
  }
  live::App& app() { return gui_->app; }

  // One frame with the pointer at (x, y) (none for x < 0), the button held
  // or not and `wheel` steps, running `draw`.
  template <class F>
  void frame(float x, float y, bool down, F&& draw, int wheel = 0) {
    ui_->begin(x, y, down);
    const ImGuiIO& io = ImGui::GetIO();
    bool pressed = false;
    for (const bool c : io.MouseClicked) pressed = pressed || c;
    gui_->pointer_moved = pressed || io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f;
    gui_->wheel_steps = wheel;
    draw();
    ui_->end();
  }
  // A hover (two frames, the first making the window the hovered one).
  template <class F>
  void hover(float x, float y, F&& draw, int wheel = 0) {
    frame(x, y, false, draw);
    frame(x, y, false, draw, wheel);
  }
  // Pressed and let go at (x, y).
  template <class F>
  void click(float x, float y, F&& draw) {
    hover(x, y, draw);
    frame(x, y, true, draw);
    frame(x, y, false, draw);
  }

  // The extent of the shape vertices (not glyphs) of exactly one colour.
  std::optional<window::Rect> shape(ImU32 colour) const { return ui_->bounds(colour); }
};

}  // namespace orvane::test
