#pragma once
// A case on a real App (the silent player, fake devices) held by a Gui,
// with a toolkit context of the case's own when it draws frames.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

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

}  // namespace orvane::test
