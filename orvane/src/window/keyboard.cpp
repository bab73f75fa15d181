// The on-screen keyboard: the 88 keys of a piano, lit while held, played
// with the mouse (harder lower down a key, one key after another when
// dragged); and the key state read once a frame for the regions that show
// what is heard.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "window/fonts.hpp"
#include "window/gui.hpp"
#include "window/playing.hpp"

namespace orvane::window {

namespace {

using playing::kHeld;
constexpr Colour kWhiteKey = rgba(232, 232, 232);
constexpr Colour kBlackKey = rgba(20, 20, 20);
constexpr Colour kOctave = rgba(110, 110, 110);

// Counts semitones above C: note 61 gives 1, a black C sharp, and note 60 gives 0, a white C.
constexpr bool black(int note) {
  const int pc = note % 12;
  return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
}

// The keys in order: the white keys' notes, and each black key's note with
// the index of the white key just below it.
struct Keys {
  // 52 white and 36 black keys make the 88 notes 21 to 108; the array sizes must agree with the
  // loop's range.
  std::array<std::uint8_t, 52> whites{};
  std::array<std::pair<std::uint8_t, int>, 36> blacks{};
  Keys() {
    int w = 0, b = 0;
    // Note 21 is a white A, so w is already 1 when the first black key comes: note 22 is stored
    // with white index 0, never -1.
    for (int note = 21; note <= 108; ++note) {
      if (black(note))
        blacks[static_cast<std::size_t>(b++)] = {static_cast<std::uint8_t>(note), w - 1};
      else
        whites[static_cast<std::size_t>(w++)] = static_cast<std::uint8_t>(note);
    }
  }
};
const Keys& keys() {
  static const Keys k;
  return k;
}

ImVec2 at(float x, float y) { return {x, y}; }

}  // namespace

// The clock is read once and kept, so the held keys and the later check of released keys refer to
// the same instant. With the keys off or absent, the key state stays as default-made.
Heard heard_now(live::App& app) {
  Heard h;
  h.now = app.player.clock()->now();
  h.rate = app.player.rate();
  if (!player::keys_off() && app.player.keys()) h.keys = app.player.keys()->at(h.now);
  return h;
}

// White keys are at most 28 points wide, and the keyboard is centred in what is left. A region
// 1600 wide would give 30.8, so the width is 28, the keys take 1456 and `left` lies 72 in from the
// region's edge.
Keybed::Keybed(const Rect& r) : left(0.0f), top(r.top), w(std::min(r.width() / 52.0f, 28.0f)), h(r.height()) {
  left = r.cx() - 26.0f * w;
}

// Black keys are tried first because they lie over the white ones in the upper 62 percent.
// Velocity runs from 4 at the top of a key to 120 at its bottom, over that key's own length, so
// halfway down either kind gives 62.
std::pair<std::uint8_t, std::uint8_t> key_at(const Keybed& bed, float x, float y) {
  const float black_bottom = bed.top + 0.62f * bed.h;
  if (y <= black_bottom) {
    for (const auto& [note, below] : keys().blacks) {
      const float centre = bed.left + static_cast<float>(below + 1) * bed.w;
      if (x >= centre - 0.3f * bed.w && x <= centre + 0.3f * bed.w) {
        const float f = std::clamp((y - bed.top) / (0.62f * bed.h), 0.0f, 1.0f);
        return {note, static_cast<std::uint8_t>(std::lround(f * 116.0f + 4.0f))};
      }
    }
  }
  // The right edge itself works out as index 52; the clamp gives it to the last white key, 51.
  const int j = std::clamp(static_cast<int>(std::floor((x - bed.left) / bed.w)), 0, 51);
  const float f = std::clamp((y - bed.top) / bed.h, 0.0f, 1.0f);
  return {keys().whites[static_cast<std::size_t>(j)], static_cast<std::uint8_t>(std::lround(f * 116.0f + 4.0f))};
}

std::array<bool, 128> lit_keys(live::App& app, const Heard& heard) {
  // A released key is kept dark only until the heard time reaches its stamp; from then on the
  // heard state is shown as it is.
  std::erase_if(app.released_keys, [&](const auto& r) { return r.second <= heard.now; });
  std::array<bool, 128> held{};
  for (std::size_t n = 0; n < held.size(); ++n) held[n] = heard.keys.held[n];
  for (const auto& released : app.released_keys) held[released.first & 0x7F] = false;
  // Set last, so the key under the mouse is lit even if the heard state or a pending release says
  // otherwise.
  if (app.screen_key) held[*app.screen_key & 0x7F] = true;
  return held;
}

void keyboard(live::App& app, bool& playing, const Rect& r, const Heard& heard) {
  const Keybed bed(r);
  const bool disabled = (ImGui::GetCurrentContext()->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
  if (!disabled) {
    // The region takes the keyboard's edges too: a press on its bottom row
    // of pixels is the hardest.
    ImGui::SetCursorScreenPos(at(bed.left, bed.top));
    // ImGui asserts on a button of zero size, so both sides are kept at 1 or more.
    ImGui::InvisibleButton("##keyboard", ImVec2(std::max(52.0f * bed.w + 1.0f, 1.0f), std::max(bed.h + 1.0f, 1.0f)));
    // The item stays active while the mouse button is held, even with the pointer outside it, so a
    // drag off the keys keeps the last note until the button is let go.
    const bool pressed = ImGui::IsItemActive();
    if (pressed && ImGui::IsMousePosValid()) {
      const ImVec2 p = ImGui::GetIO().MousePos;
      if (p.x >= bed.left && p.x <= bed.right() && p.y >= bed.top && p.y <= bed.bottom()) {
        const auto [note, velocity] = key_at(bed, p.x, p.y);
        // Moving within one key sends nothing, so its velocity is fixed by where the pointer came
        // onto it.
        if (!app.screen_key || *app.screen_key != note) {
          app.hold_key_at(true, note, velocity);
          playing = true;
        }
      }
    }
    if (!pressed && playing) {
      app.hold_key_at(false, 0, 80);
      playing = false;
    }
  }

  const auto held = lit_keys(app, heard);
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const Face numbers = words(10.0f);
  for (std::size_t j = 0; j < keys().whites.size(); ++j) {
    const std::uint8_t note = keys().whites[j];
    const float x = bed.left + static_cast<float>(j) * bed.w;
    painter->AddRectFilled(at(x, bed.top), at(x + bed.w - 1.0f, bed.bottom()),
                           ImGui::GetColorU32(held[note] ? kHeld : kWhiteKey), 2.0f, ImDrawFlags_RoundCornersBottom);
    // Each C carries its octave number, with note 60 as 4.
    if (note % 12 == 0)
      text_at(painter, x + (bed.w - 1.0f) * 0.5f, bed.bottom() - 8.0f, Anchor::Centre, std::to_string(note / 12 - 1),
              numbers, kOctave);
  }
  // Drawn after all the white keys, since the draw list paints in order and the black ones must
  // lie on top.
  for (const auto& [note, below] : keys().blacks) {
    const float centre = bed.left + static_cast<float>(below + 1) * bed.w;
    painter->AddRectFilled(at(centre - 0.3f * bed.w, bed.top), at(centre + 0.3f * bed.w, bed.top + 0.62f * bed.h),
                           ImGui::GetColorU32(held[note] ? kHeld : kBlackKey), 2.0f, ImDrawFlags_RoundCornersBottom);
  }
}

void Gui::keyboard(const Rect& r) { window::keyboard(app, keyboard_holding, r, heard); }

}  // namespace orvane::window
