// The three pedals right of the keyboard: each shows its value as the player
// hears it (a MIDI keyboard's pedals move them too), and a click, or for the
// sustain pedal a drag along its bar, sets it.
#include <imgui.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "window/fonts.hpp"
#include "window/playing.hpp"

namespace orvane::window {

namespace {

using orvane_core::EventKind;

constexpr Colour kTrack = rgba(23, 26, 32);
// MIDI controller numbers in pedal order. The order must stay the same here, in kNames and in
// pedal_word, because one index picks from all three.
constexpr std::uint8_t kControllers[] = {64, 66, 67};
constexpr std::string_view kNames[] = {"Sustain", "Sostenuto", "Soft"};

ImVec2 at(float x, float y) { return {x, y}; }

EventKind pedal_word(std::size_t pedal, std::uint8_t value) {
  return pedal == 0 ? EventKind::sustain(value) : pedal == 1 ? EventKind::sostenuto(value) : EventKind::soft(value);
}

}  // namespace

std::uint8_t sustain_at(float x, float left) {
  const float p = std::clamp((x - left) / 112.0f, 0.0f, 1.0f);
  if (p < 0.05f) return 0;
  return static_cast<std::uint8_t>(std::lround(127.0f * p));
}

// The edited slot wins while it is on; otherwise the first slot that is on takes the pedal. With
// none on, the edited slot stays the target.
std::pair<std::size_t, std::uint8_t> pedal_target(const live::App& app) {
  std::size_t slot = app.edited;
  if (slot >= live::kSlots || !app.on[slot]) {
    const auto first = std::find(app.on.begin(), app.on.end(), true);
    if (first != app.on.end()) slot = static_cast<std::size_t>(first - app.on.begin());
  }
  // With no slot on and the edited one none of the four, channel 0.
  const std::uint16_t mask = slot < live::kSlots ? app.routing[slot].channels : std::uint16_t{0};
  // The lowest set bit is the channel: mask 0b1100 gives 2. An empty mask is caught first because
  // countr_zero would give 16, which is past the last channel.
  const auto channel =
      mask == 0 || mask == 0xFFFF ? std::uint8_t{0} : static_cast<std::uint8_t>(std::countr_zero(mask));
  return {slot, channel};
}

void send_pedal(live::App& app, std::size_t pedal, std::uint8_t value) {
  const std::uint64_t t = app.player.clock()->now() + app.player.delay();
  const EventKind word = pedal_word(pedal, value);
  app.player.take()->played(t, word);
  // 176 is a control change on the first MIDI channel. A MIDI data byte ends at 127, hence the
  // cap.
  const std::array<std::uint8_t, 3> message{176, kControllers[pedal], std::min<std::uint8_t>(value, 127)};
  // A message that went out through thru ends here, so the player doesn't get the pedal as well.
  if (live::App::thru_send(*app.thru, message)) return;
  (void)app.player.events().send({t, pedal_target(app).second, word});
}

std::optional<std::size_t> pedals(live::App& app, std::array<std::uint8_t, 3>& sent, const Rect& column,
                                  const Heard& heard) {
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const float px = column.left;
  std::optional<std::size_t> pointed;
  std::optional<std::pair<std::size_t, std::uint8_t>> set;
  for (std::size_t i = 0; i < 3; ++i) {
    const float yi = column.top + 28.0f * static_cast<float>(i);
    const std::uint8_t current = heard.keys.pedals[i];
    ImGui::PushID("pedal");
    ImGui::PushID(static_cast<int>(i));
    ImGui::SetCursorScreenPos(at(px, yi));
    const bool clicked = ImGui::InvisibleButton("##region", ImVec2(112.0f, 28.0f));
    const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive(), went_down = ImGui::IsItemActivated();
    ImGui::PopID();
    ImGui::PopID();
    if (hovered || held) pointed = i;

    // Sustain fills its bar in proportion, while the other two are on or off, switching at 64.
    const float v = i == 0 ? static_cast<float>(current) / 127.0f : current >= 64 ? 1.0f : 0.0f;
    text_at(painter, px, yi + 7.5f, Anchor::LeftCentre, kNames[i], words(13.0f),
            v > 0.0f ? palette::kLight : palette::kGrey);
    painter->AddRectFilled(at(px, yi + 16.0f), at(px + 112.0f, yi + 27.0f), ImGui::GetColorU32(kTrack), 2.0f);
    if (v > 0.0f)
      painter->AddRectFilled(at(px, yi + 16.0f), at(px + 112.0f * v, yi + 27.0f), ImGui::GetColorU32(playing::kHeld),
                             2.0f);
    painter->AddRect(at(px, yi + 16.0f), at(px + 112.0f, yi + 27.0f),
                     ImGui::GetColorU32(hovered || held ? palette::kGrey : palette::kBorder), 2.0f, 0, 1.0f);

    if (i == 0) {
      if (held && ImGui::IsMousePosValid()) {
        // The comparison is with the value last sent from the screen, which a MIDI keyboard's
        // pedal may have left behind; a fresh press therefore sends even an equal value.
        const std::uint8_t value = sustain_at(ImGui::GetIO().MousePos.x, px);
        // Sent as the button goes down, then only when it changes.
        if (went_down || value != sent[0]) set.emplace(0, value);
      }
    } else if (clicked) {
      set.emplace(i, current < 64 ? std::uint8_t{127} : std::uint8_t{0});
    }
  }
  if (set) {
    sent[set->first] = set->second;
    send_pedal(app, set->first, set->second);
  }
  return pointed;
}

}  // namespace orvane::window
