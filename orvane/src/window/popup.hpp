#pragma once
// The one frame every dialog is drawn in: a dimmed backdrop over the whole
// screen that takes the clicks meant for the screen under it, and the
// dialog's own window above it, centred (or at the top, for the comparison,
// so the keyboard under it stays playable), with a scrolling area no taller
// than the screen allows.
#include <algorithm>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "window/kit.hpp"

namespace orvane::window {

struct PopUp {
  bool backdrop = true;  // dim the screen and sense clicks on it
  bool at_top = false;   // anchored at the top centre, 84 points down
  // Set by `show`: a primary click landed on the backdrop this frame.
  bool backdrop_clicked = false;

  // The scroll area's greatest height on a screen this high.
  static float most_height(float screen_height) { return std::max(screen_height - 24.0f - 24.0f, 60.0f); }

  // Draws the frame with the title (none when empty) over `width` points of
  // content and runs the body inside; the body's value.
  template <class Body>
  auto show(std::string_view title, float width, Body&& body) -> decltype(body()) {
    begin(title, width);
    struct End {
      PopUp* self;
      ~End() { self->end(); }
    } ending{this};
    return body();
  }

 private:
  void begin(std::string_view title, float width);
  void end();
  ImGuiID content_id_ = 0;
};

// The text cut at a character boundary and ended with "…" so that it fits
// the width in the face; whole when it fits.
std::string cut_to(std::string_view text, Face face, float width, bool* cut = nullptr);

// The save-preset name box's scroll: how far the name is shifted left so
// that the caret (after `caret` characters) stays inside `inner` points.
float name_shift(std::string_view name, std::size_t caret, float inner);

}  // namespace orvane::window
