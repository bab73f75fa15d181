// The band's slot operations: the edited slot and its hand-over, copying and
// vacating, on and off, solo and mute, the layer editor's routing edits, the
// layers heard now, knob changes followed by added slots, and the undo list.
// What each sends to the player is in push.cpp; engines are built by
// builds.cpp.
#include <algorithm>
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "files/small_file.hpp"
#include "live/app.hpp"
#include "sound/built_ins.hpp"
#include "sound/preset_json.hpp"

namespace orvane::live {

namespace {

using orvane_core::Params;

constexpr std::size_t kUndoSteps = 50;

// The letters of the slots that pass the test, joined by " + ".
template <class Test>
std::string letters(Test&& test) {
  std::string text;
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (!test(i)) continue;
    if (!text.empty()) text += " + ";
    text += slot_letter(i);
  }
  return text;
}

}  // namespace

// The mask keeps the letter within A to D, so only slots 0 to 3 have letters of their own.
char slot_letter(std::size_t slot) noexcept { return static_cast<char>('A' + (slot & 3)); }

// Bit 0 is channel 1. Runs of three or more are joined by a dash and shorter ones listed singly:
// 0x0017 gives "1-3,5" and 0x0003 gives "1,2". An empty mask gives an empty text.
std::string channels_label(std::uint16_t mask) {
  std::vector<std::string> items;
  for (int c = 0; c < 16;) {
    if (!(mask & (1u << c))) {
      ++c;
      continue;
    }
    int end = c;
    while (end + 1 < 16 && (mask & (1u << (end + 1)))) ++end;
    if (end - c >= 2) {
      items.push_back(fmt::format("{}-{}", c + 1, end + 1));
    } else {
      for (int k = c; k <= end; ++k) items.push_back(fmt::format("{}", k + 1));
    }
    c = end + 1;
  }
  return fmt::format("{}", fmt::join(items, ","));
}

// Parsing is told not to throw; text that is not JSON comes back as a discarded value, which is no
// object, and so ends as none.
std::optional<std::size_t> layers_in(const std::filesystem::path& path) {
  const auto text = files::read_small_file(path, sound::kPresetFileLimit);
  if (!text) return std::nullopt;
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto layers = json.find("layers");
  if (layers == json.end() || !layers->is_array()) return std::nullopt;
  return layers->size();
}

// The edited slot's sound lives in params, and its entry in slots is stale until swap_edited puts
// it back. Code that wants any slot's sound has to come through here.
const Params& App::sound_of(std::size_t slot) const { return slot == edited ? params : slots[slot].sound; }

// Only slots that are on count as soloing: with A and B on and a solo left on C, which is off,
// both A and B are heard. Nothing of the band is heard while the comparison plays its side.
bool App::heard(std::size_t slot) const {
  if (compare && compare->hearing_theirs) return false;
  if (!on[slot] || muted[slot]) return false;
  bool soloing = false;
  for (std::size_t i = 0; i < kSlots; ++i) soloing = soloing || (on[i] && solo[i]);
  return !soloing || solo[slot];
}

// Moves the editing state alone: sound, opened sound, name and undo list. It leaves on, routing
// and the engines as they are, so callers that change what sounds send that themselves. The old
// slot is stored first, because the lines after it overwrite the fields it is taken from.
void App::swap_edited(std::size_t slot) {
  slots[edited] = Slot{std::move(params), std::move(opened), std::move(preset_name), std::move(undo)};
  Slot& next = slots[slot];
  params = std::move(next.sound);
  opened = std::move(next.opened);
  preset_name = std::move(next.name);
  undo = std::move(next.undo);
  next.undo.clear();
  edited = slot;
  rebuild_at.reset();
}

// Returns true only when the sound was handed over to t. That happens when the old slot was the
// only one on; in all other cases just the editing moves and what sounds stays the same.
bool App::switch_slot(std::size_t t) {
  const std::size_t e = edited;
  if (t == e) return false;
  const bool hand_over = on[e] && std::count(on.begin(), on.end(), true) == 1;
  // Read before the swap, while both sounds stand where they were.
  const bool same = slots[t].sound == params && routing[t] == routing[e];
  // With a build still pending for the old slot, its engine may not match its sound yet, so it is
  // not passed on and t gets a build of its own.
  const bool building_e = std::any_of(builds.begin(), builds.end(), [&](const PendingBuild& b) { return b.slot == e; });
  swap_edited(t);
  if (!hand_over) {
    status = on[t] ? fmt::format("Editing slot {}.", slot_letter(t))
                   : fmt::format("Editing slot {}. It is off: On in its box turns it on.", slot_letter(t));
    return false;
  }
  // The only sounding slot gives way to t, which sounds its own sound.
  on[e] = false;
  on[t] = true;
  if (building_e || !same) {
    start_build_slot(t);
  } else {
    // Equal sound and routing let the running engine change slots without a build. Its engine_gain
    // goes along, since push_gain measures the trim from it.
    move_engine(e, t);
    engine_gain[t] = engine_gain[e];
  }
  push_audible();
  status = fmt::format("Slot {}{}.", slot_letter(t), heard(t) ? "" : " (muted)");
  return true;
}

