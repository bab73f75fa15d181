// The band above the keyboard: the hint line (the pedal under the pointer,
// or the selected slider with its range and its value in the opened
// preset), and the row of the key-take recorder, the saved video's button,
// the band levels the composing program set and the status line.
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <fmt/format.h>

#include "base/panic.hpp"
#include "live/knob_text.hpp"
#include "live/label.hpp"
#include "window/fonts.hpp"
#include "window/hints.hpp"
#include "window/playing.hpp"

namespace orvane::window {

namespace {

using live::Action;
using playing::kAmber;
using playing::kBlack;
using playing::over;
using playing::tooltip;

constexpr Colour kRecording = rgba(255, 90, 70);
constexpr Colour kStop = rgba(120, 30, 20);
constexpr Colour kLoopOn = rgba(58, 150, 221);
// Indexed by the pedal's number: 0 sustain, 1 sostenuto, 2 soft.
constexpr std::string_view kPedalHints[] = {
    "Sustain pedal: while it is down, a note you let go of is held until your next note begins, and the two are "
    "sung joined, as one slur. Click or drag along the bar to set it, and it stays; your keyboard's pedal moves it "
    "too.",
    "Sostenuto pedal: a piano's; the voices take no notice of it. Click to put it down or let it up.",
    "Soft pedal: a piano's; the voices take no notice of it. Click to put it down or let it up.",
};

// The sliders whose value reads as the name of its choice.
constexpr std::string_view kChoiceSliders[] = {"voice_type",   "voice_mono",     "voice_style",      "voice_singer",
                                               "voice_lyrics", "voice_language", "voice_growl_pitch"};

// The registry's row for a parameter, found by a search through its names. The name must be
// registered: otherwise the search ends past the last row, where there is nothing to refer to.
const orvane_core::ParamSpec& row_of(std::string_view name) {
  const auto rows = orvane_core::params::registry();
  const auto found = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.name == name; });
  ORVANE_ASSERT(found != rows.end(), "known parameter");
  return *found;
}

}  // namespace

// Fewer decimals as the size grows, judged without the sign: 0.5 gives "0.50", 12.5 gives "12.5",
// 12 gives "12" and 250.4 gives "250". Whole numbers below 10 keep their two decimals, so 3 gives
// "3.00".
std::string hint_number(double value) {
  if (value == 0.0) value = 0.0;  // no "-0.00"
  const double a = std::abs(value);
  if (a >= 100.0 || (a >= 10.0 && value == std::floor(value))) return fmt::format("{:.0f}", value);
  if (a >= 10.0) return fmt::format("{:.1f}", value);
  return fmt::format("{:.2f}", value);
}

// A pedal under the pointer wins over the selected slider; with neither the text is empty and the
// band draws no hint.
std::string hint_text(const live::App& app, std::optional<std::size_t> pedal) {
  // A number past the last pedal reads as the last one, so the table is not overrun.
  if (pedal) return std::string(kPedalHints[std::min<std::size_t>(*pedal, 2)]);
  const auto name = app.selected();
  if (!name) return {};
  const auto& row = row_of(*name);
  // Read from the preset as opened, not from the sound being edited, so the number stays put while
  // the slider moves.
  const double value = app.opened.get(*name);
  const bool choice =
      std::find(std::begin(kChoiceSliders), std::end(kChoiceSliders), *name) != std::end(kChoiceSliders);
  // The range is written in numbers even for a choice slider; only the value turns into the
  // choice's name.
  std::string out =
      fmt::format("{}: {}  [{} .. {}], in the preset {}", live::label(*name), hint_of(*name), hint_number(row.min),
                  hint_number(row.max), choice ? live::knob_text(value, row) : hint_number(value));
  if (app.changed()) out += "  \u00b7  * = changed, not saved";
  return out;
}

std::string take_text(const live::App& app) {
  if (!app.key_take) return {};
  // Only the note starts are counted, so releases and pedal moves in the take do not add to the
  // number. One start in a take of 4.3 seconds reads "1 note, 4.3 s"; a take of pedals alone reads
  // "0 notes".
  const auto notes =
      static_cast<std::size_t>(std::count_if(app.key_take->events.begin(), app.key_take->events.end(),
                                             [](const auto& e) { return e.second.is(orvane_core::Kind::NoteOn); }));
  return fmt::format("{} note{}, {:.1f} s", notes, notes == 1 ? "" : "s", app.key_take->length);
}

std::string band_levels(const std::array<float, 16>& levels) {
  std::string out;
  for (std::size_t ch = 0; ch < levels.size(); ++ch) {
    // Exactly zero means nothing to tell; if all sixteen are zero the text stays empty and the row
    // leaves it out.
    if (levels[ch] == 0.0f) continue;
    // An empty text marks the first channel told, which gets the heading; later ones get a comma.
    // Levels of -3 at index 0 and 1.5 at index 9 read "channel 1 -3.0 dB, channel 10 +1.5 dB"
    // after it.
    out += out.empty() ? "Band level from Melvarre: " : ", ";
    out += fmt::format("channel {} {:+.1f} dB", ch + 1, levels[ch]);
  }
  return out;
}

