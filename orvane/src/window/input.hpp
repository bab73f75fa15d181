#pragma once
// The frame's input as the window shell queued it, in order of arrival, and
// the live window's key event.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace orvane::window {

// The live window's key: a kind and, for Function and Char, its number or
// character. Kinds 11, 13 and 16 are not made here.
struct KeyPress {
  enum Kind : std::uint8_t {
    Backspace = 0,
    Enter = 1,
    Left = 2,
    Right = 3,
    Up = 4,
    Down = 5,
    Home = 6,
    End = 7,
    PageUp = 8,
    PageDown = 9,
    Tab = 10,
    Delete = 12,
    Function = 14,
    Char = 15,
    Escape = 17,
  };
  Kind kind = Escape;
  char32_t value = 0;  // the function key's number or the character

  friend bool operator==(const KeyPress&, const KeyPress&) = default;
};

// Modifier bits passed with every key.
inline constexpr std::uint8_t kShift = 1, kCtrl = 2, kAlt = 4;

struct KeyIn {
  int key = 0;  // GLFW's key code; presses and repeats only
  std::uint8_t mods = 0;
};
struct TextIn {
  char32_t c = 0;
};
struct WheelIn {
  double dx = 0.0, dy = 0.0;  // lines (X11 has no point units)
};
struct PasteIn {
  std::string text;
};
using Input = std::variant<KeyIn, TextIn, WheelIn, PasteIn>;

// A mouse button going down or up, where the pointer was then.
struct ButtonStep {
  int button = 0;  // 0..4
  bool down = false;
  double x = 0.0, y = 0.0;
};
// What the toolkit reads of the mouse in one frame.
struct ButtonFrame {
  std::array<bool, 5> down{};
  std::optional<std::pair<double, double>> at;  // none: the pointer as it is now
};
// The toolkit reads the buttons once a frame, so a release and the next
// press between two slow frames would read as one long hold (the second
// click lost, the first control dragged on), and a drag let go before a
// frame saw its last move would end short. The changes queue up in order
// and go in one a frame: this frame takes the first of `steps` at its
// place (a release away from `last`, where the toolkit saw the pointer the
// frame before, first shows the button held there), a button with later
// changes waiting holds what the first of them changes from, and the others
// read as they are `now`.
ButtonFrame hand_one_step(std::deque<ButtonStep>& steps, const std::array<bool, 5>& now,
                          const std::optional<std::pair<double, double>>& last);

// Keys that went down since the last frame and are up again by now: the
// toolkit reads a key as down or up once a frame, so a press and release
// between two slow frames (Enter typed quickly into a text field, Ctrl with
// a letter) would never be seen. Each reads as down in `keys_down` for this
// frame; the keys returned are let go at the next.
std::vector<int> hold_quick_presses(const std::vector<int>& pressed, std::span<bool> keys_down);

// The KeyPress a GLFW key gives: the table of the live window's keys, Q and
// R with Ctrl as their characters (no text arrives for them); none for other
// keys, and for Enter while a text field owns the keys.
std::optional<KeyPress> key_press_of(int glfw_key, std::uint8_t mods, bool text_owns_keys);

// Whether a typed character reaches the shortcut handler: not below 32, not
// 127..159, and no space while a text field owns the keys.
bool typed_reaches(char32_t c, bool text_owns_keys);
// Tab (backwards with Shift): +1, -1, or 0 for any other key.
int tab_step(int glfw_key, std::uint8_t mods);
// Enter (either one) or Space: they press a focused button.
bool presses_button(int glfw_key);

}  // namespace orvane::window
