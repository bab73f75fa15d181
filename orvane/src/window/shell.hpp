#pragma once
// The window shell: a GLFW window with an OpenGL 3.3 core context, drawn by
// the toolkit's GLFW and OpenGL 3 backends. It opens the window, queues each
// frame's input in order of arrival (its own key, text, scroll and mouse
// button callbacks go in before the backend's, which chains them), hands
// the toolkit one mouse button change a frame and a key pressed and let go
// between two frames as down for one, applies the zoom, runs the
// Gui once a frame and waits for the next frame until the window closes.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "window/gui.hpp"
#include "window/icon.hpp"
#include "window/input.hpp"
#include "window/place.hpp"

struct GLFWwindow;

namespace orvane::window {

// The work area of the primary monitor in pixels and its DPI (96 times its
// content scale); GLFW must be initialised.
std::pair<std::optional<WorkArea>, double> desktop_of_primary();

class GlfwShell final : public Shell {
 public:
  // Initialises GLFW, opens the window (the placement in points; in pixels
  // times the monitor's scale), makes its context current and starts the
  // toolkit with its backends. The error is GLFW's own description.
  static std::expected<std::unique_ptr<GlfwShell>, std::string> open(std::string_view title, const Picture& icon);
  ~GlfwShell() override;
  GlfwShell(const GlfwShell&) = delete;
  GlfwShell& operator=(const GlfwShell&) = delete;

  // Frames until the window closes.
  void run(Gui& gui);

  // One frame in its three parts, for the loop and the benchmark: the
  // events (waiting up to the asked delay unless `wait` is false), the
  // toolkit's new frame at the zoom; the Gui's frame up to the toolkit's
  // render; the drawing and the swap.
  void begin(Gui& gui, bool wait);
  void build(Gui& gui);
  void draw();
  // A frame that only clears and swaps.
  void empty_frame();
  bool closing() const;

  // Shell
  void maximise() override;
  void set_title(std::string_view title) override;
  void cancel_close() override;
  void close() override;
  float zoom() const override { return zoom_; }
  // A new zoom is drawn at once, without waiting for the asked delay.
  void set_zoom(float z) override {
    again_ = again_ || z != zoom_;
    zoom_ = z;
  }
  void next_frame_after(std::chrono::milliseconds delay) override { delay_ = delay; }
  std::pair<float, float> pixels() const override;

  GLFWwindow* window() const { return window_; }

 private:
  GlfwShell() = default;
  static GlfwShell* of(GLFWwindow* w);

  GLFWwindow* window_ = nullptr;
  bool toolkit_ = false;
  float zoom_ = 1.0f;
  std::chrono::milliseconds delay_{0};
  bool again_ = false;
  FrameInput input_;
  // Keys pressed since the last frame, and those held over from it to be
  // let go now (see hold_quick_presses).
  std::vector<int> pressed_, let_go_;
  // Mouse button changes not yet handed to the toolkit (one a frame).
  std::deque<ButtonStep> steps_;
  std::pair<double, double> pointer_{0.0, 0.0};
  // Where the toolkit saw the pointer last frame (none: off the window).
  std::optional<std::pair<double, double>> seen_;
};

}  // namespace orvane::window
