// Confirming the open dialog (its OK button or Enter): the chosen row of a
// chooser carried out by its purpose, the named preset written, the typed
// lyrics given to the sound, a confirmation's question answered yes. The
// dialog is taken out first, so whatever the step opens or says replaces
// it; a chooser's heading row, and the boxes that only close on their own,
// stay open.
#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "base/panic.hpp"
#include "base/utf8.hpp"
#include "files/folders.hpp"
#include "files/whole_file.hpp"
#include "live/app.hpp"
#include "live/label.hpp"
#include "live/panels.hpp"
#include "live/preset_ids.hpp"
#include "live/settings.hpp"
#include "mix/selections.hpp"
#include "platform/browse.hpp"
#include "rooms/reverb.hpp"
#include "voices/text/lyrics.hpp"

namespace orvane::live {

namespace {

namespace fs = std::filesystem;
namespace sel = orvane_core::mix::selections;
namespace loudness = orvane_core::loudness;
namespace utf8 = orvane_core::utf8;

constexpr std::array<std::string_view, 6> kRoomKnobs = {"reverb_amount",   "reverb_decay",      "reverb_size",
                                                        "reverb_predelay", "reverb_brightness", "reverb_character"};

const sel::Selector& pick_list(std::size_t index) {
  if (index == 0) return sel::piano();
  if (index == 1) return sel::style();
  if (index == 2) return sel::space();
  orvane_core::panic("a pick list 0..2");
}

// 1 to 100 characters, one of them a letter or a digit.
bool good_name(std::string_view name) {
  std::size_t n = 0;
  bool letter = false;
  for (std::size_t at = 0; at < name.size(); ++n) letter = utf8::is_alnum(utf8::next(name, at)) || letter;
  return n >= 1 && n <= 100 && letter;
}

// White space (Unicode's) trimmed at both ends.
std::string trimmed(std::string_view text) {
  std::size_t first = text.size();
  std::size_t last = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t here = at;
    if (utf8::is_space(utf8::next(text, at))) continue;
    first = std::min(first, here);
    last = at;
  }
  return first < last ? std::string(text.substr(first, last - first)) : std::string();
}

// The preset of that file name in the folder, whatever the letter case of
// its stem; none when there is none or the folder cannot be read.
std::optional<fs::path> preset_named(const fs::path& folder, std::string_view file_name) {
  const std::string want = utf8::lower(file_name);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::path& path = it->path();
    if (path.extension() != ".json") continue;
    if (utf8::lower(files::display_text(path.stem())) == want) return path;
  }
  return std::nullopt;
}

}  // namespace

void App::confirm_dialog() {
  if (!dialog) return;
  if (const auto* c = std::get_if<Chooser>(&*dialog);
      c && c->selected < c->rows.size() && std::string_view(c->rows[c->selected].first).starts_with(kHeadingKey))
    return;
  // The video box makes its video while it chooses, and otherwise stays
  // as it is.
  if (const auto* shown = std::get_if<Video>(&*dialog)) {
    if (shown->box && std::holds_alternative<video::hand::Choosing>(shown->box->stage)) video_box(0);
    return;
  }
  // These stay open: their own buttons close them.
  if (std::holds_alternative<Layers>(*dialog) || std::holds_alternative<Comparison>(*dialog) ||
      std::holds_alternative<Rendered>(*dialog))
    return;
  Dialog taken = std::move(*dialog);
  dialog.reset();
  if (auto* c = std::get_if<Chooser>(&taken)) {
    confirm_chooser(std::move(*c));
  } else if (auto* box = std::get_if<SavePreset>(&taken)) {
    save_preset(std::move(*box));
  } else if (auto* lyrics = std::get_if<Lyrics>(&taken)) {
    take_lyrics(lyrics->text);
  } else if (auto* confirm = std::get_if<Confirm>(&taken)) {
    if (std::holds_alternative<ConfirmQuit>(confirm->what))
      quit_now = true;
    else if (const auto* open = std::get_if<ConfirmOpenPreset>(&confirm->what))
      open_preset(open->id);
    else if (const auto* gone = std::get_if<ConfirmDeletePreset>(&confirm->what))
      delete_preset_file(gone->file, gone->name);
  }
  // Curve and About close, and nothing more.
}

