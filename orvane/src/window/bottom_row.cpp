// The Mix & touch band: what shapes how the whole band sounds and how the
// keyboard plays, in five equal columns: the microphones and the reverb
// (those the instrument has), the keyboard's velocity curve, the EQ (two
// columns for the voices, which have no microphones) and touch and pedals.
// Above it, the note that the edited slot's room is not the one heard, and
// in the All view which boxes the pick lists do not set.
#include <imgui.h>

#include <algorithm>
#include <array>

#include "live/panels.hpp"
#include "window/gui.hpp"
#include "window/middle.hpp"

namespace orvane::window {

namespace {

struct Entry {
  std::size_t column, span;
  std::string_view name;
};
constexpr std::array<Entry, 3> kPiano = {{{2, 1, "Keyboard"}, {3, 1, "EQ"}, {4, 1, "Touch & pedals"}}};
constexpr std::array<Entry, 3> kVoices = {{{1, 1, "Keyboard"}, {2, 2, "EQ"}, {4, 1, "Touch & pedals"}}};
constexpr std::string_view kFirst[] = {"Mics", "Reverb & output"};

std::span<const std::string_view> sliders_of(const std::vector<live::Panel>& groups, std::string_view name) {
  const auto it = std::find_if(groups.begin(), groups.end(), [&](const live::Panel& p) { return p.name == name; });
  return it == groups.end() ? std::span<const std::string_view>() : it->knobs;
}

}  // namespace

void Gui::bottom_row(const Rect& r, bool flag) {
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const bool voices = app.params.get("engine") >= 0.5;
  const auto groups = live::groups(voices);
  const float cw = (r.width() - 32.0f) / 5.0f, pitch = cw + 8.0f;
  const auto x_of = [&](std::size_t column) { return r.left + static_cast<float>(column) * pitch; };
  const auto box = [&](std::size_t column, std::size_t span) {
    const float k = static_cast<float>(span);
    return Rect{x_of(column), r.top, x_of(column) + k * cw + (k - 1.0f) * 8.0f, r.bottom};
  };

  const auto first = live::list_panels(kFirst, voices);
  float room_x = x_of(0);
  for (std::size_t column = 0; column < first.size(); ++column) {
    panel(box(column, 1), first[column], kRoomBlue, sliders_of(groups, first[column]));
    if (first[column] == "Reverb & output") room_x = x_of(column);
  }

  const auto on = static_cast<std::size_t>(std::count(app.on.begin(), app.on.end(), true));
  if (on >= 2 && app.room_slot != app.edited)
    text_at(painter, room_x + 2.0f, r.top - 14.0f, Anchor::LeftCentre,
            said_("Not heard: the layers play in slot {}'s room", live::slot_letter(app.room_slot)), words(12.0f),
            kRoomBlue);

  for (const Entry& e : voices ? kVoices : kPiano) {
    if (flag && e.column > 1)
      text_at(painter, x_of(e.column) + 2.0f, r.top - 14.0f, Anchor::LeftCentre, "not set by the lists", words(12.0f),
              palette::kGrey);
    if (e.name == "Keyboard")
      velocity_curve(box(e.column, e.span));
    else
      panel(box(e.column, e.span), e.name, std::nullopt, sliders_of(groups, e.name));
  }
}

}  // namespace orvane::window
