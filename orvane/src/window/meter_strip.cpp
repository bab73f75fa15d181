// The meter strip under the top bar: on its first row the player's load,
// voices, dropouts and late notes, the output volume with its buttons, the
// mute switch and the dynamic range with its buttons; on the second a line
// of notes that shows only while something is going on (limiting, a sound
// ringing out or being built, a render, a recording); at the right of both
// rows the left and the right output meter.
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

#include "window/gui.hpp"
#include "window/top.hpp"

namespace orvane::window {

namespace {

using live::Action;

ImVec2 at(float x, float y) { return {x, y}; }

void fill(ImDrawList* painter, float left, float top, float right, float bottom, Colour colour) {
  painter->AddRectFilled(at(left, top), at(right, bottom), ImGui::GetColorU32(colour));
}

// A text's rectangle as drawn left-centred at (x, y).
Rect text_box(float x, float y, std::string_view text, Face face) {
  const float h = face.size;
  return {x, y - h * 0.5f, x + gui::text_width(text, face), y + h * 0.5f};
}

Rect grown(const Rect& r, float by) { return {r.left - by, r.top - by, r.right + by, r.bottom + by}; }

// A region that only senses the pointer: hovered, and clicked.
std::pair<bool, bool> sensed(std::string_view id, const Rect& r) {
  ImGui::PushID(id.data(), id.data() + id.size());
  ImGui::SetCursorScreenPos(at(r.left, r.top));
  const bool clicked = ImGui::InvisibleButton("##area", ImVec2(std::max(r.width(), 1.0f), std::max(r.height(), 1.0f)));
  const bool hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  return {hovered, clicked};
}

// The text goes in as an argument with its length, because a string_view need not end in a null
// and a percent sign in it must not be read as a format.
void tip(std::string_view text) { ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data()); }

// One meter row: its label, the held peak's text, the track with its three
// segments and 12-dB marks, and the peak marker.
void meter(ImDrawList* painter, Said& said, float e, float y, std::string_view label, float level, float peak) {
  text_at(painter, e - 76.0f, y, Anchor::LeftCentre, label, words(12.0f), palette::kGrey);
  const double d = peak_db(peak);
  text_at(painter, e - 8.0f, y, Anchor::RightCentre, said("{:.1f} dB", d), mono(12.0f), palette::kLight);
  painter->AddRectFilled(at(e, y - 5.0f), at(e + 440.0f, y + 5.0f), ImGui::GetColorU32(palette::kBar), 2.0f);
  // The colours change at -12 dB (0.8 of the track, 352 points) and at -3 dB (0.95, 418 points). A
  // level of 0.5 is about -6 dB or 0.9, so it fills green to 352 and amber to about 396, with no
  // red.
  const auto f = static_cast<float>(level_fraction(level));
  if (f > 0.0f) fill(painter, e, y - 5.0f, e + 440.0f * std::min(f, 0.8f), y + 5.0f, palette::kTick);
  if (f > 0.8f) fill(painter, e + 352.0f, y - 5.0f, e + 440.0f * std::min(f, 0.95f), y + 5.0f, palette::kAmber);
  if (f > 0.95f) fill(painter, e + 418.0f, y - 5.0f, e + 440.0f * std::min(f, 1.0f), y + 5.0f, palette::kRed);
  // One mark every 88 points, which is 12 dB. They are painted after the segments in the screen's
  // colour, so they show as cuts through the bar.
  for (const float mark : {88.0f, 176.0f, 264.0f, 352.0f})
    fill(painter, e + mark - 0.5f, y - 5.0f, e + mark + 0.5f, y + 5.0f, palette::kScreen);
  if (peak > 1e-6f) {
    // The scale is 439 points, not 440, so that the right half of the two-point marker ends on the
    // track's edge at 0 dB.
    const float x = e + 439.0f * static_cast<float>(std::clamp((d + 60.0) / 60.0, 0.0, 1.0));
    fill(painter, x - 1.0f, y - 5.0f, x + 1.0f, y + 5.0f, palette::kLight);
  }
}

}  // namespace

