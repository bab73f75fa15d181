#pragma once
// The editor's window: an X11 child window of the host's parent with a GLX
// context of its own, driven by the host's run loop, in which the hosted
// live screen is drawn.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace orvane::vst {

struct ViewFields;

class Window {
 public:
  // Opens the window inside the parent (an X11 window id) at the view's
  // size, timed by the run loop of the view's frame; or the reason it could
  // not be made.
  static std::expected<std::unique_ptr<Window>, std::string> open(std::uintptr_t parent, ViewFields& view);
  // Leaves the host's run loop, then frees the drawing and the window.
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The host gave the view a new size.
  void resize(std::int32_t width, std::int32_t height);

  struct Parts;

 private:
  explicit Window(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace orvane::vst
