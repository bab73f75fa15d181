/*
 * Turns raw key and mouse events into what one frame or one key handler can take. Nothing is
 * remembered here: the key array and the queue of button steps belong to the caller and are
 * changed in place. Quick key presses are made visible for a frame, and button changes are let
 * through one at a time. The remaining functions are plain lookups on a key or character.
 */
#include "window/input.hpp"

#include <GLFW/glfw3.h>

#include <algorithm>

namespace orvane::window {

std::vector<int> hold_quick_presses(const std::vector<int>& pressed, std::span<bool> keys_down) {
  std::vector<int> held;
  for (const int key : pressed) {
    // GLFW gives -1 for a key it does not know; tested before the cast, which would make it a huge
    // index.
    if (key < 0 || static_cast<std::size_t>(key) >= keys_down.size()) continue;
    bool& down = keys_down[static_cast<std::size_t>(key)];
    if (down) continue;  // still held, or pressed again: as it is
    down = true;
    held.push_back(key);
  }
  return held;
}

ButtonFrame hand_one_step(std::deque<ButtonStep>& steps, const std::array<bool, 5>& now,
                          const std::optional<std::pair<double, double>>& last) {
  ButtonFrame frame{now, std::nullopt};
  if (steps.empty()) return frame;
  const ButtonStep step = steps.front();
  const std::pair<double, double> here{step.x, step.y};
  // A button let go away from where the toolkit last saw the pointer: the
  // pointer moved there while the button was held, so a frame sees it held
  // there first, and the release comes at the next.
  const bool moved_first = !step.down && last && *last != here;
  // A release held back stays at the front and is looked at again next frame, when `last` can
  // match its place.
  if (!moved_first) steps.pop_front();
  frame.down[static_cast<std::size_t>(step.button)] = moved_first || step.down;
  frame.at = here;
  // Runs after the pop, so it sees only what still waits. With down, up, down queued for button 0,
  // this frame takes the first down, finds the up next, and reads the button as down even if `now`
  // says otherwise.
  for (std::size_t b = 0; b < frame.down.size(); ++b) {
    const auto next = std::find_if(steps.begin(), steps.end(),
                                   [b](const ButtonStep& s) { return static_cast<std::size_t>(s.button) == b; });
    if (next != steps.end()) frame.down[b] = !next->down;
  }
  return frame;
}

// Only Enter is withheld from the handler while a text field owns the keys; arrows, Tab, Delete
// and the rest are still returned.
std::optional<KeyPress> key_press_of(int glfw_key, std::uint8_t mods, bool text_owns_keys) {
  using K = KeyPress;
  switch (glfw_key) {
    case GLFW_KEY_BACKSPACE:
      return K{K::Backspace};
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER:
      if (text_owns_keys) return std::nullopt;
      return K{K::Enter};
    case GLFW_KEY_LEFT:
      return K{K::Left};
    case GLFW_KEY_RIGHT:
      return K{K::Right};
    case GLFW_KEY_UP:
      return K{K::Up};
    case GLFW_KEY_DOWN:
      return K{K::Down};
    case GLFW_KEY_HOME:
      return K{K::Home};
    case GLFW_KEY_END:
      return K{K::End};
    case GLFW_KEY_PAGE_UP:
      return K{K::PageUp};
    case GLFW_KEY_PAGE_DOWN:
      return K{K::PageDown};
    case GLFW_KEY_TAB:
      return K{K::Tab};
    case GLFW_KEY_DELETE:
      return K{K::Delete};
    case GLFW_KEY_F1:
      return K{K::Function, 1};
    case GLFW_KEY_F2:
      return K{K::Function, 2};
    case GLFW_KEY_F5:
      return K{K::Function, 5};
    case GLFW_KEY_F6:
      return K{K::Function, 6};
    case GLFW_KEY_ESCAPE:
      return K{K::Escape};
    case GLFW_KEY_Q:
      if ((mods & kCtrl) != 0) return K{K::Char, U'q'};
      return std::nullopt;
    case GLFW_KEY_R:
      if ((mods & kCtrl) != 0) return K{K::Char, U'r'};
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

int tab_step(int glfw_key, std::uint8_t mods) {
  if (glfw_key != GLFW_KEY_TAB) return 0;
  return (mods & kShift) != 0 ? -1 : 1;
}

bool presses_button(int glfw_key) {
  return glfw_key == GLFW_KEY_ENTER || glfw_key == GLFW_KEY_KP_ENTER || glfw_key == GLFW_KEY_SPACE;
}

bool typed_reaches(char32_t c, bool text_owns_keys) {
  if (c < 32 || (c >= 127 && c <= 159)) return false;
  return !(c == U' ' && text_owns_keys);
}

}  // namespace orvane::window
