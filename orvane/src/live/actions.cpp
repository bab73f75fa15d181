// The screen's commands: each button, menu entry and shortcut arrives here as
// one Action. The small ones are carried out here (resets, seeds, undo,
// mute, volume, fine mode, the flat equalizer and curve, the file's
// transport keys); the dialogs are opened by dialogs.cpp; everything else
// is handed to the operation that owns it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/panic.hpp"
#include "live/app.hpp"
#include "live/label.hpp"
#include "live/sound_knobs.hpp"
#include "platform/desktop.hpp"
#include "sound/vary.hpp"

namespace orvane::live {

namespace {

using namespace std::chrono_literals;

// fresh_seed mixes a key into the clock, so a character and a variation drawn at the same clock
// reading start from different inputs.
constexpr std::uint64_t kCharacterKey = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kVariationKey = 0x9E3779B97F4A0634ull;

// FlatEq tests and zeroes the bands by these names; a band left out would keep its value.
constexpr std::array<std::string_view, 8> kEqBands = {"eq_63", "eq_125", "eq_250", "eq_500",
                                                      "eq_1k", "eq_2k",  "eq_4k",  "eq_8k"};

// The actions a host's plug-in leaves alone: files, ports, output, delay,
// recording, rendering, videos and quitting are the host's.
bool host_leaves(Action::Kind kind) {
  // A kind not listed goes through in a host, so a new action on files or ports has to be added
  // here.
  switch (kind) {
    case Action::MidiIn:
    case Action::OscOn:
    case Action::Output:
    case Action::OpenMidi:
    case Action::PlayStop:
    case Action::DelayDown:
    case Action::DelayUp:
    case Action::Quit:
    case Action::MidiOut:
    case Action::ChooseMidiOut:
    case Action::Render:
    case Action::MakeVideo:
    case Action::ShowVideo:
    case Action::Record:
    case Action::Files:
    case Action::ClearStart:
    case Action::PlayFromStart:
    case Action::SeekFile:
      return true;
    default:
      return false;
  }
}

// run_action sends these kinds to open_dialog and returns before its switch, so a case there for
// one of them would not be reached. About and SlotSettings are absent because their cases set
// dialog themselves.
bool opens_dialog(Action::Kind kind) {
  switch (kind) {
    case Action::Presets:
    case Action::SavePreset:
    case Action::Lyrics:
    case Action::MidiIn:
    case Action::Output:
    case Action::OpenMidi:
    case Action::Help:
    case Action::ReverbType:
    case Action::VelocityCurve:
    case Action::List:
    case Action::Files:
    case Action::CompareWith:
      return true;
    default:
      return false;
  }
}

// The kinds whose index is a slot. run_action drops them when the index is kSlots or more, so
// their cases use it unchecked.
bool for_a_slot(Action::Kind kind) {
  switch (kind) {
    case Action::EditSlot:
    case Action::ToggleLayer:
    case Action::SlotSettings:
    case Action::Solo:
    case Action::MuteSlot:
    case Action::UseRoom:
    case Action::CopyToSlot:
      return true;
    default:
      return false;
  }
}

// A seed as a whole number: 0 for one that is negative or not a number,
// the largest for one beyond the range.
std::uint64_t whole_seed(double seed) {
  // Written as a negation so that NaN, for which each comparison is false, also gives 0.
  if (!(seed > 0.0)) return 0;
  // The bound is 2^64, the first double too large for the type; converting it or more would be
  // undefined.
  if (seed >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(seed);
}

}  // namespace

// Mixes clock and key in the manner of SplitMix64, so close clock readings give unrelated numbers;
// the same two inputs give the same seed. The last line brings it to 100000000..999999999: nine
// digits, not 0, and exact when kept as a double in a knob.
std::uint64_t fresh_seed(std::uint64_t wall_ns, std::uint64_t key) noexcept {
  std::uint64_t z = (wall_ns ^ key) + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return z % 900000000ull + 100000000ull;
}

// Heading rows cannot be chosen, so the search passes over them: with heading, A, heading, B this
// gives 1 and last_match gives 3.
std::optional<std::size_t> key::first_match(const Rows& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (!std::string_view(rows[i].first).starts_with(kHeadingKey)) return i;
  return std::nullopt;
}

std::optional<std::size_t> key::last_match(const Rows& rows) {
  // The test comes before the decrement takes effect in the body, so the unsigned index runs from
  // size - 1 down to 0 and empty rows skip the loop.
  for (std::size_t i = rows.size(); i-- > 0;)
    if (!std::string_view(rows[i].first).starts_with(kHeadingKey)) return i;
  return std::nullopt;
}

// The view returned is the list's own name, not the argument, so it does not depend on how long
// the caller's string lives.
std::optional<std::string_view> key::curve_knob(std::string_view knob) {
  for (std::string_view name : orvane_core::params::kCurveNames)
    if (name == knob) return name;
  return std::nullopt;
}

// Stopped by hand counts as ended, just like played to the end. Without a file the answer is
// false, so callers that act on a playing file also check file.
bool App::file_ended() const { return file && (file->transport.finished() || file->transport.stopped()); }

void App::play_again() {
  // The same file from its start point, with MIDI out as it was.
  const bool was_out = midi_out_on;
  // Needs a file. Path and origin are copied out first, so they hold whatever load_file does to
  // file.
  const std::filesystem::path path = file->path;
  const std::optional<double> origin = file->origin;
  load_file(path, true);
  if (origin) set_origin(true, *origin);
  if (was_out) set_midi_out(true);
}

// The gates run in a fixed order: what the host keeps for itself, slot indexes out of range, then
// the kinds that open a dialog. The first two drop the action without a message. What is left
// reaches the switch.
void App::run_action(Action action) {
  const Action::Kind kind = action.kind;
  if (output_kind == kHost && host_leaves(kind)) return;
  if (for_a_slot(kind) && action.index >= kSlots) return;
  if (opens_dialog(kind)) {
    // Unlike a bad slot, which is ignored, a list beyond 2 is treated as a programming error.
    if (kind == Action::List && action.index > 2) orvane_core::panic("a pick list 0..2");
    open_dialog(kind, action.index);
    return;
  }
  auto& stats = *player.stats();
  // One clock reading serves the whole action. Cases that change params put it into rebuild_at,
  // Randomize with 100 ms added.
  const Instant now = platform.clock->now();
  switch (kind) {
    // Handed over as they come.
    case Action::OscOn:
      osc_now();
      return;
    case Action::TakeRecord:
      take_record();
      return;
    case Action::TakePlay:
      take_play();
      return;
    case Action::Record:
      record();
      return;
    case Action::Render:
      render_file();
      return;
    case Action::MakeVideo:
      return;  // the video job's own operations take it
    case Action::ShowVideo:
      // Only while the status line still announces the saved video.
      if (const auto path = video::hand::Saved::shown(saved_video, status))
        if (auto shown = platform::desktop::show_in_folder(*path); !shown)
          status = fmt::format("{}. The video is {}.", without_full_stops(shown.error()), path->string());
      return;
    case Action::ChooseMidiOut:
      choose_midi_out();
      return;
    case Action::DeletePreset:
      delete_preset();
      return;
    case Action::PresetPrev:
    case Action::PresetNext:
      step_preset(kind == Action::PresetNext);
      return;
    case Action::DynamicsDown:
    case Action::DynamicsUp:
      step_dynamics(kind == Action::DynamicsUp);
      return;
    case Action::SetSliders:
      // Capped before the narrowing, which would otherwise turn 257 into level 1.
      set_sliders(static_cast<std::uint8_t>(std::min<std::size_t>(action.index, 255)));
      return;
    case Action::StepSliders:
      // Goes round the three levels: 1, 2, 3, then 1 again.
      set_sliders(static_cast<std::uint8_t>(sliders % 3 + 1));
      return;
    case Action::ToggleLayer:
      toggle_layer(action.index);
      return;
    case Action::LayerEdit:
      layer_edit(action.edit);
      return;
    case Action::Solo:
    case Action::MuteSlot:
      solo_or_mute(action.index, kind == Action::Solo);
      return;
    case Action::UseRoom:
      use_room(action.index);
      return;
    case Action::CopyToSlot:
      copy_to_slot(action.index);
      return;
    case Action::Confirm:
      confirm_dialog();
      return;
    case Action::DelayDown:
    case Action::DelayUp:
      // set_delay is given the new total, not the step.
      set_delay(delay + (kind == Action::DelayUp ? 0.005 : -0.005));
      return;
    case Action::CompareHear:
      // Switches between the two sides. With no comparison open the argument is false.
      compare_hear(compare && !compare->hearing_theirs);
      return;

    case Action::AllNotesOff:
      player.panic();
      status = "All notes off.";
      return;
    case Action::TakeLoop: {
      const bool looping = !take_loop->load();
      take_loop->store(looping);
      status = looping ? "Loop on: Play plays the keyboard's take round and round."
                       : "Loop off: Play plays the keyboard's take once.";
      return;
    }
    case Action::Quit:
      // With unsaved work the question comes first, and quit_now stays as it was.
      if (unsaved())
        ask_quit();
      else
        quit_now = true;
      return;
    case Action::Mute:
      // mute holds the user's own choice, apart from the silence MIDI out brings: unmuting while
      // MIDI out is on clears mute, but stats.muted stays true.
      mute = !mute;
      // While MIDI out plays, the player stays silent.
      stats.muted.store(mute || midi_out_on, std::memory_order_relaxed);
      status = mute ? "Muted. Cantiva is still playing; Mute again unmutes it." : "Unmuted.";
      return;
    case Action::Fine:
      fine_mode = !fine_mode;
      status = fine_mode ? "Fine mode: the wheel and the arrows move one fine step. Fine turns it off."
                         : "Fine mode is off.";
      return;
    case Action::VolumeDown:
    case Action::VolumeUp:
      // Steps of 1 dB that stop at the ends: up from 18 stays at 18.
      volume_db = std::clamp(volume_db + (kind == Action::VolumeUp ? 1.0f : -1.0f), -18.0f, 18.0f);
      // Relaxed is enough for a single value that no other data is published along with.
      stats.volume_db.store(volume_db, std::memory_order_relaxed);
      // The text shows whole decibels with their sign: 3.5 reads +4, and 0 reads +0.
      status = fmt::format("Volume {:+d} dB.", static_cast<int>(std::lround(volume_db)));
      return;

    case Action::ResetSlider:
      if (const auto knob = selected()) set_knob_to(*knob, opened.get(*knob), false);
      return;
    case Action::ResetSound:
      // The snapshot has to be taken before the first change, or Undo would bring back the new
      // values. The other cases that call push_undo keep the same order.
      push_undo();
      // The list is chosen by the engine once, before the loop sets anything, so a change to a
      // knob inside the loop cannot alter which knobs are visited.
      for (std::string_view knob : sound_knobs(params.get("engine") >= 0.5)) (void)params.set(knob, opened.get(knob));
      rebuild_at = now;
      status = fmt::format("The sound sliders are back to the preset {}. Undo takes them back.", preset_name);
      return;
    case Action::ResetAll:
      push_undo();
      // Takes over the whole set, including knobs that ResetSound leaves alone because sound_knobs
      // does not list them.
      params = opened;
      rebuild_at = now;
      status = fmt::format("All sliders are back to the preset {}. Undo takes them back.", preset_name);
      return;
    case Action::Randomize: {
      push_undo();
      const std::uint64_t ns = platform.clock->wall_ns();
      // Starts from the preset as opened, not from the present sliders, so pressing again does not
      // drift further away. The copy is varied as a whole, but only the knobs in sound_knobs are
      // taken from it.
      orvane_core::Params varied = opened;
      sound::vary::apply(varied, ns == 0 ? 1 : ns, 100);
      for (std::string_view knob : sound_knobs(params.get("engine") >= 0.5)) (void)params.set(knob, varied.get(knob));
      // Another press within the 100 ms sets the time anew and so moves the rebuild on.
      rebuild_at = now + 100ms;
      status = fmt::format("Randomized around the preset {}: anything goes. Undo takes it back.", preset_name);
      return;
    }
    case Action::Vary: {
      push_undo();
      // A copy of the sliders as they stand, unlike Randomize, which goes back to the preset. roll
      // can change params while base keeps the starting values.
      const auto base = params.values;
      roll(base);
      status = "The sound is varied slightly. Undo takes it back.";
      return;
    }
    case Action::NewCharacter: {
      const std::uint64_t s = fresh_seed(platform.clock->wall_ns(), kCharacterKey);
      push_undo();
      // The new seed goes in with variation_seed, template and seed_knobs at 0, so nothing the old
      // character had in those three carries over.
      set_knob_to("seed", static_cast<double>(s), false);
      set_knob_to("variation_seed", 0.0, false);
      set_knob_to("template", 0.0, false);
      set_knob_to("seed_knobs", 0.0, false);
      const bool voice = params.get("engine") >= 0.5;
      // A voice with character below 60 is raised to 75, so 40 becomes 75 while 60 stays.
      if (voice && params.get("character") < 60.0) set_knob_to("character", 75.0, false);
      status = voice ? fmt::format("New voice seed {:09}. Save a preset to keep it.", s)
                     : fmt::format("New character {} at strength {:.0f}. Save a preset to keep it.", s,
                                   params.get("character"));
      return;
    }
    // Draws a new variation_seed and leaves the seed alone. The message depends on whether the
    // change can be heard: first the Variation slider at 0, then a strength of 0 with a seed set
    // and seed_knobs at 0, and otherwise the amount. With seed 0 the second message is passed
    // over.
    case Action::NewVariation: {
      const std::uint64_t seed = whole_seed(params.get("seed"));
      const std::uint64_t v = fresh_seed(platform.clock->wall_ns(), kVariationKey);
      push_undo();
      set_knob_to("variation_seed", static_cast<double>(v), false);
      const double variation = params.get("variation");
      if (variation == 0.0)
        status = fmt::format("Variation {} of seed {}. The Variation slider is at 0: turn it up to hear it.", v, seed);
      else if (seed != 0 && params.get("character") == 0.0 && params.get("seed_knobs") == 0.0)
        status = fmt::format(
            "Variation {} of seed {}. Strength is at 0, so neither the character nor its variation sounds: turn it "
            "up.",
            v, seed);
      else
        status = fmt::format("Variation {} of seed {} at {:.0f}. The Variation slider sets how much of it is heard.", v,
                             seed, variation);
      return;
    }
    case Action::Undo:
      // A saved layout goes before the stack of slider snapshots, which this branch does not pop;
      // a later Undo gets to it.
      if (layout_before) {
        Layout layout = std::move(*layout_before);
        // Moving out of an optional leaves it engaged, so without the reset the next Undo would
        // restore a moved-from layout.
        layout_before.reset();
        restore_layout(std::move(layout));
        status = "The slots and layers are back as they were before the layered preset.";
        return;
      }
      if (undo.empty()) {
        status = "Nothing to undo.";
        return;
      }
      params = std::move(undo.back());
      undo.pop_back();
      rebuild_at = now;
      // Counted after the pop: with three snapshots the first Undo says 2 more.
      status = undo.empty() ? std::string("Undone.") : fmt::format("Undone. {} more can be undone.", undo.size());
      return;
    case Action::FlatEq: {
      const bool flat = std::all_of(kEqBands.begin(), kEqBands.end(),
                                    [&](std::string_view band) { return std::fabs(params.get(band)) <= 1e-9; });
      // An equalizer already flat adds no undo step and asks for no rebuild.
      if (flat) return;
      push_undo();
      for (std::string_view band : kEqBands) (void)params.set(band, 0.0);
      rebuild_at = now;
      status = "The equalizer is flat.";
      return;
    }
    case Action::FlatCurve: {
      // Works only while the curve editor is open, since the editor says which knob is meant.
      const auto* editor = dialog ? std::get_if<Curve>(&*dialog) : nullptr;
      if (!editor) return;
      const std::string knob = editor->knob;
      if (!params.set_curve(knob, orvane_core::params::Bars{})) return;
      rebuild_at = now;
      status = fmt::format("{}: no curve. It is the same on every key.", label(knob));
      return;
    }

    case Action::PlayStop:
      // One key with three meanings: no file opens the file dialog, an ended file plays again, and
      // a playing one stops.
      if (!file) {
        open_dialog(Action::OpenMidi);
      } else if (file_ended()) {
        play_again();
      } else {
        set_midi_out(false);
        file->transport.stop();
        // The transport is stopped first and the notes are silenced after it, so that those the
        // file had started do not ring on.
        player.panic();
        status = "Stopped. Play starts again from the start point, or from the beginning.";
      }
      return;
    case Action::PlayFromStart:
      if (!file) return;
      if (file_ended())
        play_again();
      else
        file->transport.seek(file->origin.value_or(0.0));
      return;
    case Action::ClearStart:
      if (file) file->origin.reset();
      return;
    case Action::SeekFile:
      // Only a file that has ended gets the message. With no file at all jump_file is still called
      // and has to deal with that itself.
      if (file && file_ended())
        status = "The file is stopped. Play it, then , and . move 5 seconds back or on.";
      else
        jump_file(static_cast<double>(action.seconds));
      return;
    case Action::MidiOut:
      // Turning off needs no check. Turning on goes straight ahead when there is neither a file
      // nor OSC input; otherwise the port must be connected, or the chooser opens.
      if (midi_out_on) {
        set_midi_out(false);
      } else if (!file && !osc_in) {
        set_midi_out(true);
      } else if (midi_out_connected()) {
        set_midi_out(true);
      } else {
        // Copied before the chooser runs, so the message names the port wanted until now. It is
        // shown only if there was such a name and a dialog is open.
        const std::string wanted = midi_out_name;
        choose_midi_out();
        if (!wanted.empty() && dialog)
          status = fmt::format("The MIDI port \u201c{}\u201d isn't connected. Choose another.", wanted);
      }
      return;
    case Action::EditSlot: {
      // Both states are read before set_midi_out and switch_slot change them. The file goes to its
      // start point only if the slot really changed, switch_slot reported true and MIDI out was
      // off before.
      const bool was_out = midi_out_on;
      const std::size_t before = edited;
      set_midi_out(false);  // a slot always brings the sound back
      const bool handed = switch_slot(action.index);
      if (action.index != before && !was_out && handed) to_origin();
      return;
    }
    case Action::SlotSettings:
      dialog = Layers{action.index, 0, 0};
      return;

    case Action::Cancel: {
      if (!dialog) return;
      // Cancel goes back one step, so the special cases come before the plain close. A chooser
      // opened from a running comparison returns to it, and a save box asking about overwriting
      // drops just the question; a second Cancel closes the box.
      if (std::holds_alternative<Curve>(*dialog)) {
        cancel_curve();
      } else if (const auto* chooser = std::get_if<Chooser>(&*dialog);
                 chooser && chooser->purpose == Purpose::CompareWith && compare) {
        dialog = Comparison{};
      } else if (auto* save = std::get_if<SavePreset>(&*dialog); save && save->overwrite) {
        save->overwrite.reset();
      } else if (std::holds_alternative<Comparison>(*dialog)) {
        end_compare();
      } else if (std::holds_alternative<Video>(*dialog)) {
        // The video box answers its own keys.
      } else {
        dialog.reset();
      }
      return;
    }
    case Action::About:
      dialog = About{false, false};
      return;
    case Action::CopyDetails: {
      const auto copied = platform::desktop::copy(details());
      if (!copied) {
        status = fmt::format("The details could not be copied: {}.", without_full_stops(copied.error()));
        return;
      }
      const auto* about = dialog ? std::get_if<About>(&*dialog) : nullptr;
      // about points into dialog, so its credits flag is read into the new About before the
      // assignment replaces the old one. Any other dialog that was open gives way to the About
      // box.
      dialog = About{true, about != nullptr && about->credits};
      return;
    }
    // A kind with no case ends here without a message, so a new action needs a case above or a
    // place in opens_dialog.
    default:
      return;
  }
}

}  // namespace orvane::live