// The copy starts with an empty undo list and keeps t's own routing. An engine is built only if t
// is on.
void App::copy_to_slot(std::size_t t) {
  if (t == edited) return;
  layered = false;
  slots[t] = Slot{params, opened, preset_name, {}};
  if (on[t]) start_build_slot(t);
  status = fmt::format("Slot {} copied to {}.", slot_letter(edited), slot_letter(t));
}

// Fills the slot with a built-in sound, as both its sound and its opened sound, so it does not
// count as changed. If that preset cannot be found or read, the slot stays as it was. On and off
// are not touched.
void App::vacate(std::size_t slot) {
  const auto* built_in = sound::built_in_named("Smooth Tenor");
  if (!built_in) return;
  auto read = sound::preset_layers(built_in->file, built_in->name, "default");
  if (!read) return;
  Params sound = std::move(read->layers.front().params);
  if (slot == edited) {
    params = sound;
    opened = std::move(sound);
    preset_name = "Smooth Tenor";
    undo.clear();
  } else {
    slots[slot] = Slot{sound, sound, "Smooth Tenor", {}};
  }
}

// Keeps at least one slot on: the last one refuses to go off.
void App::toggle_layer(std::size_t i) {
  layered = false;
  const char x = slot_letter(i);
  if (on[i]) {
    std::vector<std::size_t> others;
    for (std::size_t j = 0; j < kSlots; ++j)
      if (j != i && on[j]) others.push_back(j);
    if (others.empty()) {
      status = fmt::format("Slot {} is the only one sounding, so it stays on. Turn another on first.", x);
      return;
    }
    on[i] = false;
    sync_layers();
    push_audible();
    status = fmt::format("Slot {} is off.", x);
    // With a single slot left sounding, editing moves to it, so that the knobs act on what is
    // heard. slot_letter(edited) is read after the swap and names the new slot.
    if (others.size() == 1 && others.front() != edited) {
      swap_edited(others.front());
      status = fmt::format("Slot {} is off. Editing slot {}, the one that sounds.", x, slot_letter(edited));
    }
    return;
  }
  on[i] = true;
  start_build_slot(i);
  push_audible();
  status = fmt::format("Slot {} is on ({}). Sounding now: {}.", x, i == edited ? preset_name : slots[i].name,
                       letters([&](std::size_t j) { return on[j]; }));
  keep_status = true;
}

// Solo and mute exclude each other: changing either one clears the other on that slot. Both can be
// set on a slot that is off, and the message then says so.
void App::solo_or_mute(std::size_t i, bool solo_flag) {
  const char x = slot_letter(i);
  std::string what;
  if (solo_flag) {
    solo[i] = !solo[i];
    muted[i] = false;
    what = solo[i] ? fmt::format("Slot {} is solo", x) : fmt::format("Slot {} is no longer solo", x);
  } else {
    muted[i] = !muted[i];
    solo[i] = false;
    what = muted[i] ? fmt::format("Slot {} is muted", x) : fmt::format("Slot {} is no longer muted", x);
  }
  push_audible();
  std::string list = letters([&](std::size_t j) { return heard(j); });
  if (list.empty()) list = "nothing";
  status = fmt::format("{}{}. Heard now: {}.", what, on[i] ? "" : " (it is off)", list);
}

// Acts only while the layer editor is open, on the slot it shows. Level, octave, delay and channel
// edits change a copy of the routing, which is stored and sent once at the end.
void App::layer_edit(LayerEdit edit) {
  const auto* editor = dialog ? std::get_if<Layers>(&*dialog) : nullptr;
  if (!editor) return;
  const std::size_t s = editor->slot;
  using Kind = LayerEdit::Kind;
  if (edit.kind == Kind::Close) {
    dialog.reset();
    return;
  }
  if (edit.kind == Kind::Toggle) {
    toggle_layer(s);
    return;
  }
  Routing r = routing[s];
  const char x = slot_letter(s);
  switch (edit.kind) {
    case Kind::Level:
      // Amounts are added in dB and held at the ends: 10 plus 5 gives 12.
      r.level_db = std::clamp(r.level_db + static_cast<float>(edit.amount), -40.0f, 12.0f);
      status = fmt::format("Slot {} is at {:+} dB in the mix.", x, r.level_db);
      break;
    case Kind::Octave: {
      r.octave = static_cast<std::int8_t>(std::clamp(r.octave + edit.amount, -3, 3));
      const int n = std::abs(r.octave);
      status =
          n == 0 ? fmt::format("Slot {} plays at pitch.", x)
                 : fmt::format("Slot {} plays {} octave{} {}.", x, n, n == 1 ? "" : "s", r.octave > 0 ? "up" : "down");
      break;
    }
    case Kind::Delay:
      r.delay_ms = std::clamp(r.delay_ms + 5.0f * static_cast<float>(edit.amount), 0.0f, 250.0f);
      status = r.delay_ms == 0.0f ? fmt::format("Slot {} plays without delay.", x)
                                  : fmt::format("Slot {} plays everything {} ms later.", x, r.delay_ms);
      break;
    case Kind::AllChannels:
    case Kind::Channel: {
      if (edit.kind == Kind::AllChannels) {
        r.channels = 0xFFFF;
      } else {
        const auto bit = static_cast<std::uint16_t>(1u << (edit.amount & 15));
        // The first channel picked from "all" becomes the only one, and dropping the only one
        // returns to all, so these steps never empty the mask. From 0xFFFF, amount 2 gives 0x0004,
        // amount 4 then 0x0014, amount 2 again 0x0010, and amount 4 again 0xFFFF.
        if (r.channels == 0xFFFF)
          r.channels = bit;
        else if (r.channels == bit)
          r.channels = 0xFFFF;
        else
          r.channels = static_cast<std::uint16_t>(r.channels ^ bit);
      }
      if (r.channels == 0xFFFF) {
        status = fmt::format("Slot {} listens to all channels.", x);
      } else {
        const bool one = std::has_single_bit(r.channels);
        status = fmt::format("Slot {} listens to channel{} {}.", x, one ? "" : "s", channels_label(r.channels));
      }
      break;
    }
    case Kind::Close:
    case Kind::Toggle:
      break;
  }
  // Stored before push_mix, which reads the routing from this field.
  routing[s] = r;
  layered = false;
  push_mix(s);
}

