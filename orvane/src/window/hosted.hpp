#pragma once
// The live app as the plug-in holds it: the window's Gui with its App, made
// without a window or an audio device of its own. The App plays in the host
// output mode at the host's rate; its player's host side is handed out
// beside the Hosted, for the host's audio thread to drive under a lock of
// its own. The screen shape in force is the sliders layout the editor's
// window is fitted to.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "live/app.hpp"
#include "player/host_render.hpp"
#include "window/gui.hpp"

namespace orvane::window {

class Hosted {
 public:
  // The hosted app at the host's rate, started from the state text when
  // one is given, with the home folder the plug-in found; or the first
  // failing step's text.
  static std::expected<std::pair<Hosted, player::HostRender>, std::string> create(std::uint32_t rate,
                                                                                  std::optional<std::string_view> text,
                                                                                  const std::filesystem::path& home);
  // The same on the given platform; `before_take` runs on the new App just
  // before its host side is taken (tests take it first).
  static std::expected<std::pair<Hosted, player::HostRender>, std::string> create(
      std::uint32_t rate, std::optional<std::string_view> text, const std::filesystem::path& home,
      live::Platform platform, const std::function<void(live::App&)>& before_take = {});

  // Makes the app's sound the state text's (refused texts change nothing).
  std::optional<std::string> load(std::string_view text);
  // The state text of the app's present sound.
  std::string piano() const;
  // The screen's size in points: 1600 x 938 in the host output mode (the
  // host's frame holds no title bar), else 1600 x 992.
  std::pair<float, float> sheet() const;
  // The line the host says of itself, in place of the one before.
  void host_said(std::optional<std::string> line);
  // Stores the screen shape the editor fitted its window to: 0 as 1, above 3
  // as 3; answers what it stored.
  std::uint8_t set_shape(std::uint8_t shape);
  std::uint8_t shape() const noexcept { return shape_; }
  // One frame of the hosted screen.
  void frame(Shell& shell, FrameInput& input) { gui_->frame(shell, input); }

  Gui& gui() noexcept { return *gui_; }
  live::App& app() noexcept { return gui_->app; }
  const live::App& app() const noexcept { return gui_->app; }

 private:
  explicit Hosted(std::unique_ptr<Gui> gui, std::uint8_t shape) : gui_(std::move(gui)), shape_(shape) {}
  std::unique_ptr<Gui> gui_;
  std::uint8_t shape_ = 3;
};

}  // namespace orvane::window
