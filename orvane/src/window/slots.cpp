// The slot strip: a card for each of the four slots (on, solo, mute, room,
// its sound and layer settings, a light that flashes as it plays) and the
// MIDI-out box at its right.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "window/fonts.hpp"
#include "window/playing.hpp"

namespace orvane::window {

namespace {

using live::Action;
using playing::kAmber;
using playing::kBlack;
using playing::kOnGreen;
using playing::over;
using playing::tooltip;

constexpr Colour kRoomBlue = rgba(70, 150, 255);
constexpr Colour kMutedRed = rgba(230, 70, 50);
constexpr Colour kCard = rgba(23, 26, 32);
constexpr Colour kCardHovered = rgba(31, 34, 40);

ImVec2 at(float x, float y) { return {x, y}; }
// GetColorU32 applies the style's overall alpha, so shapes drawn by hand fade together with the
// toolkit's own widgets.
ImU32 col(Colour c) { return ImGui::GetColorU32(c); }

// A clickable region submitted after what lies on it, so that the controls
// on it take their own clicks first.
bool region(Id id, const Rect& r) {
  // The text is passed by its two ends, so it needs no terminator. A negative index pushes
  // nothing, and the pops below mirror the pushes, or the ids of later widgets would change.
  ImGui::PushID(id.text.data(), id.text.data() + id.text.size());
  if (id.index >= 0) ImGui::PushID(static_cast<int>(id.index));
  ImGui::SetCursorScreenPos(at(r.left, r.top));
  // The toolkit asserts on a zero size and reads a negative one as a distance from the edge, so
  // each side is held to at least one point.
  const bool clicked =
      ImGui::InvisibleButton("##region", ImVec2(std::max(r.width(), 1.0f), std::max(r.height(), 1.0f)));
  if (id.index >= 0) ImGui::PopID();
  ImGui::PopID();
  return clicked;
}

void card_back(ImDrawList* painter, const Rect& r, bool hovered, Colour outline, float thickness) {
  painter->AddRectFilled(at(r.left, r.top), at(r.right, r.bottom), col(hovered ? kCardHovered : kCard), 5.0f);
  painter->AddRect(at(r.left, r.top), at(r.right, r.bottom), col(outline), 5.0f, 0, thickness);
}

// Replaces the colour's alpha and leaves its other channels. Only the upper end is held, at 255,
// so alpha must not be negative.
Colour with_alpha(Colour c, double alpha) {
  const auto a = static_cast<std::uint8_t>(std::min(255.0, std::floor(alpha)));
  return (c & ~IM_COL32_A_MASK) | (static_cast<ImU32>(a) << IM_COL32_A_SHIFT);
}

// Draws the lamp at brightness b, which must lie in 0..1. The halos go from the widest and
// faintest to the narrowest and strongest, so they add up towards the centre; at 0 there are none,
// and the rim is the plain border colour.
void light(ImDrawList* painter, float cx, float cy, double b) {
  if (b > 0.0) {
    const std::pair<double, float> halos[] = {{25.5, 11.0f}, {51.0, 8.5f}, {89.25, 6.5f}};
    for (const auto& [alpha, radius] : halos)
      painter->AddCircleFilled(at(cx, cy), radius, col(with_alpha(kOnGreen, b * alpha)));
  }
  // Moves a channel from its dark value to its bright one: green runs from 52 to 52 + 203 = 255,
  // so a b above 1 would not fit the byte.
  const auto channel = [&](double base, double span) {
    return static_cast<std::uint8_t>(std::lround(base + span * b));
  };
  painter->AddCircleFilled(at(cx, cy), 4.5f, col(rgba(channel(22, 98), channel(52, 203), channel(32, 108))));
  if (b > 0.0) {
    painter->AddCircle(at(cx, cy), 4.5f, col(with_alpha(kOnGreen, b * 255.0)), 0, 1.0f);
    painter->AddCircleFilled(at(cx - 1.3f, cy - 1.3f), 1.4f, col(with_alpha(rgba(235, 255, 235), b * 255.0)));
  } else {
    painter->AddCircle(at(cx, cy), 4.5f, col(palette::kBorder), 0, 1.0f);
  }
}

}  // namespace

// The flag keeps the hover while another widget is held down, which would otherwise block it.
bool playing::over(const Rect& r) {
  return ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
         ImGui::IsMouseHoveringRect(at(r.left, r.top), at(r.right, r.bottom));
}

// The length is given because a string_view need not end in a zero, and the fixed format keeps a
// percent sign in the text from being read as a conversion.
void playing::tooltip(std::string_view text) { ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data()); }

