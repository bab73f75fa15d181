/*
 * Works out the texts, colours, widths and seed numbers that the middle of the screen shows,
 * without drawing anything. The button widths are measured from the longest texts rather than the
 * current one, so a button keeps its size as its state changes. The functions hold no state of
 * their own; changing texts are formatted through the caller's Said.
 */
#include "window/middle.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "live/panels.hpp"
#include "player/stats.hpp"
#include "window/fonts.hpp"

namespace orvane::window {

namespace {

using K = std::string_view;
constexpr K kPianoPanels[] = {"Build", "Character"};
constexpr K kStylePanels[] = {"Hammer", "Strike", "Strings", "Sustain", "Body & ring"};
constexpr K kSpacePanels[] = {"Mics", "Reverb & output"};

// The entries hold spans into the arrays above, which therefore have to stay at namespace scope.
constexpr std::array<PickList, 3> kLists = {{
    {"Piano", kOrange, kPianoPanels, 'i'},
    {"Style", kListGreen, kStylePanels, 'y'},
    {"Space", kRoomBlue, kSpacePanels, 'a'},
}};

}  // namespace

std::string_view take_button_text(Said& said, std::uint8_t capture, double seconds) {
  if (capture == player::kCaptureArmed) return "\u25cf ARMED: play";
  if (capture == player::kCaptureRecording) return said("\u25cf REC {} (stop)", min_sec(seconds));
  return "\u25cf Record";
}

Colour take_button_fill(std::uint8_t capture) {
  if (capture == player::kCaptureArmed) return palette::kDarkRed;
  if (capture == player::kCaptureRecording) return palette::kRed;
  return palette::kSlate;
}

float take_button_width() { return gui::width("\u25cf REC 60:00.0 (stop)", words(13.0f)) + 22.0f; }

std::string_view files_button_text(Said& said, const orvane_core::loudness::FileLevel& level, bool ring_out) {
  return said("Files: {}, {}", level.name(), ring_out ? "ring out" : "fade out");
}

float files_button_width() {
  float widest = 0.0f;
  std::string text;
  // The level names are spelled out here, so a new or longer one must be added for the button to
  // fit it.
  for (const K level : {"-14 LUFS", "-16 LUFS", "-18 LUFS", "peak -1 dB", "engine level"})
    for (const K ending : {"ring out", "fade out"}) {
      text = "Files: ";
      text.append(level).append(", ").append(ending);
      widest = std::max(widest, gui::width(text, words(13.0f)));
    }
  return widest + 22.0f;
}

// An index past the end gives the last list.
const PickList& pick_list(std::size_t index) { return kLists[std::min<std::size_t>(index, kLists.size() - 1)]; }

std::span<const std::string_view> panel_sliders(std::string_view panel) {
  for (const live::Panel& p : live::panels())
    if (p.name == panel) return p.knobs;
  return {};
}

std::uint64_t seed_number(double value) {
  // Also catches NaN. The cap below stays under the signed 64-bit limit of llround, about 9.22e18.
  if (!(value > 0.0)) return 0;
  return static_cast<std::uint64_t>(std::llround(std::min(value, 9.0e18)));
}

SeedLine variation_line(double seed, double seed_knobs, double variation_seed, double template_seed) {
  // With a seed of 7, knobs on, variation 0 and template 42 the line is "varies seed" 42; a
  // variation of 5 makes it "variation seed" 5.
  if (seed != 0.0 && seed_knobs != 0.0 && variation_seed == 0.0 && template_seed != 0.0)
    return {"varies seed", seed_number(template_seed)};
  return {"variation seed", seed_number(variation_seed)};
}

}  // namespace orvane::window
