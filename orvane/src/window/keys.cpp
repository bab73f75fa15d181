// The shortcut handler: the open dialog's own few keys first, else the
// program's shortcuts, most of them an Action carried out by the App. It
// keeps nothing of its own; every key changes the App at once.
#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "frame/params.hpp"
#include "live/label.hpp"
#include "window/gui.hpp"

namespace orvane::window {

namespace {

using live::Action;
using K = KeyPress;
namespace utf8 = orvane_core::utf8;

// The row index must be in range; move_cursor tests for an empty list before it comes here.
bool heading(const live::Chooser& c, std::size_t i) {
  return std::string_view(c.rows[i].first).starts_with(live::kHeadingKey);
}

// The cursor moved to `to` and on over headings in the direction it moved;
// where only headings lie that way, it stays.
void move_cursor(live::Chooser& c, std::size_t to, bool down) {
  if (c.rows.empty()) return;
  // The selection is written only on reaching a row that is no heading. With rows heading, a,
  // heading, b and the cursor on a, Down asks for row 2, finds a heading and goes on to row 3.
  std::size_t at = to;
  for (;;) {
    if (!heading(c, at)) {
      c.selected = at;
      return;
    }
    // The end is tested before the step, so the unsigned index neither passes the last row nor
    // wraps below 0.
    if (down ? at + 1 >= c.rows.size() : at == 0) return;
    at = down ? at + 1 : at - 1;
  }
}

// The chooser lies inside app.dialog, which a call on the app may close or replace, so each branch
// that makes such a call returns without touching `c` again.
void chooser_key(live::App& app, live::Chooser& c, KeyPress press) {
  const std::size_t n = c.rows.size();
  // An empty list gives 0 rather than a wrapped huge number; move_cursor then leaves the selection
  // alone.
  const std::size_t last = n == 0 ? 0 : n - 1;
  const bool help = c.purpose == live::Purpose::Help;
  switch (press.kind) {
    case K::Enter:
      app.confirm_dialog();
      return;
    case K::Up:
      // The upper limit matters when the selection is past the end of a list: at 12 with 5 rows,
      // Up lands on row 4.
      move_cursor(c, c.selected == 0 ? 0 : std::min(c.selected - 1, last), false);
      return;
    case K::Down:
      move_cursor(c, std::min(c.selected + 1, last), true);
      return;
    case K::PageUp:
      // The test against 10 comes before the subtraction, which would wrap on an unsigned value:
      // from row 3 the target is 0, from row 25 it is 15.
      move_cursor(c, c.selected < 10 ? 0 : std::min(c.selected - 10, last), false);
      return;
    case K::PageDown:
      move_cursor(c, std::min(c.selected + 10, last), true);
      return;
    case K::Home:
      // With no match the selection stays where it was.
      if (const auto first = live::key::first_match(c.rows)) c.selected = *first;
      return;
    case K::End:
      if (const auto end = live::key::last_match(c.rows)) c.selected = *end;
      return;
    case K::Escape:
      app.run_action(Action::Cancel);
      return;
    case K::Char:
      if (press.value == U' ') {
        app.confirm_dialog();
      } else if (help) {
        // In the Help chooser letters do not search the rows; `a` opens the About box and the
        // others do nothing.
        if (press.value == U'a') app.run_action(Action::About);
      } else if (utf8::is_alnum(press.value)) {
        app.preset_by_letter(press.value);
      }
      return;
    default:
      return;
  }
}

// The cursor counts characters while the name is stored as UTF-8 bytes, so each edit turns
// positions into byte offsets with byte_at. Backspace after a two-byte é thus removes both bytes
// and never leaves half a character.
void save_key(live::App& app, live::SavePreset& box, KeyPress press, std::uint8_t mods) {
  const std::size_t length = live::characters(box.name);
  // Brought back into the name first, as the branches below index by it and take it to be at most
  // `length`.
  box.cursor = std::min(box.cursor, length);
  // While the overwrite question is open, only Enter and Escape act and the name cannot change.
  // Escape goes through the Cancel action here, whereas during typing it drops the dialog
  // directly.
  if (box.overwrite) {
    if (press.kind == K::Enter) app.confirm_dialog();
    if (press.kind == K::Escape) app.run_action(Action::Cancel);
    return;
  }
  switch (press.kind) {
    case K::Backspace:
      if (box.cursor > 0) {
        const std::size_t from = live::byte_at(box.name, box.cursor - 1);
        box.name.erase(from, live::byte_at(box.name, box.cursor) - from);
        --box.cursor;
      }
      return;
    case K::Delete:
      if (box.cursor < length) {
        const std::size_t from = live::byte_at(box.name, box.cursor);
        box.name.erase(from, live::byte_at(box.name, box.cursor + 1) - from);
      }
      return;
    case K::Left:
      if (box.cursor > 0) --box.cursor;
      return;
    case K::Right:
      box.cursor = std::min(box.cursor + 1, length);
      return;
    case K::Home:
      box.cursor = 0;
      return;
    case K::End:
      box.cursor = length;
      return;
    case K::Char: {
      const char32_t c = press.value;
      // Ctrl+Q and Ctrl+R come as their letters; they are no typing.
      if (c < 32 || (c >= 127 && c <= 159) || (mods & kCtrl) != 0) return;
      // Typing inserts at the cursor and steps past the new character: x typed into "ab" at cursor
      // 1 gives "axb" with the cursor at 2.
      std::string bytes;
      utf8::append(bytes, c);
      box.name.insert(live::byte_at(box.name, box.cursor), bytes);
      ++box.cursor;
      return;
    }
    case K::Enter:
      app.confirm_dialog();
      return;
    case K::Escape:
      app.dialog.reset();
      return;
    default:
      return;
  }
}

// Works on a copy of the editor's place, because the calls on the app may change or close the
// dialog, and writes the place back at the end. Row 0 switches the layer, rows 1 to 3 are level,
// octave and delay, row 4 is all channels, and rows 5 and 6 hold sixteen channels, eight to a row.
void layer_key(live::App& app, live::Layers editor, KeyPress press) {
  using Edit = live::LayerEdit;
  using EK = Edit::Kind;
  std::size_t s = editor.slot;
  // Limits the stored place to the 7 rows and 8 columns, so the channel number below stays within
  // 0 to 15.
  std::uint32_t row = std::min<std::uint32_t>(editor.edit_a, 6), column = std::min<std::uint32_t>(editor.edit_b, 7);
  const bool space = press.kind == K::Char && press.value == U' ';
  const auto close = [&] { app.dialog.reset(); };
  if (press.kind == K::Up) {
    row = row == 0 ? 0 : row - 1;
  } else if (press.kind == K::Down) {
    row = std::min<std::uint32_t>(row + 1, 6);
  } else if (press.kind == K::Left || press.kind == K::Right) {
    // Left and Right change the value on rows 1 to 3 and move the column on the channel rows. On
    // rows 0 and 4 there is only something to switch, so both keys do the same.
    const int by = press.kind == K::Left ? -1 : 1;
    if (row == 0)
      app.toggle_layer(s);
    else if (row <= 3)
      app.layer_edit({row == 1 ? EK::Level : row == 2 ? EK::Octave : EK::Delay, by});
    else if (row == 4)
      app.layer_edit({EK::AllChannels, 0});
    else
      column = static_cast<std::uint32_t>(std::clamp(static_cast<int>(column) + by, 0, 7));
  } else if (press.kind == K::Enter || space) {
    // Channels count from 0 across both rows: row 6, column 3 is (6 - 5) * 8 + 3 = 11. On the
    // level, octave and delay rows Enter closes the editor, while Space does nothing.
    if (row == 0)
      app.toggle_layer(s);
    else if (row >= 5)
      app.layer_edit({EK::Channel, static_cast<int>((row - 5) * 8 + column)});
    else if (row == 4)
      app.layer_edit({EK::AllChannels, 0});
    else if (press.kind == K::Enter)
      app.layer_edit({EK::Close, 0});
  } else if (press.kind == K::Char && press.value >= U'1' && press.value <= U'4') {
    // Only the slot changes, `3` giving slot 2; row and column are kept, so the same setting can
    // be compared from layer to layer.
    s = press.value - U'1';
  } else if (press.kind == K::Char && press.value == U'l') {
    app.toggle_layer(s);
  } else if ((press.kind == K::Char && (press.value == U'k' || press.value == U'q')) || press.kind == K::Escape) {
    close();
  }
  // The key may have closed the dialog or put another in its place, so the new place is stored
  // only if a layer editor is still open.
  if (app.dialog)
    if (auto* still = std::get_if<live::Layers>(&*app.dialog)) *still = live::Layers{s, row, column};
}

void curve_key(live::App& app, const live::Curve& editor, KeyPress press, std::uint8_t mods) {
  // Copied, since `editor` refers into app.dialog and the name is still needed while the app is
  // being changed.
  const std::string knob = editor.knob;
  const std::size_t bar = std::min<std::size_t>(editor.bar, 7);
  switch (press.kind) {
    case K::Left:
    case K::Right:
      // The editor is passed as const, so the new bar is written through app.dialog; it stops at 0
      // and 7 and does not go round.
      if (auto* c = std::get_if<live::Curve>(&*app.dialog))
        c->bar = press.kind == K::Left ? (bar == 0 ? 0 : bar - 1) : std::min<std::size_t>(bar + 1, 7);
      return;
    case K::Up:
    case K::Down: {
      const auto spec = std::find_if(orvane_core::params::registry().begin(), orvane_core::params::registry().end(),
                                     [&](const auto& s) { return s.name == knob; });
      // The fine step is the power of ten at or below a hundredth of the slider's range, but at
      // least 0.01; without Shift or fine mode it is five times that. A range 30 wide gives 0.3,
      // so 0.1 fine and 0.5 otherwise.
      double step = std::max(std::pow(10.0, std::floor(std::log10((spec->max - spec->min) / 100.0))), 0.01);
      if ((mods & kShift) == 0 && !app.fine_mode) step *= 5.0;
      // A slider with no curve yet starts from default-made bars, and the step is added to those.
      const auto bars = app.params.curve(knob).value_or(orvane_core::params::Bars{});
      app.set_curve_bar(knob, bar, bars[bar] + (press.kind == K::Up ? step : -step));
      return;
    }
    case K::Backspace:
    case K::Delete:
      app.run_action(Action::FlatCurve);
      return;
    case K::Char:
      if (press.value == U'f') app.run_action(Action::FlatCurve);
      return;
    // Each change of a bar has already gone to the app, so Enter only has to close; Escape leaves
    // through cancel_curve instead.
    case K::Enter:
      app.dialog.reset();
      return;
    case K::Escape:
      app.cancel_curve();
      return;
    default:
      return;
  }
}

// The loaded file plays: loaded, neither stopped nor at its end.
bool file_plays(const live::App& app) {
  return app.file && !app.file->transport.stopped() && !app.file->transport.finished();
}

// In the host output mode this does nothing, as the app then has no window of its own to close.
void quit_key(live::App& app) {
  if (app.output_kind != live::kHost) app.quit_now = true;
}

// Opens the curve editor for the selected slider; with none selected, or one that takes no curve,
// the status line names the sliders that do.
void curve_shortcut(live::App& app) {
  if (const auto knob = app.selected(); knob && live::key::curve_knob(*knob)) {
    app.open_curve(*knob);
    return;
  }
  std::string labels;
  for (const std::string_view name : orvane_core::params::kCurveNames) {
    if (!labels.empty()) labels += ", ";
    labels += live::label(name);
  }
  app.status = fmt::format("This slider takes no curve along the keyboard. Those that do: {}.", labels);
}

// Reached only with no dialog open. The first switch deals with every key that is not a character
// and returns; the second one deals with characters.
void screen_key(live::App& app, KeyPress press, std::uint8_t mods) {
  const bool shift = (mods & kShift) != 0, ctrl = (mods & kCtrl) != 0, alt = (mods & kAlt) != 0;
  switch (press.kind) {
    case K::Enter:
      app.run_action(Action::PlayFromStart);
      return;
    case K::Left:
    case K::Right:
      // Shift and fine mode both choose the small step by nudge; otherwise the slider moves by
      // 0.05 through adjust.
      if (shift || app.fine_mode)
        app.nudge(press.kind == K::Left ? -1.0 : 1.0);
      else
        app.adjust(press.kind == K::Left ? -0.05 : 0.05);
      return;
    case K::Up:
      if (app.chosen_knob > 0) --app.chosen_knob;
      return;
    case K::Down: {
      // The empty case is taken apart because n - 1 would wrap; otherwise the choice stops at the
      // last visible slider.
      const std::size_t n = app.visible().size();
      app.chosen_knob = n == 0 ? 0 : std::min(app.chosen_knob + 1, n - 1);
      return;
    }
    case K::PageUp:
    case K::PageDown:
      // Without Alt, the page keys do nothing here.
      if (alt) app.run_action(press.kind == K::PageUp ? Action::PresetPrev : Action::PresetNext);
      return;
    case K::Function:
      if (press.value == 1) app.run_action(Action::Help);
      if (press.value == 2) app.run_action(Action::StepSliders);
      // F5 only starts and F6 only stops, though both send the same toggle: the test on file_plays
      // drops the press that would turn it the wrong way.
      if (press.value == 5 && !file_plays(app)) app.run_action(Action::PlayStop);
      if (press.value == 6 && file_plays(app)) app.run_action(Action::PlayStop);
      return;
    case K::Escape:
      if (ctrl) quit_key(app);
      return;
    // Nothing but a character may go on from here: for a function key the value is its number, not
    // a letter.
    case K::Char:
      break;
    default:
      return;
  }
  const char32_t c = press.value;
  // Slots count from 0, so `3` means slot 2. Shift with a plain digit happens on layouts whose
  // digits need Shift.
  if (c >= U'1' && c <= U'4') {
    app.run_action(Action(shift ? Action::CopyToSlot : Action::EditSlot, c - U'1'));
    return;
  }
  switch (c) {
    case U' ':
      app.run_action(Action::PlayStop);
      return;
    // These symbols are what Shift with 1 to 4 types on various layouts: ! @ # $ on a US keyboard,
    // with the double quote and £ for 2 and 3 on a UK one, and the double quote and § on a German
    // one.
    case U'!':
      app.run_action(Action(Action::CopyToSlot, 0));
      return;
    case U'@':
      app.run_action(Action(Action::CopyToSlot, 1));
      return;
    case U'"':
      if (shift) app.run_action(Action(Action::CopyToSlot, 1));
      return;
    case U'#':
    case U'\u00a3':
      app.run_action(Action(Action::CopyToSlot, 2));
      return;
    case U'\u00a7':
      // Some layouts have § on a key of its own without Shift; there it copies nothing.
      if (shift) app.run_action(Action(Action::CopyToSlot, 2));
      return;
    case U'$':
      app.run_action(Action(Action::CopyToSlot, 3));
      return;
    case U'%':
      app.run_action(Action::ChooseMidiOut);
      return;
    case U'+':
    case U'=':
      app.run_action(Action::VolumeUp);
      return;
    case U'-':
      app.run_action(Action::VolumeDown);
      return;
    case U',':
      app.run_action(Action::seek(-5));
      return;
    case U'.':
      app.run_action(Action::seek(5));
      return;
    case U'5':
      app.run_action(Action::MidiOut);
      return;
    case U'?':
    case U'h':
      app.run_action(Action::Help);
      return;
    // Case matters from here on: O, P, R and W are other commands than o, p, r and w, so
    // characters must not be folded to lower case.
    case U'O':
      app.run_action(Action::Output);
      return;
    case U'P':
      app.run_action(Action::DeletePreset);
      return;
    case U'R':
      app.run_action(Action::ResetSound);
      return;
    case U'W':
      app.run_action(Action::MakeVideo);
      return;
    case U'[':
      app.run_action(Action::DelayDown);
      return;
    case U']':
      app.run_action(Action::DelayUp);
      return;
    case U'a':
      app.run_action(Action(Action::List, 2));
      return;
    case U'b':
      app.run_action(Action::Mute);
      return;
    case U'c':
      if (ctrl)
        quit_key(app);
      else
        app.run_action(Action::ClearStart);
      return;
    case U'd':
      app.run_action(Action::Randomize);
      return;
    case U'f':
      app.run_action(Action::Fine);
      return;
    case U'g':
      app.run_action(Action::NewCharacter);
      return;
    case U'i':
      app.run_action(Action(Action::List, 0));
      return;
    case U'k':
      // Both `k` and `l` act on the slot being edited, not on a fixed one.
      app.run_action(Action(Action::SlotSettings, app.edited));
      return;
    case U'l':
      app.run_action(Action(Action::ToggleLayer, app.edited));
      return;
    case U'm':
      app.run_action(Action::MidiIn);
      return;
    case U'n':
      app.run_action(Action::Files);
      return;
    case U'o':
      app.run_action(Action::OpenMidi);
      return;
    case U'p':
      app.run_action(Action::Presets);
      return;
    case U'q':
      // The letter alone is ignored, so a stray q cannot end the program.
      if (ctrl) app.run_action(Action::Quit);
      return;
    case U'r':
      // Three resets share the letter: r for the slider, Ctrl+R for all, and the capital R above
      // for the sound.
      app.run_action(ctrl ? Action::ResetAll : Action::ResetSlider);
      return;
    case U's':
      app.run_action(Action::SavePreset);
      return;
    case U't':
      app.run_action(Action::NewVariation);
      return;
    case U'u':
      app.run_action(Action::Undo);
      return;
    case U'v':
      app.run_action(Action::Vary);
      return;
    case U'w':
      app.run_action(Action::Render);
      return;
    case U'x':
      app.run_action(Action::AllNotesOff);
      return;
    case U'y':
      app.run_action(Action(Action::List, 1));
      return;
    case U'z':
      app.run_action(Action::Record);
      return;
    case U'~':
      curve_shortcut(app);
      return;
    default:
      return;
  }
}

}  // namespace

// An open dialog takes every key, including those it has no use for, so no shortcut acts behind
// it. The handlers get references into app.dialog and may close it, so `open` must not be read
// again once one of them has run.
void Gui::key(KeyPress press, std::uint8_t mods) {
  if (!app.dialog) {
    screen_key(app, press, mods);
    return;
  }
  live::Dialog& open = *app.dialog;
  const bool enter = press.kind == K::Enter, escape = press.kind == K::Escape;
  if (auto* chooser = std::get_if<live::Chooser>(&open)) {
    chooser_key(app, *chooser, press);
  } else if (auto* box = std::get_if<live::SavePreset>(&open)) {
    save_key(app, *box, press, mods);
  } else if (const auto* layers = std::get_if<live::Layers>(&open)) {
    layer_key(app, *layers, press);
  } else if (const auto* curve = std::get_if<live::Curve>(&open)) {
    curve_key(app, *curve, press, mods);
  } else if (std::holds_alternative<live::About>(open)) {
    if (enter || escape) app.dialog.reset();
  } else if (std::holds_alternative<live::Lyrics>(open)) {
    // Plain Enter does nothing in this dialog; confirming it takes Ctrl+Enter.
    if (enter && (mods & kCtrl) != 0) app.confirm_dialog();
    if (escape) app.dialog.reset();
  } else if (std::holds_alternative<live::Comparison>(open)) {
    // Enter and Escape both leave through end_compare rather than dropping the dialog directly.
    // Tab and Space stay in the comparison, for what is heard and for play and stop.
    if (enter || escape) app.end_compare();
    if (press.kind == K::Tab) app.run_action(Action::CompareHear);
    if (press == KeyPress{K::Char, U' '}) app.run_action(Action::PlayStop);
  } else if (std::holds_alternative<live::Confirm>(open)) {
    if (enter) app.confirm_dialog();
    if (escape) app.dialog.reset();
  } else if (std::holds_alternative<live::Rendered>(open)) {
    // Enter is not acted on here, unlike in the Confirm dialog above.
    if (escape) app.dialog.reset();
  } else if (std::holds_alternative<live::Video>(open)) {
    // Enter makes while choosing; Esc cancels or closes; the rest are the
    // body's (its crop slider).
    if (enter)
      app.confirm_dialog();
    else if (escape)
      app.run_action(Action::Cancel);
    else
      body_keys.push_back(press);
  }
}

}  // namespace orvane::window