// Gives nothing for a slot that is off with default routing; otherwise the level comes first and
// the other parts follow where they are set. A level of -6 with octave 1 and a delay of 20 gives
// "-6 dB, +1 oct, +20 ms" when channels is 0xFFFF.
std::string slot_summary(const live::Routing& routing, bool on) {
  const bool neutral = routing == live::Routing{};
  if (!on && neutral) return {};
  const long level = std::lround(routing.level_db);
  // Zero is written apart because the signed format would print "+0".
  std::string out = level == 0 ? std::string("0") : fmt::format("{:+d}", level);
  out += " dB";
  if (routing.channels != 0xFFFF) out += ", ch " + live::channels_label(routing.channels);
  if (routing.octave != 0) out += fmt::format(", {:+d} oct", static_cast<int>(routing.octave));
  if (routing.delay_ms > 0.0f) out += fmt::format(", +{:.0f} ms", routing.delay_ms);
  return out;
}

// Takes the first size, from the largest down, at which the text fits. The last resort of 10 is
// not measured, so the caller checks the width again and offers a tooltip.
float summary_size(std::string_view text, float width) {
  for (const float size : {12.5f, 12.0f, 11.5f, 11.0f, 10.5f})
    if (gui::text_width(text, words(size)) <= width) return size;
  return 10.0f;
}

// Fades to nothing over 0.15 seconds along a squared curve: after 0.075 seconds the fade is 0.5,
// which gives 0.25 when heard and 0.125 when not. A negative time counts as just played.
double light_of(double seconds, bool heard) {
  const double fade = std::clamp(1.0 - seconds / 0.15, 0.0, 1.0);
  return (heard ? 1.0 : 0.5) * fade * fade;
}

// The order decides: being on comes before what is loaded, and a loaded file comes before a
// running OSC input.
std::pair<std::string_view, Colour> midi_out_state(bool on, bool file_loaded, bool osc_running) {
  if (on) return {file_loaded ? "On" : "On, live", kOnGreen};
  if (file_loaded) return {"Off", palette::kLight};
  if (osc_running) return {"Off, live", palette::kLight};
  return {"No file", palette::kGrey};
}

