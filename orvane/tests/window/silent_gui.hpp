#pragma once
// A Gui holding a real App on the silent player (fake devices, the case's
// own folders), made before each case and dropped after it.
#include <gtest/gtest.h>

#include <memory>

#include "live/app_rig.hpp"
#include "window/gui.hpp"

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

}  // namespace orvane::test
