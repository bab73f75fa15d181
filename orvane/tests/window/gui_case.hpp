#pragma once
// A case on a real App (the silent player, fake devices) held by a Gui,
// with a toolkit context of the case's own when it draws frames.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "live/app_rig.hpp"
#include "window/gui.hpp"
#include "window/headless.hpp"
#include "window/recording_shell.hpp"

namespace orvane::test {

class GuiCase : public AppTest {
 protected:
  explicit GuiCase(bool draws) : draws_(draws) {}
  void SetUp() override {
    AppTest::SetUp();
    auto a = args();
    a.silent = true;
    auto app = start(a, devices_);
    ASSERT_TRUE(app) << app.error();
    if (draws_) ui_.emplace();
    gui_ = std::make_unique<orvane::window::Gui>(std::move(*app));
  }
  void TearDown() override {
    gui_.reset();
    ui_.reset();
    AppTest::TearDown();
  }

  FakeDevices devices_;
  std::optional<Headless> ui_;
  std::unique_ptr<orvane::window::Gui> gui_;
  RecordingShell shell_;

 private:
  bool draws_;
};

// A case that draws the whole screen into `rect_` (the canvas at first),
// frame by frame, with the pointer where it asks.
class ScreenCase : public GuiCase {
 protected:
  ScreenCase() : GuiCase(true) {}
  orvane::live::App& app() { return gui_->app; }
  orvane::player::Stats& stats() { return *app().player.stats(); }

  // One frame of the screen with the pointer at (x, y), the button held or
  // not.
  void draw(float x = -1, float y = -1, bool down = false) {
    ui_->begin(x, y, down);
    gui_->screen(rect_);
    ui_->end();
  }
  // Pressed and let go at (x, y); then a frame with the pointer away.
  void click(float x, float y) {
    draw(x, y);
    draw(x, y, true);
    draw(x, y);
    draw();
  }
  // The render thread stops writing the report once the ring is full.
  void hold_report() {
    app().player.close_output();
    std::uint64_t seen = ~0ull;
    for (int i = 0; i < 100 && stats().rendered.load() != seen; ++i) {
      seen = stats().rendered.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  }

  orvane::window::Rect rect_{0, 0, 1600, 992};
};

}  // namespace orvane::test
