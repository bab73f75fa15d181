/*
 * Stands in for the real window by counting calls, keeping the last value given to each setter,
 * and answering zoom() and pixels() from plain fields that a case can set beforehand.
 */
#pragma once
// A window shell that records what the frame loop asked of it.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "window/gui.hpp"

namespace orvane::test {

struct RecordingShell final : orvane::window::Shell {
  int maximised = 0, titles = 0, cancelled = 0, closed = 0;
  std::string title;
  float z = 1.0f;
  int zoom_sets = 0;
  std::pair<float, float> size{1600.0f, 992.0f};
  std::chrono::milliseconds delay{0};

  void maximise() override { ++maximised; }
  void set_title(std::string_view t) override {
    ++titles;
    // Copied into a string, since the view may not outlive the call.
    title = t;
  }
  void cancel_close() override { ++cancelled; }
  void close() override { ++closed; }
  float zoom() const override { return z; }
  void set_zoom(float to) override {
    z = to;
    ++zoom_sets;
  }
  void next_frame_after(std::chrono::milliseconds d) override { delay = d; }
  std::pair<float, float> pixels() const override { return size; }
};

}  // namespace orvane::test
