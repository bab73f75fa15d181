#pragma once
// A Gui holding a real App on the silent player (fake devices, the case's
// own folders), made before each case and dropped after it; and the same
// with the toolkit headless beside it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "live/app_rig.hpp"
#include "window/gui.hpp"
#include "window/headless.hpp"

namespace orvane::test {

class SilentGuiTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    auto a = args();
    a.silent = true;
    auto app = start(a, devices_);
    ASSERT_TRUE(app) << app.error();
    gui_ = std::make_unique<window::Gui>(std::move(*app));
  }
  void TearDown() override {
    gui_.reset();
    AppTest::TearDown();
  }

  FakeDevices devices_;
  std::unique_ptr<window::Gui> gui_;
};

// The same with the toolkit headless, dropped after the Gui.
class HeadlessGuiTest : public SilentGuiTest {
 protected:
  void SetUp() override {
    SilentGuiTest::SetUp();
    ui_.emplace();
  }
  void TearDown() override {
    gui_.reset();
    ui_.reset();
    SilentGuiTest::TearDown();
  }

  std::optional<Headless> ui_;
};

}  // namespace orvane::test