bool video_shown(const live::App& app) { return video::hand::Saved::shown(app.saved_video, app.status).has_value(); }

// Draws the hint and the take row, and returns the press of a take button for the caller to carry
// out. The order of the row matters: the take's text and the video button settle the edges that
// the levels and the status line are then fitted to.
std::optional<Action> hint_band(live::App& app, const Rect& hint_line, const Rect& take_row, const Rect& keyboard,
                                std::optional<std::size_t> pedal) {
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const std::string hint = hint_text(app, pedal);
  if (!hint.empty()) {
    const Face face = words(12.0f);
    painter->AddText(face.font, face.size, {hint_line.left, hint_line.top}, ImGui::GetColorU32(palette::kGrey),
                     hint.data(), hint.data() + hint.size(), hint_line.width());
  }

  const float r = take_row.top, xs = take_row.left;
  float xe = take_row.right;
  // The three take buttons span 172 points, so starting 86 left of the keyboard's centre centres
  // them on it.
  const float x0 = keyboard.cx() - 86.0f;
  const bool recording = app.player.take()->recording();
  const bool playing = app.take_playing.has_value();
  const bool taken = app.key_take != nullptr;
  const bool loop = app.take_loop->load();
  std::optional<Action> action;
  if (gui::tip_button("take rec", {x0, r - 3.0f, x0 + 58.0f, r + 15.0f}, recording ? "\u25a0 Stop" : "\u25cf Rec",
                      recording ? kStop : palette::kSlate, recording ? palette::kWhite : kRecording,
                      "Records the keys you play here and on your MIDI keyboard (notes and pedals, not sound), from "
                      "the first note until Stop. Again: a new take in its place."))
    action = Action::TakeRecord;
  // Without a take the button only turns grey: a press is still reported as TakePlay, so whoever
  // handles it must cope with there being no take.
  if (gui::tip_button("take play", {x0 + 62.0f, r - 3.0f, x0 + 122.0f, r + 15.0f},
                      playing ? "\u25a0 Stop" : "\u25b6 Play",
                      playing ? kStop
                      : taken ? palette::kGreen
                              : palette::kSlate,
                      !taken && !playing ? palette::kGrey : palette::kLight,
                      "Plays the keys recorded, on the slot shown, while you change the sound."))
    action = Action::TakePlay;
  if (gui::tip_button("take loop", {x0 + 126.0f, r - 3.0f, x0 + 172.0f, r + 15.0f}, "Loop",
                      loop ? kLoopOn : palette::kSlate, loop ? kBlack : palette::kGrey,
                      "Loop on: Play plays the take round and round until Stop. Off: once."))
    action = Action::TakeLoop;

  const Face small = words(12.0f);
  const std::string take = recording ? std::string("recording keys") : take_text(app);
  // The left limit for the band levels further on. A take text 100 points wide moves it to x0 +
  // 294, which leaves a gap of 12 after the text.
  float take_end = x0 + 192.0f;
  if (!take.empty()) {
    const float tw = gui::text_width(take, small);
    gui::words_in({x0 + 180.0f, r + 1.0f, x0 + 180.0f + tw + 2.0f, r + 19.0f}, take, small,
                  recording ? kRecording : palette::kGrey);
    take_end = x0 + 180.0f + tw + 2.0f + 12.0f;
  }

  // Unlike the take buttons, this one runs its action here, in the middle of drawing, and does not
  // return it.
  if (video_shown(app)) {
    // The file manager here is not Windows' own: the button says what it does.
    if (gui::button("show video", {xe - 170.0f, r - 2.0f, xe, r + 17.0f}, "Show in folder", palette::kSlate,
                    palette::kLight))
      app.run_action(Action::ShowVideo);
    // The button's 170 points and a gap of 8; the levels and the status line below end at this new
    // edge.
    xe -= 178.0f;
  }

  const auto& stats = app.player.stats();
  if (stats) {
    std::array<float, 16> levels{};
    // Each level is read on its own with no order between them, so one frame may mix older and
    // newer levels.
    for (std::size_t ch = 0; ch < levels.size(); ++ch)
      levels[ch] = stats->channel_db[ch].load(std::memory_order_relaxed);
    const std::string said = band_levels(levels);
    if (!said.empty()) {
      // Set against the right edge, but never starting before the take's text ends: with xe at
      // 1000 and a text of 300 it would start at 696, yet a take_end of 750 makes it 750.
      const float left = std::max(xe - gui::text_width(said, small) - 4.0f, take_end);
      gui::words_in({left, r + 1.0f, xe, r + 18.0f}, said, small, palette::kGrey);
    }
  }

  const Rect status{xs, r, xe, r + 18.0f};
  gui::words_in(status, app.status, words(13.0f), kAmber);
  // The tooltip appears only for a status wider than the space up to 12 points before Rec: with xs
  // at 20 and x0 at 400, wider than 368 points.
  if (gui::text_width(app.status, words(13.0f)) > x0 - 12.0f - xs && over(status)) tooltip(app.status);
  return action;
}

}  // namespace orvane::window
