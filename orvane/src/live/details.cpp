// The help table and the rows the Help chooser shows, the details a fault
// report carries (copied from the About box), and the message for a user
// guide that would not open.
#include "live/details.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "build_commit.hpp"
#include "live/app.hpp"
#include "live/label.hpp"
#include "platform/desktop.hpp"

namespace orvane::live {

namespace {

// Rows appear in this order, and the keys text doubles as a row's identity: kNotInHost and the "~"
// test in help_rows compare it exactly, so a change to it here must be made there too. Rows with
// no keys are things done by mouse alone, so empty keys don't tell one row from another.
constexpr std::array<HelpEntry, kHelpRows> kTable{{
    {"P or S", "Load a preset, or save the sound as a preset.", "Preset at the top, or Save preset…"},
    {"Shift+P", "Delete the preset loaded, if it is one of your own.", "Delete preset"},
    {"F2", "Step through the settings: Hidden, Mix & touch and All.",
     "Voice settings (Piano settings on a piano) at the right of Make video"},
    {"Alt+Page Up, Alt+Page Down", "Load the previous or the next preset in the Preset list.", "‹ and › beside Preset"},
    {"Tab (in Compare)",
     "Compare with another preset: the sliders that differ, each set from yours to its value. Tab switches between "
     "hearing one and the other.",
     "Compare…"},
    {"M", "Choose the MIDI input.", "MIDI in at the top"},
    {"Shift+O", "Choose the sound output: shared, or the sound card for Cantiva alone.", "Output at the top"},
    {"I, Y or A",
     "Open the Piano, Style or Space list. Each sets its panels; on a voice preset only the Space list does, the "
     "voices' own sliders being theirs.",
     "Click a band's heading"},
    {"G", "Generate a new character.", "Generate"},
    {"T", "Make a new variation of this character.", "Variation"},
    {"V, D or U", "Vary, randomize, or undo the last change.", "Vary, Randomize, Undo"},
    {"B", "Mute or unmute. The instrument keeps playing.", "Mute (red, MUTED, while muted)"},
    {"1 to 4, Shift",
     "Edit slot A to D. With one slot sounding, the sound goes with it. With Shift, copy this slot there.",
     "A slot's box"},
    {"L", "Turn this slot on or off. What is on is what you hear; two or more on are layers.", "On or Off in its box"},
    {"K", "Set this slot as a layer: its level, octave, delay and MIDI channels.", "Settings… on its box"},
    {"", "Play a slot alone (solo), or not at all for now (mute), on any slot at any time. The files written follow.",
     "S and M on its box"},
    {"O, Space, F5, F6", "Open a MIDI file, play it, and stop it.", "Open MIDI… and Play"},
    {"W", "Render the file to audio with the sound as it is now, into the recordings folder. Press it again to cancel.",
     "Render to audio"},
    {"Shift+W",
     "Make a video of the file: its notes falling onto a keyboard, with the sound as it is now, into the videos "
     "folder. While it is made, it opens its box again.",
     "Make video…"},
    {"Z",
     "Record what is played. It starts with the first note and ends when the sound has died, as audio and as a MIDI "
     "file.",
     "Record"},
    {"N",
     "Set the files Render and Record write: their level (-14 LUFS at first) and how they end (faded out, or ringing "
     "out).",
     "Files: …"},
    {"C, Enter", "Clear the file's start point, or play from it.", "Click the timeline to set it"},
    {", and .", "Go back or forward 5 seconds in the file.", ""},
    {"5",
     "MIDI out on or off: the open file's notes, Melvarre's playing and your keyboard go to the chosen port, for "
     "another instrument to play. Cantiva is silent meanwhile.",
     "The MIDI out box"},
    {"Shift+5", "Choose the MIDI out port.", "The port in the MIDI out box"},
    {"↑ ↓", "Choose a slider.", "Click its name"},
    {"← →", "Move the slider. With Shift, one fine step.", "Drag the bar, or turn the wheel (with Shift or Alt: fine)"},
    {"F", "Turn fine mode on or off.", "Fine at the top"},
    {"R, Shift+R, Ctrl+R", "Reset the slider, the sound, or everything.", "Reset slider, Reset sound, Reset all"},
    {"[ and ]", "Shorten or lengthen the delay by 5 ms.", "The Delay buttons"},
    {"- and =", "Turn the volume down or up. The limiter keeps the peaks from clipping.", "− and + beside the volume"},
    {"", "Shape the sound with the equalizer: eight bands, each up or down by up to 12 dB, before the room.",
     "Click or drag in the EQ panel; the wheel moves half a dB; Flat"},
    {"",
     "Set your MIDI keyboard's velocity curve: how hard it must be played for each loudness. Each keyboard keeps its "
     "own; the screen's keys and files are not changed by it.",
     "The Velocity Curve panel: Shape, Amount, Softest, Loudest; drag the curve's points"},
    {"~", "Draw a slider's curve along the keyboard: eight bars, from the lowest keys to the highest.",
     "Click the mark at the end of its row"},
    {"X", "Let every note go.", "All notes off"},
    {"", "Play a note.", "Click or slide on the keyboard"},
    {"?, H or F1", "Open this help.", "Help"},
    {"Enter, Esc", "OK or cancel in a box.", "OK, Cancel"},
    {"A (in Help)", "Open About: the version, the maker, details for a fault report, and the credits.",
     "About in Help"},
    {"Ctrl+Q", "Quit. Changes that aren't saved are asked about first.", "Quit, or the window's close button"},
}};

// The keys of the rows whose actions the plug-in leaves to its host.
constexpr std::array<std::string_view, 13> kNotInHost = {
    "5",        "M",      "N", "W",       ", and .", "Shift+5",         "[ and ]",
    "C, Enter", "Ctrl+Q", "Z", "Shift+O", "Shift+W", "O, Space, F5, F6"};

// The text, then spaces up to `width` characters (none when it is as long).
void padded(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  // Counted in characters, not bytes, or the columns would not line up: "↑ ↓" is 3 characters in 7
  // bytes, and at a width of 15 it gets 12 spaces. Longer text is never cut.
  const std::size_t n = characters(text);
  if (n < width) out.append(width - n, ' ');
}

// The environment's value is exactly "1".
bool switched_on(const char* name) {
  // getenv gives null for a variable that isn't set, which must be ruled out before strcmp. Values
  // such as "0", "true" or an empty one count as off.
  const char* value = std::getenv(name);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

// The span points into the constant table, so it stays valid for the whole run and the caller owns
// nothing.
std::span<const HelpEntry, kHelpRows> help_table() noexcept { return kTable; }

// One line in three columns: keys padded to 15 characters, what it does padded to 46, then the
// place. With both fitting, the place starts after 63 characters; a longer text isn't wrapped but
// pushes what follows to the right.
std::string help_text(const HelpEntry& row) {
  std::string text;
  // The padding and the two separating spaces add at most 15 + 46 + 2 = 63 bytes, so 64 spare ones
  // are enough for the text to be built without growing.
  text.reserve(row.keys.size() + row.what.size() + row.place.size() + 64);
  padded(text, row.keys, 15);
  text += ' ';
  padded(text, row.what, 46);
  text += ' ';
  text += row.place;
  return text;
}

// Each row pairs the keys, which a chooser hands on as the chosen row's key, with the line it
// shows. The whole table is listed here; only App::help_rows leaves rows out for a host.
std::vector<std::pair<std::string, std::string>> help_chooser_rows() {
  std::vector<std::pair<std::string, std::string>> rows;
  rows.reserve(kHelpRows);
  for (const HelpEntry& entry : kTable) rows.emplace_back(std::string(entry.keys), help_text(entry));
  return rows;
}

std::string lite::guide(std::string_view error, const std::filesystem::path& guide_path) {
  // The error's own full stops are taken off because the sentence supplies one after it. The path
  // ends the message with no full stop, so none can be read as part of it.
  return fmt::format("Can't open the user guide: {}. It's at {}", without_full_stops(error), guide_path.string());
}

// The table as this App should show it: inside a host, the rows named in kNotInHost are left out,
// and the row for drawing curves gains the names of the sliders that take one.
std::vector<App::HelpRow> App::help_rows() const {
  const bool host = output_kind == kHost;
  std::vector<HelpRow> rows;
  rows.reserve(kHelpRows);
  for (const HelpEntry& entry : kTable) {
    if (host && std::find(kNotInHost.begin(), kNotInHost.end(), entry.keys) != kNotInHost.end()) continue;
    // The keys and the place still point into the constant table; the description is copied
    // because the "~" row makes it longer.
    HelpRow row{entry.keys, std::string(entry.what), entry.place};
    if (entry.keys == "~") {
      std::string labels;
      // Built from kCurveNames, the same list open_curve checks, so the help can't name a slider
      // the editor refuses.
      for (std::string_view knob : orvane_core::params::kCurveNames) {
        if (!labels.empty()) labels += ", ";
        labels += label(knob);
      }
      row.what = fmt::format("{} The sliders that take one: {}.", entry.what, labels);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Builds the report line by line and joins it at the end. Lines that would say nothing, such as
// test switches when none is on, are left out, so a line's position isn't fixed. With release
// files given, the Windows version is worked out from them; with none, the call without arguments
// is used.
std::string App::details(std::span<const std::filesystem::path> release_files) const {
  std::vector<std::string> lines;
  const std::string_view commit = kBuildCommit;
  lines.push_back(commit.empty() ? std::string("Cantiva 1.0.0") : fmt::format("Cantiva 1.0.0 (build {})", commit));
  lines.push_back(release_files.empty() ? platform::desktop::windows_version()
                                        : platform::desktop::windows_version(release_files));
  // Turns the player's delays from frames into milliseconds below: 480 frames at 48000 Hz are 480
  // / 48000 * 1000 = 10 ms.
  const double rate = player.rate();
  if (output_kind != kHost) {
    lines.emplace_back("Standalone");
    lines.push_back(fmt::format("Output: {}, {}, {:.0f} Hz", output_name(output_kind), player.name(), rate));
    // When the delay was raised, the one asked for and the one really played are both given, with
    // the device's share that explains the difference. Otherwise the one asked for is enough.
    if (const auto raised = player.raised())
      lines.push_back(fmt::format("Delay: {:.0f} ms, played at {:.0f} ms (the sound device takes {:.0f} ms at a go)",
                                  delay * 1000.0, static_cast<double>(player.delay()) / rate * 1000.0,
                                  static_cast<double>(raised->first) / rate * 1000.0));
    else
      lines.push_back(fmt::format("Delay: {:.0f} ms", delay * 1000.0));
    lines.push_back(fmt::format("MIDI in: {}", midi_in_conn ? midi_in_conn->name : std::string("none")));
    lines.push_back(osc_in ? fmt::format("OSC: port {}", osc_in->port()) : std::string("OSC: off"));
  } else if (host_line) {
    lines.push_back(fmt::format("Plugin (VST3) in {}", *host_line));
  } else {
    lines.push_back(fmt::format("Plugin (VST3) in a host that did not give its name, {:.0f} Hz", rate));
  }
  // A star after the name marks changes that aren't saved.
  lines.push_back(fmt::format("Preset: {}{}", preset_name, unsaved() ? " *" : ""));
  lines.push_back(fmt::format("Layers on: {} of 4", std::count(on.begin(), on.end(), true)));
  lines.push_back(fmt::format("Dynamic range: {}", dynamics_said()));
  const auto& stats = *player.stats();
  // Read once, so that this line and the one counted from the reset agree even if the count goes
  // up meanwhile. Relaxed loads will do, since each counter is only reported and no other data
  // depends on it.
  const std::uint64_t dropouts = stats.underruns.load(std::memory_order_relaxed);
  lines.push_back(
      fmt::format("Since start: {} dropouts, {} late notes", dropouts, stats.late.load(std::memory_order_relaxed)));
  // The count since start is never cleared; a reset only keeps a base to subtract. With 12
  // dropouts and a base of 10 this says 2. A base at or above the count gives 0, because the
  // unsigned subtraction would otherwise wrap to a huge number.
  if (dropouts_base != 0)
    lines.push_back(fmt::format("Since the count was set back to 0: {} dropouts",
                                dropouts > dropouts_base ? dropouts - dropouts_base : 0));
  std::vector<std::string_view> switches;
  // The names are listed only while set to exactly "1", so a report shows when the program ran
  // with them on.
  for (const char* name : {"ORVANE_TEST_NO_KEYS", "ORVANE_TEST_NO_REDRAW"})
    if (switched_on(name)) switches.emplace_back(name);
  if (!switches.empty()) lines.push_back(fmt::format("Test switches on: {}", fmt::join(switches, ", ")));
  if (!second_lines.empty()) {
    // There is one entry a second, so the size of the list is also the number of seconds.
    lines.push_back(fmt::format(
        "The last {} seconds, second by second (the sound's time; each part's share of a core):", second_lines.size()));
    lines.insert(lines.end(), second_lines.begin(), second_lines.end());
  }
  // Line breaks go between the lines only; the text doesn't end with one.
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace orvane::live
