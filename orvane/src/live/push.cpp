// What reaches the running player without a new engine. Each push is one
// closure for the render thread's mix, carrying copies of what it needs and
// run between two blocks in sending order; every push sends the whole state
// it sets, never a difference, so the next one mends a lost one. A stopped
// player drops them.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "live/app.hpp"
#include "mix/layers.hpp"
#include "mix/selections.hpp"
#include "rooms/reverb.hpp"

namespace orvane::live {

namespace {

using orvane_core::mix::LayerMix;

orvane_core::mix::Routing mix_routing(const Routing& r) {
  return orvane_core::mix::Routing{r.level_db, r.delay_ms, r.channels, r.octave};
}

}  // namespace

// Only retires engines, those of the slots that are off; a slot turned on gets its engine from
// start_build_slot. Slot 4 belongs to the comparison and goes once none is open. The room follows,
// since it depends on which slots are on.
void App::sync_layers() {
  player.layers([on = on, comparing = compare.has_value()](LayerMix& mix) {
    for (std::size_t i = 0; i < kSlots; ++i)
      if (!on[i]) mix.retire(i, true);
    if (!comparing) mix.retire(4, true);
  });
  push_room();
}

void App::push_audible() {
  std::array<bool, kBuildSlots> silenced{};
  const bool theirs = compare && compare->hearing_theirs;
  // While the comparison plays its own side, heard() is false for every band slot and slot 4 is
  // the one left open; otherwise slot 4 is silenced, so the two sides never sound together.
  for (std::size_t i = 0; i < kSlots; ++i) silenced[i] = !heard(i);
  silenced[4] = !theirs;
  player.layers([silenced](LayerMix& mix) {
    for (std::size_t i = 0; i < kBuildSlots; ++i) mix.silence(i, silenced[i]);
  });
  push_room();
}

void App::push_mix(std::size_t slot) {
  player.layers([slot, routed = mix_routing(routing[slot])](LayerMix& mix) { mix.mix(slot, routed); });
}

// Brings a gain change to an engine without a rebuild: the trim is the distance in dB from
// engine_gain to the knob, as a factor. A knob at -6 over an engine_gain of 0 gives 10^(-0.3),
// about 0.5; equal values give 1.
void App::push_gain(std::size_t slot) {
  const orvane_core::Params& sound = slot == 4 ? (compare ? compare->theirs : params) : sound_of(slot);
  const float trim = static_cast<float>(std::pow(10.0, (sound.get("gain") - engine_gain[slot]) / 20.0));
  player.layers([slot, trim](LayerMix& mix) { mix.set_trim_target(slot, trim); });
}

void App::push_room() {
  const auto count = static_cast<std::size_t>(std::count(on.begin(), on.end(), true));
  if (count >= 2) {
    const bool had_band = std::count(band_pushed.begin(), band_pushed.end(), true) >= 2;
    // The room stays where it is while a band of two or more goes on and its slot is still on.
    // When the band has just formed, or the room's slot went off, it moves to the edited slot if
    // that is on, else to the first one that is.
    if (!(had_band && on[room_slot])) {
      if (on[edited])
        room_slot = edited;
      else
        room_slot = static_cast<std::size_t>(std::find(on.begin(), on.end(), true) - on.begin());
    }
  }
  // Set only after the test above, which needs the slots of the previous push.
  band_pushed = on;
  std::uint8_t mask = 0;
  for (std::size_t i = 0; i < kSlots; ++i)
    if (on[i]) mask = static_cast<std::uint8_t>(mask | (1u << i));
  // Bit i stands for slot i, so A and C give 5; fewer than two slots share no room and send 0.
  if (count < 2) mask = 0;
  player.layers([mask, room = room_slot](LayerMix& mix) { mix.set_band_room(mask, room); });
}

void App::use_room(std::size_t slot) {
  const auto count = std::count(on.begin(), on.end(), true);
  if (!on[slot] || count < 2) {
    status = fmt::format("Slot {}'s room is used once it is on with another slot.", slot_letter(slot));
    return;
  }
  room_slot = slot;
  push_room();
  status = fmt::format("The layers play in slot {}'s room.", slot_letter(slot));
}

void App::move_engine(std::size_t from, std::size_t to) {
  player.layers([from, to, routed = mix_routing(routing[to])](LayerMix& mix) { mix.move_layer(from, to, routed); });
}

// An amount of 0 is "Off" whatever the other five knobs say. Otherwise all six must match a type
// to within 1e-9, and none means the knobs fit no type.
std::optional<std::string> App::reverb_type() const {
  if (params.get("reverb_amount") == 0.0) return "Off";
  static constexpr std::array<const char*, 6> kNames = {"reverb_amount",   "reverb_decay",      "reverb_size",
                                                        "reverb_predelay", "reverb_brightness", "reverb_character"};
  std::array<double, 6> mine{};
  for (std::size_t k = 0; k < kNames.size(); ++k) mine[k] = params.get(kNames[k]);
  for (const auto& type : orvane_core::rooms::reverb::reverb_types()) {
    bool same = true;
    for (std::size_t k = 0; k < kNames.size(); ++k) same = same && std::fabs(type.values[k] - mine[k]) <= 1e-9;
    if (same) return type.name;
  }
  return std::nullopt;
}

// Keeps one result, keyed by the whole of params, so the lists are searched again only after a
// knob has moved.
std::array<std::string, 3> App::selections() {
  if (selections_cache && selections_cache->first == params) return selections_cache->second;
  namespace sel = orvane_core::mix::selections;
  std::array<std::string, 3> names;
  const std::array<const sel::Selector*, 3> lists = {&sel::piano(), &sel::style(), &sel::space()};
  for (std::size_t k = 0; k < lists.size(); ++k) {
    const auto* choice = lists[k]->current(params);
    names[k] = choice ? std::string(choice->name) : std::string("custom");
  }
  selections_cache = std::pair{params, names};
  return names;
}

}  // namespace orvane::live
