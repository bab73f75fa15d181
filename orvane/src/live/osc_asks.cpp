// The composing program's asks that need the App's own state: a part of its
// song rendered with the band heard now, which channel each of its parts
// plays on, the band's room, and the presets it lists and chooses. Each is
// answered on the main thread, one of a kind per frame, by one datagram from
// a fresh socket; an answer that cannot be sent is lost without a word,
// since the asker only waits for it.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "files/folders.hpp"
#include "live/app.hpp"
#include "live/part_render.hpp"
#include "live/preset_ids.hpp"
#include "mix/selections.hpp"
#include "osc/wire.hpp"
#include "sound/built_ins.hpp"

namespace orvane::live {

namespace {

namespace sel = orvane_core::mix::selections;
using osc::Arg;

void send(const osc::Address& to, const OscAnswer& answer) {
  osc::send_from_fresh_socket(to, osc::encode(answer.address, answer.args));
}

// A built-in read as its own text holds several layers; one that does not
// read counts as one.
bool built_in_layered(const sound::BuiltIn& b) {
  const auto read = sound::preset_layers(b.file, b.name, "default");
  return read && read->layers.size() > 1;
}

}  // namespace

// Pairs the k-th number with the k-th slot that is on, counted from the first slot. Numbers left
// over each turn on a free slot with a copy of the first one; slots left over go off only if an
// earlier ask added them. With slots 0 and 1 on, {1, 2, 3} adds slot 2 on channel 3, and a later
// {1, 2} turns slot 2 off again. Both refusals come before the first change, so a refused ask
// leaves the band as it was.
std::string App::channels_answer(const std::vector<std::int64_t>& numbers) {
  // An empty list is refused here too, so from here on there is at least one number and at least
  // one line of answer text.
  const bool in_range =
      !numbers.empty() && std::ranges::all_of(numbers, [](std::int64_t c) { return c >= 0 && c <= 16; });
  if (!in_range)
    return fmt::format(
        "Nothing changed: the channels asked for ([{}]) are not one to {} channels, each 1 to 16 (0: all).",
        fmt::join(numbers, ", "), kSlots);
  if (numbers.size() > kSlots)
    return fmt::format("Nothing changed: Cantiva has {} slots, and {} channels were asked for.", kSlots,
                       numbers.size());

  std::vector<std::size_t> on_list;
  for (std::size_t i = 0; i < kSlots; ++i)
    if (on[i]) on_list.push_back(i);
  // One slot is always on; were none, the edited slot would be the source
  // and the first slot added, rather than a read past an empty list.
  const std::size_t source = on_list.empty() ? edited : on_list.front();
  std::vector<std::string> lines;
  for (std::size_t k = 0; k < numbers.size(); ++k) {
    const auto c = numbers[k];
    const std::string channel = c == 0 ? std::string("all channels") : fmt::format("channel {}", c);
    // One bit per channel, with channel 1 in the lowest bit: channel 10 gives 1 << 9, or 0x0200,
    // and 0 sets all sixteen.
    const std::uint16_t mask = c == 0 ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(1u << (c - 1));
    if (k < on_list.size()) {
      const std::size_t s = on_list[k];
      lines.push_back(fmt::format("layer {} (slot {}, {}) on {}", k + 1, slot_letter(s),
                                  s == edited ? preset_name : slots[s].name, channel));
      routing[s].channels = mask;
      push_mix(s);
      continue;
    }
    // Takes the lowest slot that is off, which may lie between slots that are on.
    std::size_t t = 0;
    while (on[t]) ++t;  // more numbers than slots were refused above
    // The edited slot's sound lives in params, opened and preset_name, and the other slots keep
    // theirs in slots[], so both the reading here and the writing below must pick the right home.
    const Slot copy = source == edited ? Slot{params, opened, preset_name, {}}
                                       : Slot{slots[source].sound, slots[source].opened, slots[source].name, {}};
    if (t == edited) {
      params = copy.sound;
      opened = copy.opened;
      preset_name = copy.name;
      // The undo steps belong to the sound just replaced, so they go with it.
      undo.clear();
    } else {
      slots[t] = copy;
    }
    // The new slot takes over the rest of the source's routing and differs only in its channels.
    // Sound and routing are both in place before toggle_layer turns the slot on.
    routing[t] = routing[source];
    routing[t].channels = mask;
    toggle_layer(t);
    on_list.push_back(t);
    lines.push_back(fmt::format("layer {} (slot {}, added: {}, as slot {}) on {}", k + 1, slot_letter(t), copy.name,
                                slot_letter(source), channel));
    // Remembers the mask given to the added slot, so that a later, shorter list can tell whether
    // its channels are still the ones set here.
    osc_added[t] = OscAdded{true, mask};
    push_mix(t);
  }
  for (std::size_t k = numbers.size(); k < on_list.size(); ++k) {
    const std::size_t s = on_list[k];
    // Leaves alone a slot that was not added by an ask, and one whose channels have changed since
    // it was added.
    if (!osc_added[s].added || routing[s].channels != osc_added[s].channels) continue;
    toggle_layer(s);
    osc_added[s] = OscAdded{};
    lines.push_back(fmt::format("slot {} (added before by Melvarre) turned off", slot_letter(s)));
  }
  layered = false;
  const std::string joined = fmt::format("{}", fmt::join(lines, "; "));
  // Gives the sentence its capital: the first line always starts with "layer", since the first
  // number always yields one, so its first letter is dropped and "L" put before the rest.
  const std::string text = fmt::format("L{}.", joined.substr(1));
  status = fmt::format("Melvarre set the channels: {}", text);
  keep_status = true;
  return text;
}

// Sets one space on the whole band, or answers with the list of spaces when the name is unknown.
// The success answer is the same whether or not anything had to change.
OscAnswer App::space_answer(const std::string& name) {
  const auto& space = sel::space();
  const sel::Choice* choice = space.find(name);
  if (!choice) {
    std::vector<std::string_view> names;
    for (const auto& c : space.choices) names.push_back(c.name);
    return {"/ov/space_error",
            {Arg::of_str(name), Arg::of_str(fmt::format("Cantiva has no space called \"{}\"; its spaces: {}.", name,
                                                        fmt::join(names, ", ")))}};
  }
  // Slots that are off are included, so one turned on later has the same room. The opened copies
  // get it too, so that the room makes no difference between a sound and the preset it came from.
  std::vector<orvane_core::Params*> sounds{&params, &opened};
  for (auto& slot : slots) {
    sounds.push_back(&slot.sound);
    sounds.push_back(&slot.opened);
  }
  // When each sound already has the space, nothing is rebuilt and the status line stays as it is.
  const bool everywhere = std::ranges::all_of(sounds, [&](const auto* p) { return space.current(*p) == choice; });
  if (!everywhere) {
    for (auto* p : sounds) space.apply(*choice, *p);
    // The builds started below cover a rebuild that was still waiting, so it is dropped rather
    // than run a second time.
    rebuild_at.reset();
    for (std::size_t i = 0; i < kSlots; ++i)
      if (on[i]) start_build_slot(i);
    // The index one past the last slot stands for the compare sound, which is built only while
    // comparing.
    if (compare) start_build_slot(kSlots);
    status = fmt::format("Melvarre set the band's room: {}.", choice->name);
    keep_status = true;
  }
  return {"/ov/space_set", {Arg::of_str(std::string(choice->name))}};
}

// Without a name it lists the presets; with one it opens that preset. Channel 0 means the whole
// program, while 1 to 16 means the slots that are on and listen to that channel. A choice passes
// all its refusals before any sound is touched.
OscAnswer App::preset_answer(const osc::PresetAsk& ask, std::FILE* err) {
  const std::uint8_t c = ask.channel;
  std::vector<std::size_t> asked;
  if (c == 0)
    asked.push_back(edited);
  else
    for (std::size_t i = 0; i < kSlots; ++i)
      if (on[i] && (routing[i].channels >> (c - 1) & 1u)) asked.push_back(i);
  const auto name_of = [&](std::size_t i) -> const std::string& { return i == edited ? preset_name : slots[i].name; };
  const auto any_changed = [&] { return std::ranges::any_of(asked, [&](std::size_t i) { return slot_changed(i); }); };

  if (!ask.name) {
    std::string current;
    if (!asked.empty()) {
      const std::size_t first = asked.front();
      // The list entry tells exactly which row was opened, so it is preferred while its name still
      // fits. Otherwise the first row with the same name is taken, and with no such row, or no
      // slot on the channel, the current id stays empty.
      if (first == edited && list_entry && list_entry->second == name_of(first)) {
        current = kept_preset_id(list_entry->first);
      } else {
        const auto order = preset_order();
        const auto row = std::ranges::find_if(order, [&](const auto& r) { return r.second == name_of(first); });
        if (row != order.end()) current = kept_preset_id(row->first);
      }
    }
    const bool changes = c != 0 ? any_changed() : unsaved();
    // The answer is flat: the current id, then 1 or 0 for unsaved changes, then an id, a name and
    // a family for each preset.
    std::vector<Arg> args{Arg::of_str(current), Arg::of_int(changes ? 1 : 0)};
    for (const auto& b : sound::built_ins()) {
      // A channel's list leaves out presets with several layers, since choosing one for a channel
      // is refused below.
      if (c != 0 && built_in_layered(b)) continue;
      args.push_back(Arg::of_str(fmt::format("set:{}", b.name)));
      args.push_back(Arg::of_str(b.name));
      args.push_back(Arg::of_str(b.family));
    }
    if (user_folder)
      for (const auto& path : preset_files(*user_folder)) {
        if (c != 0 && layers_in(path)) continue;
        args.push_back(Arg::of_str(fmt::format("file:{}", files::display_text(path))));
        args.push_back(Arg::of_str(file_stem_text(path)));
        args.push_back(Arg::of_str("Your presets"));
      }
    return {"/ov/presets_list", std::move(args)};
  }

  const std::string& asked_name = *ask.name;
  const auto refuse = [&](std::string message) {
    return OscAnswer{"/ov/preset_error", {Arg::of_str(asked_name), Arg::of_str(std::move(message))}};
  };
  const auto id = list_preset_id(asked_name);
  if (!id) return refuse(fmt::format("Cantiva has no preset {}.", preset_name_of(asked_name)));
  auto preset = preset_by_id(*id);
  if (!preset) {
    const std::string shown = preset_name_of(*id);
    // The reason for the failure goes to the error stream; the asker gets a plain sentence without
    // it.
    fmt::print(err, "preset {}: {}\n", shown, preset.error());
    std::fflush(err);
    return refuse(fmt::format(
        "Can't open the preset \u201c{}\u201d: the file is damaged or was made by another version of Cantiva.", shown));
  }
  if (c != 0) {
    if (preset->layered)
      return refuse(fmt::format("{} has several layers: it is for the whole program, not one layer.", preset->name));
    if (asked.empty()) return refuse(fmt::format("No layer of Cantiva listens on channel {}.", c));
    // Sent as a bare word instead of a sentence, here and for the whole program below. An ask with
    // force set skips this check.
    if (!ask.force && any_changed()) return refuse("unsaved");
    std::vector<char> letters;
    for (const std::size_t i : asked) {
      if (i == edited) {
        params = preset->params;
        // The sound and its opened copy start out equal, so the slot holds no changes yet.
        opened = preset->params;
        preset_name = preset->name;
        list_entry = std::pair{*id, preset->name};
      } else {
        slots[i] = Slot{preset->params, preset->params, preset->name, {}};
      }
      // Each matching slot gets its own copy of the preset and its own build.
      start_build_slot(i);
      letters.push_back(slot_letter(i));
    }
    layered = false;
    status = fmt::format("Melvarre chose {} for channel {} (slot {}).", preset->name, c, fmt::join(letters, ", "));
    keep_status = true;
    return {"/ov/preset_set", {Arg::of_str(asked_name), Arg::of_str(preset->name), Arg::of_int(c)}};
  }
  if (!ask.force && unsaved()) return refuse("unsaved");
  // Opens by id and replaces the whole program; the copy read above served to show that the preset
  // can be read and to give its name.
  open_preset(*id, err);
  status = fmt::format("Melvarre chose the preset {}.", preset->name);
  keep_status = true;
  return {"/ov/preset_set", {Arg::of_str(asked_name), Arg::of_str(preset->name), Arg::of_int(0)}};
}

// Starts a part render on a worker and returns at once. The ask carries its own way to answer,
// used here for the refusals and by the worker for the result.
void App::render_answer(const osc::RenderAsk& ask) {
  if (part_render_busy->load(std::memory_order_acquire)) {
    ask.answer("busy", "Cantiva is rendering another part.");
    return;
  }
  auto heard_now = heard_layers();
  if (heard_now.layers.empty()) {
    ask.answer("error", "Nothing is heard in Cantiva: every layer is muted.");
    return;
  }
  status = fmt::format("Rendering {} for Melvarre.", files::display_text(std::filesystem::path(ask.midi).filename()));
  // Set before the worker starts, so an ask in a later frame already finds it busy. The flag is
  // raised only here, on the main thread, so the separate test and store cannot let two renders
  // in; the worker lowers it when it is done.
  part_render_busy->store(true, std::memory_order_release);
  // The worker gets its own copies of the heard layers, touch and build options, so edits made
  // meanwhile don't reach the render. Without a rate in the ask, the player's rate is used.
  keep_worker(render_part_in_background(
      PartRender{ask, std::move(heard_now), ask.rate.value_or(player.rate()), touch, build_options}, part_render_busy));
}

// Three of the asks are answered here as soon as they are carried out. A render is only started,
// and its result is sent by the worker.
void App::tick_asks() {
  if (!osc_in) return;
  if (auto ask = osc_in->take_render()) render_answer(*ask);
  if (auto ask = osc_in->take_channels())
    send(ask->reply, {"/ov/channels_set", {Arg::of_str(channels_answer(ask->numbers))}});
  if (auto ask = osc_in->take_space()) send(ask->reply, space_answer(ask->name));
  if (auto ask = osc_in->take_preset()) send(ask->reply, preset_answer(*ask));
}

}  // namespace orvane::live