// Draws the strip and reads its clicks in one pass, returning at most one action. The action is
// left to the caller, so a click does not alter the cards drawn after it in the same frame.
std::optional<Action> slot_strip(live::App& app, const Rect& strip, const Heard& heard) {
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const bool host = app.output_kind == live::kHost;
  const float l = strip.left, rt = strip.right, width = rt - l;
  const float yt = strip.top, yb = strip.bottom, yh = yt + 17.0f;
  // Four cards with gaps of 8: three gaps in the host, four where the 150-point box follows. A
  // strip 1382 wide with the box gives (1382 - 182) / 4 = 300 a card, and the box starts 8 points
  // after the last one.
  const float w = host ? (width - 24.0f) / 4.0f : (width - 150.0f - 32.0f) / 4.0f;
  const bool out = app.midi_out_on;
  // Counted before the loop, since whether a card shows its Room button depends on all the slots.
  const auto slots_on = static_cast<std::size_t>(std::count(app.on.begin(), app.on.end(), true));

  std::optional<Action> action;
  for (std::size_t i = 0; i < live::kSlots; ++i) {
    const float xi = l + static_cast<float>(i) * (w + 8.0f), ri = xi + w;
    const Rect card{xi, yt, ri, yb};
    const bool on = app.on[i];
    // While MIDI out is on, no card is shown as lit or edited; the amber outline moves to the
    // MIDI-out box.
    const bool lit = on && !out;
    const bool edited = i == app.edited && !out;
    const bool sounding = app.heard(i);

    const Colour outline = edited ? kAmber : lit ? palette::kGrey : palette::kBorder;
    card_back(painter, card, over(card), outline, edited ? 2.0f : 1.0f);
    const Colour title = edited ? kAmber : lit ? palette::kLight : palette::kGrey;
    // One letter for each slot, so live::kSlots must not exceed four; the card width above also
    // divides by four.
    static constexpr std::string_view kLetters[] = {"A", "B", "C", "D"};
    text_at(painter, xi + 12.0f, yh, Anchor::LeftCentre, kLetters[i], strong(18.0f), title);
    // Ends 28 points from the edge to clear the light, whose widest halo reaches 15 + 11 = 26.
    if (edited) text_at(painter, ri - 28.0f, yh, Anchor::RightCentre, "editing", words(12.0f), kAmber);
    // The edited slot takes its name from the app's current preset, the others from their stored
    // slot.
    std::string name = i == app.edited ? app.preset_name : app.slots[i].name;
    if (app.slot_changed(i)) name += " *";
    gui::words_in({xi + 34.0f, yt + 6.0f, ri - 78.0f, yt + 28.0f}, name, words(13.5f), title);

    double b = 0.0;
    if (heard.keys.slots[i] && lit) {
      const std::uint64_t last = *heard.keys.slots[i];
      // Both counts become doubles before the subtraction, so a note stamped later than now gives
      // a small negative time instead of wrapping round to a huge one.
      const double t = (static_cast<double>(heard.now) - static_cast<double>(last)) / heard.rate;
      b = light_of(t, sounding);
    }
    light(painter, ri - 15.0f, yh, b);

    // The buttons; the card's own region comes after them, so that only
    // its free space switches the slot.
    const float top = yb - 28.0f, bottom = yb - 8.0f;
    std::optional<Action> found;
    if (gui::button({"on", i}, {xi + 10.0f, top, xi + 54.0f, bottom}, on ? "On" : "Off",
                    lit ? palette::kGreen : palette::kSlate, lit ? kOnGreen : palette::kGrey))
      found = Action(Action::ToggleLayer, i);
    if (gui::button({"solo", i}, {xi + 60.0f, top, xi + 84.0f, bottom}, "S", app.solo[i] ? kAmber : palette::kSlate,
                    app.solo[i] ? kBlack : palette::kLight))
      found = Action(Action::Solo, i);
    if (gui::button({"mute", i}, {xi + 88.0f, top, xi + 112.0f, bottom}, "M",
                    app.muted[i] ? kMutedRed : palette::kSlate, app.muted[i] ? kBlack : palette::kLight))
      found = Action(Action::MuteSlot, i);
    // Choosing a room needs at least two slots that are on, and a slot that is off does not offer
    // its own.
    const bool room_button = slots_on >= 2 && on;
    if (room_button) {
      const bool room = app.room_slot == i;
      // The button's name is the same on every card, so the slot number is pushed to keep their
      // ids apart.
      ImGui::PushID(static_cast<int>(i));
      const bool clicked = gui::tip_button(
          "room", {xi + 116.0f, top, xi + 162.0f, bottom}, "Room", room ? kRoomBlue : palette::kSlate,
          room ? kBlack : palette::kGrey,
          room ? "Room: the layers play in this slot's room (its Reverb and Space). Click another slot's Room to use "
                 "its room instead."
               : "Room: click to play the layers in this slot's room (its Reverb and Space) instead.");
      ImGui::PopID();
      if (clicked) found = Action(Action::UseRoom, i);
    }
    if (gui::button({"settings", i}, {ri - 82.0f, top, ri - 10.0f, bottom}, "Settings\u2026", palette::kSlate,
                    palette::kLight))
      found = Action(Action::SlotSettings, i);

    // The summary takes what lies between the buttons, 6 points clear of them. On a card 300 wide
    // that is 94 points, or 44 with the Room button.
    const Rect box{xi + (room_button ? 168.0f : 118.0f), top, ri - 88.0f, bottom};
    const std::string summary = slot_summary(app.routing[i], on);
    if (!summary.empty()) {
      const float size = summary_size(summary, box.width());
      gui::words_in(box, summary, words(size), sounding && !out ? palette::kLight : palette::kGrey);
      // Offers the full text on hover only where it is cut off even at the size chosen.
      if (gui::text_width(summary, words(size)) > box.width() && over(box)) tooltip(summary);
    }
    if (region({"slot", i}, card)) found = Action(Action::EditSlot, i);
    if (found) action = found;
  }

  if (!host) {
    const Rect box{rt - 150.0f, yt, rt, yb};
    const bool file = app.file.has_value();
    const bool osc = app.osc_in.has_value();
    const bool nothing = !file && !osc;
    card_back(painter, box, over(box), out ? kAmber : nothing ? palette::kBorder : palette::kGrey, out ? 2.0f : 1.0f);
    text_at(painter, rt - 138.0f, yh, Anchor::LeftCentre, "MIDI out", strong(13.5f),
            out       ? kAmber
            : nothing ? palette::kGrey
                      : palette::kLight);
    const auto [state, colour] = midi_out_state(out, file, osc);
    text_at(painter, rt - 10.0f, yh, Anchor::RightCentre, state, words(12.5f), colour);
    const std::string port = app.midi_out_name.empty() ? std::string("None") : app.midi_out_name;
    const bool chosen = gui::chooser("midi out port", {rt - 144.0f, yb - 28.0f, rt - 6.0f, yb - 7.0f}, port,
                                     out ? kAmber : palette::kLight);
    // Submitted after the chooser that lies on it, so a click on the port opens the choice and one
    // elsewhere in the box switches MIDI out.
    const bool toggled = region("midi out", box);
    if (chosen)
      action = Action(Action::ChooseMidiOut);
    else if (toggled)
      action = Action(Action::MidiOut);
  }
  return action;
}

}  // namespace orvane::window
