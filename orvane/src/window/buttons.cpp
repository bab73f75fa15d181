// The button row under the transport row: sixteen commands left to right,
// two of which show state (the take recorder, and the level and ending of
// rendered files). Inside a host the buttons of what the host does (Open
// MIDI, the take, the files' options, Quit) are left out and take no space.
#include <imgui.h>

#include <array>
#include <atomic>
#include <optional>

#include "player/stats.hpp"
#include "window/gui.hpp"
#include "window/middle.hpp"

namespace orvane::window {

namespace {

using live::Action;

struct RowButton {
  std::string_view text;  // empty for the two that show state
  Action::Kind action;
  bool program_only;  // not drawn inside a host
};

constexpr std::array<RowButton, 16> kRow = {{
    {"Save preset\u2026", Action::SavePreset, false},
    {"Delete preset", Action::DeletePreset, false},
    {"Compare\u2026", Action::CompareWith, false},
    {"Lyrics\u2026", Action::Lyrics, false},
    {"Open MIDI\u2026", Action::OpenMidi, true},
    {"", Action::Record, true},
    {"", Action::Files, true},
    {"All notes off", Action::AllNotesOff, false},
    {"Vary", Action::Vary, false},
    {"Randomize", Action::Randomize, false},
    {"Undo", Action::Undo, false},
    {"Reset slider", Action::ResetSlider, false},
    {"Reset sound", Action::ResetSound, false},
    {"Reset all", Action::ResetAll, false},
    {"Help", Action::Help, false},
    {"Quit", Action::Quit, true},
}};
constexpr std::size_t kTake = 5, kFiles = 6;

}  // namespace

void Gui::buttons(const Rect& r) {
  if (app.files_width == 0.0f) app.files_width = files_button_width();
  const bool host = app.output_kind == live::kHost;
  std::uint8_t capture = player::kCaptureOff;
  double seconds = 0.0;
  if (const auto& stats = app.player.stats()) {
    capture = stats->capture.load(std::memory_order_relaxed);
    seconds = static_cast<double>(stats->captured.load(std::memory_order_relaxed)) / app.player.rate();
  }
  const Face face = words(13.0f);
  std::optional<Action> clicked;
  float x = r.left;
  for (std::size_t i = 0; i < kRow.size(); ++i) {
    const RowButton& b = kRow[i];
    if (host && b.program_only) continue;
    std::string_view text = b.text;
    float width = 0.0f;
    Colour fill = palette::kSlate;
    if (i == kTake) {
      text = take_button_text(said_, capture, seconds);
      width = take_button_width();
      fill = take_button_fill(capture);
    } else if (i == kFiles) {
      text = files_button_text(said_, app.file_level, app.ring_out);
      width = app.files_width;
    } else {
      width = gui::width(text, face) + 26.0f;
    }
    if (gui::button(Id("row", i), {x, r.top, x + width, r.bottom}, text, fill, palette::kLight)) clicked = b.action;
    x += width + 6.0f;
  }
  if (clicked) app.run_action(*clicked);
}

}  // namespace orvane::window