void App::confirm_chooser(Chooser chooser) {
  if (chooser.selected >= chooser.rows.size()) return;
  const std::string key = std::move(chooser.rows[chooser.selected].first);
  const Instant now = platform.clock->now();
  switch (chooser.purpose) {
    case Purpose::Preset:
      if (unsaved())
        dialog = Confirm{"Open preset", ConfirmOpenPreset{key},
                         "Open this preset? The changes you have made are not saved."};
      else
        open_preset(key);
      return;
    case Purpose::MidiIn:
      if (settings_path) keep_setting(*settings_path, "midi_in", key);
      lost_midi_in.reset();
      if (!key.empty()) {
        connect_midi(key);
        return;
      }
      midi_in_conn.reset();  // closes the port
      {
        const bool loops = keyboard_loops();
        std::lock_guard lock(thru->mutex);
        thru->pass = !loops;
      }
      load_touch("");
      status = "MIDI input closed.";
      return;
    case Purpose::Output:
      set_output(key == "exclusive" ? kExclusive : kShared);
      return;
    case Purpose::MidiFile:
      if (key == "browse") {
        // One file-open window at a time: a second ask waits for it.
        if (!file_choice) {
          std::optional<fs::path> start;
          if (settings_path)
            if (auto kept = setting(*settings_path, "midi_folder")) start = fs::path(*kept);
          std::optional<fs::path> current;
          if (file) current = file->path;
          file_choice = platform::browse::midi_file(start, current);
        }
        status = "Choose a MIDI file in the window that opened.";
        return;
      }
      load_file(key, false);
      return;
    case Purpose::ReverbType: {
      const auto types = orvane_core::rooms::reverb::reverb_types();
      const auto type = std::find_if(types.begin(), types.end(), [&](const auto& t) { return t.name == key; });
      if (type == types.end()) return;
      push_undo();
      for (std::size_t k = 0; k < kRoomKnobs.size(); ++k) (void)params.set(kRoomKnobs[k], type->values[k]);
      rebuild_at = now;
      status = fmt::format("Reverb: {}.", type->name);
      return;
    }
    case Purpose::Velocity: {
      const auto shape = sound::Shape::named(key);
      if (!shape) return;
      sound::Touch next = touch;
      next.shape = *shape;
      const auto light_or_heavy = [](sound::Shape s) { return s == sound::Shape::Light || s == sound::Shape::Heavy; };
      if (light_or_heavy(*shape) && !light_or_heavy(touch.shape)) next.amount = 0.5;
      if (*shape == sound::Shape::Custom) next.points = touch.as_drawn();
      set_touch(next);
      status = fmt::format("Velocity curve: {}.", shape->name());
      return;
    }
    case Purpose::Files:
      if (const auto level = loudness::find_by_label(loudness::file_levels(), key)) {
        file_level = level->option;
        status = fmt::format("Files: {} ({}).", level->label, level->hint);
      } else if (const auto ending = loudness::find_by_label(loudness::file_endings(), key)) {
        ring_out = ending->option == loudness::FileEnding::RingOut;
        status = fmt::format("Files: {} ({}).", ending->label, ending->hint);
      }
      return;
    case Purpose::List: {
      const sel::Selector& selector = pick_list(chooser.list);
      const auto* choice = selector.find(key);
      if (!choice) return;
      push_undo();
      selector.apply(*choice, params);
      rebuild_at = now;
      const auto panels = list_panels(selector.groups, params.get("engine") >= 0.5);
      status =
          fmt::format("{}: {}. It set {}; Undo takes it back.", selector.name, choice->name, fmt::join(panels, ", "));
      return;
    }
    case Purpose::Help:
      return;
    case Purpose::CompareWith:
      start_compare(key);
      return;
    case Purpose::MidiOut:
      midi_out_name = key;
      if (settings_path) keep_setting(*settings_path, "midi_out", key);
      if (midi_out_on) {
        auto opened_port = reopen_midi_out();
        if (!opened_port) {
          set_midi_out(false);
          status = cannot_send(midi_out_name, opened_port.error());
        } else {
          midi_out_lost = false;
          status = fmt::format("MIDI out: sending to {}.", *opened_port);
        }
      } else if (file || osc_in) {
        set_midi_out(true);
      } else {
        status = fmt::format(
            "MIDI out will send to \u201c{}\u201d. Open a MIDI file, then MIDI out sends its notes there.", key);
      }
      return;
  }
}