// The floor of 1e-6 keeps zero away from the logarithm, and the maximum holds very small peaks at
// -99.9, so the text never gets longer than that at the low end.
double peak_db(float peak) { return peak > 1e-6f ? std::max(20.0 * std::log10(peak), -99.9) : -99.9; }

double level_fraction(float level) {
  // Written as a negated comparison so that a NaN also gives an empty bar.
  if (!(level > 1e-6f)) return 0.0;
  return std::clamp((20.0 * std::log10(level) + 60.0) / 60.0, 0.0, 1.0);
}

// Draws both rows from the App's state and gathers the button presses on the way; the one chosen
// action runs at the very end. The offsets 50 and 70 are the centres of lay_out's two meter rows,
// so `r` is the whole screen's rectangle and not the strip's region.
void Gui::meter_strip(const Rect& r) {
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const auto& stats = *app.player.stats();
  const float y1 = r.top + 50.0f, y2 = r.top + 70.0f, x0 = r.left + 12.0f;
  const Face caption = words(12.0f), value = mono(12.5f);

  // Row 1: the stats columns.
  const std::uint64_t dropouts = stats.underruns.load(std::memory_order_relaxed);
  const std::uint64_t base = app.dropouts_base;
  float x = x0;
  // Moves `x` on by the fixed width and not by the text's, so that changing numbers do not shift
  // the columns after it. The returned box is that of the value alone, which the dropouts use as
  // their click area.
  const auto column = [&](std::string_view name, float width, std::string_view text, Colour colour) {
    text_at(painter, x, y1, Anchor::LeftCentre, name, caption, palette::kGrey);
    const float vx = x + gui::text_width(name, caption) + 6.0f;
    text_at(painter, vx, y1, Anchor::LeftCentre, text, value, colour);
    const Rect box = text_box(vx, y1, text, value);
    x += width;
    return box;
  };
  // The load is counted in tenths of a percent: 237 shows as 23.7%.
  column("load", 196.0f, said_("{:.1f}% of one core", static_cast<double>(stats.load.load()) / 10.0), palette::kLight);
  column("voices", 96.0f, said_("{}", stats.voices.load(std::memory_order_relaxed)), palette::kLight);
  const Rect dropped = column("dropouts", 116.0f, said_("{}", dropouts > base ? dropouts - base : 0),
                              dropouts > base ? palette::kRedOrange : palette::kLight);
  column("late notes", 126.0f, said_("{}", stats.late.load(std::memory_order_relaxed)), palette::kLight);
  column("volume", 110.0f, said_("{:+.0f} dB", app.volume_db), palette::kLight);
  if (const auto [hovered, clicked] = sensed("dropouts", grown(dropped, 3.0f)); hovered || clicked) {
    if (hovered) tip("Click to set the dropouts back to 0.");
    if (clicked) app.dropouts_base = dropouts;
  }

  // Row 1: volume, mute and the dynamic range.
  const float xv = x;
  const auto button = [&](std::string_view id, float left, float width, std::string_view label, Colour fill_colour,
                          Colour text) {
    return gui::button(id, {left, y1 - 10.0f, left + width, y1 + 10.0f}, label, fill_colour, text);
  };
  const bool vol_down = button("vol-", xv, 26.0f, "\u2212", palette::kSlate, palette::kLight);
  const bool vol_up = button("vol+", xv + 32.0f, 26.0f, "+", palette::kSlate, palette::kLight);
  const bool mute = app.mute ? button("mute", xv + 64.0f, 64.0f, "MUTED", palette::kRed, palette::kWhite)
                             : button("mute", xv + 64.0f, 64.0f, "Mute", palette::kSlate, palette::kLight);
  const float cx = xv + 146.0f;
  text_at(painter, cx, y1, Anchor::LeftCentre, "dynamic range", caption, palette::kGrey);
  const float vx = cx + gui::text_width("dynamic range", caption) + 6.0f;
  std::string_view range = "own";
  Colour range_colour = palette::kGrey;
  // A range that was set shows in the light colour. Otherwise the sound's own range shows in grey,
  // or the word "own" when the App has no number for it.
  if (app.dynamics > 0.0) {
    range = said_("{:.0f} dB", app.dynamics);
    range_colour = palette::kLight;
  } else if (const auto own = app.own_range()) {
    range = said_("{:.0f} dB", *own);
  }
  text_at(painter, vx, y1, Anchor::LeftCentre, range, value, range_colour);
  const Rect value_box = text_box(vx, y1, range, value);
  const Rect caption_box = text_box(cx, y1, "dynamic range", caption);
  const Rect hover{caption_box.left, std::min(caption_box.top, value_box.top), value_box.right,
                   std::max(caption_box.bottom, value_box.bottom)};
  // Just the hover is used here; a click on the caption or value does nothing.
  if (sensed("dynamic range", grown(hover, 3.0f)).first)
    tip(
        tip_("Dynamic range: how far the softest notes lie under the loudest, for the whole piano, as a loudness meter "
             "reads it. Only each note's level moves; its tone stays. Now: {}.",
             app.dynamics_said()));
  // Normally 132 points after the caption's start; a wide value pushes the buttons right so that 8
  // points stay free.
  const float xd = std::max(cx + 132.0f, value_box.right + 8.0f);
  const bool dyn_down = button("dyn-", xd, 26.0f, "\u2212", palette::kSlate, palette::kLight);
  const bool dyn_up = button("dyn+", xd + 32.0f, 26.0f, "+", palette::kSlate, palette::kLight);
  // At most one action a frame; the order of the tests decides if several buttons report a press.
  std::optional<Action> chosen;
  if (dyn_up)
    chosen = Action::DynamicsUp;
  else if (dyn_down)
    chosen = Action::DynamicsDown;
  else if (mute)
    chosen = Action::Mute;
  else if (vol_up)
    chosen = Action::VolumeUp;
  else if (vol_down)
    chosen = Action::VolumeDown;

  // Row 2: the notes line.
  x = x0;
  const Face note_face = words(12.5f);
  // Each note moves `x` past itself, so the notes that apply close up to the left without holes.
  const auto note = [&](std::string_view text, Colour colour) {
    text_at(painter, x, y2, Anchor::LeftCentre, text, note_face, colour);
    x += gui::text_width(text, note_face) + 18.0f;
  };
  // Shown from 0.1 dB on, so that the note never reads 0.0.
  if (app.limiting_shown >= 0.1f) note(said_("limiting {:.1f} dB", app.limiting_shown), palette::kAmber);
  if (stats.ringing.load(std::memory_order_relaxed) > 0) note("the sound before ringing out", palette::kGrey);
  if (!app.builds.empty()) note("updating the sound\u2026", palette::kAmber);
  // Progress is in tenths of a percent: 430 shows as 43%.
  if (app.rendering)
    note(said_("rendering to audio {}%", app.rendering->progress->load(std::memory_order_relaxed) / 10),
         palette::kAmber);
  const std::uint8_t capture = stats.capture.load(std::memory_order_relaxed);
  if (capture == player::kCaptureArmed) note("\u25cf record armed: waiting for the first note", palette::kRedOrange);
  if (capture == player::kCaptureRecording) {
    // Captured frames over the player's rate: 96000 at 48000 Hz are 2 seconds.
    const double seconds = static_cast<double>(stats.captured.load(std::memory_order_relaxed)) / app.player.rate();
    note(said_("\u25cf RECORDING {}", min_sec(seconds)), palette::kRedOrange);
  }

  // The meters.
  const float e = r.right - 8.0f - 498.0f;
  meter(painter, said_, e, y1, "L", app.peak_shown[0], app.peak_held[0]);
  meter(painter, said_, e, y2, "R", app.peak_shown[1], app.peak_held[1]);

  // Last, so that the strip is drawn completely before the action can change what it reads.
  if (chosen) app.run_action(*chosen);
}

}  // namespace orvane::window