// Describes the band for a render outside the player, with the same room mask as push_room: it
// counts slots that are on, heard or not, and is 0 below two.
HeardLayers App::heard_layers() const {
  const auto layer_of = [&](std::size_t i) {
    sound::LayerPreset layer;
    layer.params = sound_of(i);
    layer.slot = static_cast<unsigned>(i);
    layer.level = routing[i].level_db;
    layer.delay = routing[i].delay_ms;
    layer.channels = routing[i].channels;
    layer.octave = routing[i].octave;
    layer.room = false;  // the room slot is reported on its own
    return layer;
  };
  HeardLayers heard_now;
  for (std::size_t i = 0; i < kSlots; ++i)
    if (heard(i)) heard_now.layers.push_back(layer_of(i));
  std::uint8_t mask = 0;
  for (std::size_t i = 0; i < kSlots; ++i)
    if (on[i]) mask = static_cast<std::uint8_t>(mask | (1u << i));
  if (std::popcount(mask) < 2) mask = 0;
  const bool has_room = std::any_of(heard_now.layers.begin(), heard_now.layers.end(),
                                    [&](const sound::LayerPreset& l) { return l.slot == room_slot; });
  // A muted room slot still has to supply its room, so it is added last and flagged. With A and B
  // on, B muted and the room in B, the layers are A and B, the mask is 3 and room_only is true.
  if (mask != 0 && !heard_now.layers.empty() && !has_room) {
    heard_now.layers.push_back(layer_of(room_slot));
    heard_now.room_only = true;
  }
  heard_now.room_slot = room_slot;
  heard_now.band_mask = mask;
  return heard_now;
}

// Carries a knob change on the edited slot over to the slots marked as added that are on. Nothing
// follows when the edited slot is itself an added one, or when the knob has no index.
void App::copies_follow(std::string_view knob, double old_value, double new_value) {
  if (osc_added[edited].added) return;
  const auto row = Params::index(knob);
  if (!row) return;
  const auto& range = orvane_core::params::registry()[*row];
  for (std::size_t j = 0; j < kSlots; ++j) {
    if (j == edited || !on[j] || !osc_added[j].added) continue;
    Params& sound = slots[j].sound;
    const bool gain = knob == "gain";
    // Gain moves by the same difference, so a copy keeps its distance: from -6 to -4 on the edited
    // slot takes a copy at -9 to -7. Other knobs take the new value itself. Gain needs only a new
    // trim, while the rest mark the copy for a rebuild.
    const double value = gain ? sound.get("gain") + (new_value - old_value) : new_value;
    if (!sound.set(knob, std::clamp(value, range.min, range.max))) continue;
    if (gain)
      push_gain(j);
    else
      rebuild_with[j] = true;
  }
}

// Differences up to 1e-9 do not count as a change.
bool App::slot_changed(std::size_t slot) const {
  const Params& sound = sound_of(slot);
  const Params& start = slot == edited ? opened : slots[slot].opened;
  for (std::size_t k = 0; k < sound.values.size(); ++k)
    if (std::fabs(sound.values[k] - start.values[k]) > 1e-9) return true;
  return false;
}

// Stores params as they stand, so it has to run before the change it is meant to undo. Past
// kUndoSteps the oldest entries go first. The list belongs to the edited slot and travels with it
// in swap_edited.
void App::push_undo() {
  layout_before.reset();
  undo.push_back(params);
  if (undo.size() > kUndoSteps)
    undo.erase(undo.begin(), undo.begin() + static_cast<std::ptrdiff_t>(undo.size() - kUndoSteps));
}

}  // namespace orvane::live