void App::save_preset(SavePreset box) {
  // 1-3. The name, trimmed, of 1 to 100 characters with a letter or digit.
  const std::string name = trimmed(box.name);
  const auto again = [&](std::string_view why) {
    status = std::string(why);
    box.overwrite.reset();
    dialog = std::move(box);
  };
  if (name.empty()) return again("Type a name for the preset first.");
  if (!good_name(name))
    return again("Give the preset a name of 1\u2013100 characters with a letter or a number in it.");

  // 4-5. A preset of that name already there is replaced only when the
  // user has said so.
  if (!user_folder) {
    status = "The preset could not be saved: Cantiva has no folder to keep presets in.";
    return;
  }
  const fs::path folder = *user_folder / "presets";
  const std::string file_name = preset_file_name(name);
  const auto found = preset_named(folder, file_name);
  if (found && !box.overwrite) {
    box.overwrite = *found;
    dialog = std::move(box);
    return;
  }

  // 6-8. The new file is written whole first (a temporary name moved over
  // the target), so a failed write leaves the old preset as it was; the old
  // file goes only when its name differs in letter case.
  const fs::path target = folder / (file_name + ".json");
  const auto [value, made_of] = preset_json();
  if (auto written = files::write_whole(target, preset_text(value)); !written) {
    status = fmt::format("The preset could not be saved: {}.", written.error());
    return;
  }
  if (found && found->native() != target.native()) {
    std::error_code ec;
    fs::remove(*found, ec);  // a failure leaves both; nothing is lost
  }

  // 9.
  opened = params;
  preset_name = name;
  const std::string id = fmt::format("file:{}", files::display_text(target));
  if (settings_path) keep_setting(*settings_path, "preset", id);
  list_entry = std::pair{id, name};
  status = fmt::format("Preset saved: {}.", name);
  if (made_of.size() >= 2) {
    std::string letters;
    for (std::size_t k = 0; k < made_of.size(); ++k) {
      const std::size_t s = made_of[k];
      if (s != edited) {
        slots[s].opened = slots[s].sound;
        slots[s].name = name;
      }
      if (k + 1 == made_of.size()) break;
      if (!letters.empty()) letters += ", ";
      letters += slot_letter(s);
    }
    status = fmt::format("Preset saved: {} (layers {} and {}).", name, letters, slot_letter(made_of.back()));
  }
}

void App::take_lyrics(std::string_view text) {
  // 1-3. The lyrics as a sound stores them; the test verse counts as none.
  push_undo();
  orvane_core::Params fresh;
  fresh.set_lyrics(text);
  std::optional<std::string> lyrics = std::move(fresh.lyrics);
  if (lyrics && *lyrics == orvane_core::voices::lyrics::default_verse()) lyrics.reset();
  params.lyrics = lyrics;
  // 4. Copies follow their source; a copy's own lyrics stay its source's.
  if (!osc_added[edited].added)
    for (std::size_t j = 0; j < kSlots; ++j) {
      if (j == edited || !on[j] || !osc_added[j].added) continue;
      slots[j].sound.lyrics = lyrics;
      rebuild_with[j] = true;
    }
  // 5-6.
  if (params.get("voice_lyrics") < 0.5) set_knob_to("voice_lyrics", 1.0, false);
  rebuild_at = platform.clock->now();
  status = lyrics ? "Lyrics set and Lyrics on: the voice sings them from the next note. Save the preset to keep them "
                    "with it."
                  : "Lyrics: the test verse, Lyrics on.";
}

}  // namespace orvane::live
