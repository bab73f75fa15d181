// Opening the dialogs the actions ask for: each chooser with its rows, its
// title (a second line explains it) and the row highlighted first, and the
// save-preset and lyrics boxes with what they start from. Whatever dialog
// was open goes first.
#include <algorithm>

#include <fmt/format.h>

#include "base/panic.hpp"
#include "live/app.hpp"
#include "live/details.hpp"
#include "live/label.hpp"
#include "live/panels.hpp"
#include "mix/selections.hpp"
#include "player/midi_in.hpp"
#include "rooms/reverb.hpp"
#include "voices/text/lyrics.hpp"

namespace orvane::live {

namespace {

namespace sel = orvane_core::mix::selections;
using Rows = std::vector<std::pair<std::string, std::string>>;

// The index is the one a Purpose::List chooser keeps in its `list`; anything outside 0 to 2 ends
// in a panic, not in a fallback list.
const sel::Selector& pick_list(std::size_t index) {
  switch (index) {
    case 0:
      return sel::piano();
    case 1:
      return sel::style();
    case 2:
      return sel::space();
    default:
      orvane_core::panic("a pick list 0..2");
  }
}

// The label of a row: its text up to the first tab.
std::string_view row_label(std::string_view text) { return text.substr(0, text.find('\t')); }

// The mark is in the row's key, so a heading's text may read like any other row's.
bool heading(const std::pair<std::string, std::string>& row) {
  return std::string_view(row.first).starts_with(kHeadingKey);
}

// The index of the first row that passes, else none.
template <class Test>
std::optional<std::size_t> first_row(const Rows& rows, Test&& test) {
  const auto at = std::find_if(rows.begin(), rows.end(), test);
  if (at == rows.end()) return std::nullopt;
  return static_cast<std::size_t>(at - rows.begin());
}

// Rows are taken by value and callers move theirs in, so anything worked out from the rows has to
// be ready before the call: the order in which arguments are evaluated is not fixed. `list` stays
// 0 here and the List case sets it afterwards.
Chooser chooser(Purpose purpose, std::string title, Rows rows, std::size_t selected = 0) {
  Chooser c;
  c.purpose = purpose;
  c.title = std::move(title);
  c.rows = std::move(rows);
  c.selected = selected;
  return c;
}

// The names joined with ", ".
std::string joined(const std::vector<std::string_view>& names) { return fmt::format("{}", fmt::join(names, ", ")); }

}  // namespace

void App::open_dialog(Action::Kind action, std::size_t list) {
  // Done before the switch, so a case that returns without setting a dialog leaves none open.
  dialog.reset();
  switch (action) {
    case Action::Presets: {
      Rows rows = preset_items();
      // Headings are skipped because one could carry the same text as the preset's name. Only the
      // label is compared: a row "Warm\tsoft strings" matches the name "Warm".
      const auto named =
          first_row(rows, [&](const auto& r) { return !heading(r) && row_label(r.second) == preset_name; });
      const auto first = key::first_match(rows);
      // The highlight falls back in steps: the row of the preset in use, then the row
      // key::first_match gives, then row 0.
      dialog = chooser(Purpose::Preset, "Preset", std::move(rows), named.value_or(first.value_or(0)));
      return;
    }
    case Action::SavePreset: {
      SavePreset box;
      box.name = preset_name;
      // The cursor counts characters, not bytes, and so starts behind the last character of the
      // name. `overwrite` stays empty: a newly opened box has no file to replace yet.
      box.cursor = characters(preset_name);
      dialog = std::move(box);
      return;
    }
    // What counts is whether lyrics are set, not whether they hold text: a set but empty text
    // opens an empty box, not the default verse.
    case Action::Lyrics:
      dialog = Lyrics{params.lyrics ? *params.lyrics : std::string(orvane_core::voices::lyrics::default_verse())};
      return;
    case Action::MidiIn: {
      // The row for no input has an empty key and stands first, so index 0 doubles as the
      // highlight when nothing is connected or the connected port is no longer among those listed.
      Rows rows{{"", "(no MIDI input)"}};
      for (auto& port : player::midi_ports(*platform.midi)) rows.emplace_back(port, port);
      std::size_t selected = 0;
      if (midi_in_conn)
        selected = first_row(rows, [&](const auto& r) { return r.first == midi_in_conn->name; }).value_or(0);
      dialog = chooser(Purpose::MidiIn, "MIDI input", std::move(rows), selected);
      return;
    }
    case Action::Output:
      // The highlight is given by position, 1 for exclusive and 0 for shared, so the order of
      // these two rows must agree with it.
      dialog = chooser(Purpose::Output, "Sound output",
                       {{"shared",
                         "Shared\tthrough the system's mixer, with every other program's sound; the delay goes down "
                         "to 20 ms"},
                        {"exclusive",
                         "Exclusive\tthe sound card for the player alone: heard sooner, the delay goes down to 15 ms; "
                         "other programs are silent on it meanwhile"}},
                       output_kind == kExclusive ? 1 : 0);
      return;
    case Action::OpenMidi: {
      Rows rows = midi_choices(user_folder);
      // Row 0 is always the browse row. With at least one file found the highlight starts on row
      // 1, the first file; with none it stays on browse.
      const std::size_t selected = rows.size() > 1 ? 1 : 0;
      dialog = chooser(Purpose::MidiFile, "Open MIDI file", std::move(rows), selected);
      return;
    }
    case Action::Help:
      dialog = chooser(Purpose::Help, "Help", help_chooser_rows());
      return;
    case Action::ReverbType: {
      Rows rows;
      for (auto& type : orvane_core::rooms::reverb::reverb_types())
        rows.emplace_back(type.name, fmt::format("{}\t{}", type.name, type.description));
      std::size_t selected = 0;
      if (const auto now = reverb_type())
        selected = first_row(rows, [&](const auto& r) { return r.first == *now; }).value_or(0);
      dialog = chooser(Purpose::ReverbType, "Reverb type", std::move(rows), selected);
      return;
    }
    case Action::VelocityCurve: {
      Rows rows;
      std::size_t selected = 0;
      for (const auto& shape : sound::shape_names()) {
        // Read before the row is added, the size is the index that row will get: with two rows in
        // place, the third shape sets 2.
        if (shape.shape == touch.shape) selected = rows.size();
        rows.emplace_back(std::string(shape.name), fmt::format("{}\t{}", shape.name, shape.hint));
      }
      dialog =
          chooser(Purpose::Velocity, "Velocity curve\nHow hard your MIDI keyboard must be played for each loudness.",
                  std::move(rows), selected);
      return;
    }
    case Action::List: {
      const sel::Selector& selector = pick_list(list);
      const bool voices = params.get("engine") >= 0.5;
      // Lists 0 and 1 are refused while the slot plays the voices; list 2 opens for either engine.
      // A refusal leaves only the status line, as the earlier dialog is already closed.
      if (list < 2 && voices) {
        status = fmt::format("The {} list is the piano's: this slot plays the voices, set on their own panels.",
                             selector.name);
        return;
      }
      Rows rows;
      rows.reserve(selector.choices.size());
      for (const auto& choice : selector.choices)
        rows.emplace_back(std::string(choice.name), fmt::format("{}\t{}", choice.name, choice.hint));
      const auto panels = list_panels(selector.groups, voices);
      std::size_t selected = 0;
      // There may be no current choice; row 0 is then highlighted, which does not mean that it is
      // in force.
      if (const auto* current = selector.current(params))
        selected = first_row(rows, [&](const auto& r) { return r.first == current->name; }).value_or(0);
      Chooser c =
          chooser(Purpose::List,
                  fmt::format("{}\nSets the {} panel{}.", selector.name, joined(panels), panels.size() == 1 ? "" : "s"),
                  std::move(rows), selected);
      // The three lists share one purpose, so this index is what tells them apart once the chooser
      // is open.
      c.list = list;
      dialog = std::move(c);
      return;
    }
    case Action::Files: {
      namespace loudness = orvane_core::loudness;
      // Levels and endings share one run of rows. Each group marks its own current row in the
      // text, but the highlight starts on the current level only.
      Rows rows;
      std::size_t selected = 0;
      for (const auto& level : loudness::file_levels()) {
        const bool current = level.option == file_level;
        if (current) selected = rows.size();
        rows.emplace_back(std::string(level.label),
                          fmt::format("{} Level: {}\t{}", current ? "(\u2022)" : "( )", level.label, level.hint));
      }
      for (const auto& ending : loudness::file_endings()) {
        // Comparing two truths covers both settings: with `ring_out` false, the RingOut row gives
        // true == false and stays unmarked, while another ending gives false == false and is
        // marked. A third ending would be marked together with the second.
        const bool current = (ending.option == loudness::FileEnding::RingOut) == ring_out;
        rows.emplace_back(std::string(ending.label),
                          fmt::format("{} Ending: {}\t{}", current ? "(\u2022)" : "( )", ending.label, ending.hint));
      }
      dialog = chooser(Purpose::Files, "Files\nThe files Render and Record write: their level, and how they end.",
                       std::move(rows), selected);
      return;
    }
    case Action::CompareWith: {
      Rows rows = preset_items();
      // Unlike the Preset chooser, this one does not look for the preset in use.
      const std::size_t selected = key::first_match(rows).value_or(0);
      dialog = chooser(Purpose::CompareWith, "Compare with\nChoose the preset to compare yours with.", std::move(rows),
                       selected);
      return;
    }
    default:
      return;  // not a dialog's action: the open one is closed
  }
}

}  // namespace orvane::live
