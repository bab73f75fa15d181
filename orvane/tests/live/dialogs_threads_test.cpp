// Opening and confirming the dialogs on a silent App: each chooser's rows,
// title and first highlight, the save box's cursor, the lyrics box; then
// what confirming does: headings kept open, the preset written (names
// trimmed and checked, the overwrite question, one file in the end, the
// folder made, read back by the house's reader), lyrics, MIDI input closed,
// the velocity curve's amount, the files' options, the MIDI out chooser, and
// the file-open window asked for once (a fake zenity counting its runs).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "band_rig.hpp"
#include "live/app.hpp"
#include "live/details.hpp"
#include "live/label.hpp"
#include "live/settings.hpp"
#include "rooms/reverb.hpp"
#include "sound/preset_json.hpp"
#include "voices/text/lyrics.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::live::Action;
using orvane::live::App;
using orvane::live::Chooser;
using orvane::live::Purpose;
using orvane::live::SavePreset;
using orvane::test::BandTest;

class Dialogs : public BandTest {
 protected:
  // The reference points into the App's dialog, so it holds only until the next action opens
  // another or the dialog closes. Read what is needed from one chooser before opening the next.
  const Chooser& opened(Action action) {
    app().run_action(action);
    // Stands in when no chooser opened, so the case gets a recorded failure and an empty list, not
    // a null pointer.
    static const Chooser none;
    const auto* chooser = app().dialog ? std::get_if<Chooser>(&*app().dialog) : nullptr;
    EXPECT_TRUE(chooser) << int(action.kind);
    return chooser ? *chooser : none;
  }
  // Null when no dialog is open and also when another kind is, so after a save it tells whether
  // the box has closed.
  const SavePreset* save_box() { return app().dialog ? std::get_if<SavePreset>(&*app().dialog) : nullptr; }
  // Types the name into a fresh save box and confirms it.
  void save_as(const std::string& name) {
    // Opening the box again replaces one still open, so a name refused before, or a question about
    // overwriting, does not carry over to this save.
    app().run_action(Action::SavePreset);
    auto* box = std::get_if<SavePreset>(&*app().dialog);
    // Inside a helper ASSERT leaves only the helper; the case itself goes on.
    ASSERT_TRUE(box);
    box->name = name;
    app().confirm_dialog();
  }
  fs::path presets() const { return dir_ / "user" / "presets"; }
  // With the error code a folder that does not exist gives an empty list instead of an exception.
  // The names are sorted because a directory is read in no fixed order.
  std::vector<std::string> preset_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(presets(), ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Row 0 is a heading. With a preset name that no row has, the highlight must go to row 1, the
// first that can be chosen.
TEST_F(Dialogs, ThePresetChoosersHighlightAPresetNeverAHeading) {
  App& a = app();
  a.preset_name = "Nothing of that name";
  const Chooser& first = opened(Action::Presets);
  EXPECT_EQ(first.title, "Preset");
  ASSERT_GE(first.rows.size(), 2u);
  EXPECT_TRUE(first.rows[0].first.starts_with("heading:"));
  EXPECT_EQ(first.selected, 1u);
  a.preset_name = "Smooth Tenor";
  const Chooser& named = opened(Action::Presets);
  // A row's text is the name, a tab and then the explanation; only the part before the tab is
  // compared.
  EXPECT_EQ(named.rows[named.selected].second.substr(0, named.rows[named.selected].second.find('\t')), "Smooth Tenor");
  const Chooser& compare = opened(Action::CompareWith);
  EXPECT_EQ(compare.title, "Compare with\nChoose the preset to compare yours with.");
  EXPECT_EQ(compare.selected, 1u);
  EXPECT_EQ(compare.purpose, Purpose::CompareWith);
}

TEST_F(Dialogs, PortsOutputAndTheMidiFiles) {
  App& a = app();
  midi->ins = {"Keys A", "Keys B"};
  const Chooser& none_open = opened(Action::MidiIn);
  EXPECT_EQ(none_open.title, "MIDI input");
  EXPECT_EQ(none_open.rows,
            (orvane::live::key::Rows{{"", "(no MIDI input)"}, {"Keys A", "Keys A"}, {"Keys B", "Keys B"}}));
  EXPECT_EQ(none_open.selected, 0u);
  // The open port is found by its name: "Keys B" is row 2, after the row for no input and "Keys
  // A".
  a.midi_in_conn = orvane::player::MidiConnection{nullptr, "Keys B"};
  EXPECT_EQ(opened(Action::MidiIn).selected, 2u);
  a.midi_in_conn.reset();

  struct Out {
    std::uint32_t kind;
    std::size_t selected;
  };
  // There are rows only for shared and exclusive, so a silent App highlights the first.
  for (const Out o : {Out{orvane::live::kShared, 0}, Out{orvane::live::kExclusive, 1}, Out{orvane::live::kSilent, 0}}) {
    a.output_kind = o.kind;
    const Chooser& c = opened(Action::Output);
    EXPECT_EQ(c.selected, o.selected) << o.kind;
    ASSERT_EQ(c.rows.size(), 2u);
    EXPECT_EQ(c.rows[0].second,
              "Shared\tthrough the system's mixer, with every other program's sound; the delay goes down to 20 ms");
    EXPECT_EQ(c.rows[1].first, "exclusive");
  }
  a.output_kind = orvane::live::kSilent;

  // No test, listening-set or archive folder: only Browse.
  const Chooser& files = opened(Action::OpenMidi);
  EXPECT_EQ(files.rows, (orvane::live::key::Rows{{"browse", "Browse for MIDI\u2026"}}));
  EXPECT_EQ(files.selected, 0u);
  EXPECT_EQ(files.title, "Open MIDI file");
  // The list is made anew each time the chooser opens, so this file appears at once, without its
  // extension, and takes the highlight from Browse. One letter is enough as content: the file is
  // listed without being a real MIDI file.
  orvane::test::write_all(dir_ / "user" / "tests" / "listen" / "a.mid", "x");
  const Chooser& one = opened(Action::OpenMidi);
  ASSERT_EQ(one.rows.size(), 2u);
  EXPECT_EQ(one.rows[1].second, "test   a");
  EXPECT_EQ(one.selected, 1u);
}

TEST_F(Dialogs, ListsRoomsCurvesAndFiles) {
  App& a = app();
  // What follows needs a slot that plays the voices; on a piano slot the first two lists would not
  // be refused with this message.
  ASSERT_GE(a.params.get("engine"), 0.5);
  // The piano's lists only explain on a voice slot; the Space list opens.
  a.status.clear();
  a.run_action(Action(Action::List, 0));
  EXPECT_FALSE(a.dialog);
  EXPECT_EQ(a.status, "The Piano list is the piano's: this slot plays the voices, set on their own panels.");
  a.run_action(Action(Action::List, 1));
  EXPECT_EQ(a.status, "The Style list is the piano's: this slot plays the voices, set on their own panels.");
  const Chooser& space = opened(Action(Action::List, 2));
  EXPECT_EQ(space.purpose, Purpose::List);
  EXPECT_EQ(space.list, 2u);
  EXPECT_TRUE(space.title.starts_with("Space\nSets the ")) << space.title;
  // Either ending will do, as the list may set one panel or several.
  EXPECT_TRUE(space.title.ends_with(" panel.") || space.title.ends_with(" panels.")) << space.title;
  ASSERT_FALSE(space.rows.empty());
  EXPECT_NE(space.rows[0].second.find('\t'), std::string::npos);

  const Chooser& rooms = opened(Action::ReverbType);
  const auto types = orvane_core::rooms::reverb::reverb_types();
  ASSERT_EQ(rooms.rows.size(), types.size());
  EXPECT_EQ(rooms.rows[0], (std::pair{types[0].name, types[0].name + "\t" + types[0].description}));
  // When the settings match no type, reverb_type() is empty and the first row is highlighted.
  EXPECT_EQ(rooms.rows[rooms.selected].first, a.reverb_type().value_or(types[0].name));

  a.touch.shape = orvane::sound::Shape::Fixed;
  const Chooser& curve = opened(Action::VelocityCurve);
  EXPECT_EQ(curve.title, "Velocity curve\nHow hard your MIDI keyboard must be played for each loudness.");
  EXPECT_EQ(curve.rows,
            (orvane::live::key::Rows{
                {"Linear", "Linear\twhat your keyboard sends goes on as it is"},
                {"Light", "Light\tloud sooner: for a stiff keyboard, or one that is hard to play loud"},
                {"Heavy", "Heavy\tneeds harder playing: for a light keyboard, or one that is loud too soon"},
                {"Fixed", "Fixed\tevery note at one velocity, the loudest set"},
                {"Custom", "Custom\tdrawn by hand: drag the points on the curve"},
            }));
  EXPECT_EQ(curve.selected, 3u);

  struct Level {
    orvane_core::loudness::FileLevel level;
    std::size_t selected;
    int marked;  // the marked level row, -1 for none
  };
  using orvane_core::loudness::FileLevel;
  // -12 is not among the levels offered, so no row is marked and the highlight falls back to row
  // 0. -16 is row 1 and the engine's own level row 4, each both marked and highlighted.
  for (const Level l : {Level{FileLevel::loudness(-12.0), 0, -1}, Level{FileLevel::loudness(-16.0), 1, 1},
                        Level{FileLevel::engine_level(), 4, 4}}) {
    a.file_level = l.level;
    a.ring_out = true;
    const Chooser& files = opened(Action::Files);
    EXPECT_EQ(files.title, "Files\nThe files Render and Record write: their level, and how they end.");
    // Rows 0 to 4 are the levels, rows 5 and 6 the two endings. Each group has its own mark, but
    // the highlight goes by the level alone: ring out is marked here and never highlighted.
    ASSERT_EQ(files.rows.size(), 7u);
    EXPECT_EQ(files.selected, l.selected);
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(files.rows[static_cast<std::size_t>(i)].second.starts_with("(\u2022) Level: "), i == l.marked) << i;
    EXPECT_EQ(files.rows[0].second,
              std::string(l.marked == 0 ? "(\u2022)" : "( )") +
                  " Level: -14 LUFS\tthe first choice: the loudness Spotify, YouTube, Amazon and Tidal play at; the "
                  "limiter holds the peaks");
    EXPECT_EQ(files.rows[5].second,
              "( ) Ending: fade out\t8 s after the last note the file is over; what still sounds fades out over the "
              "last 4 s");
    EXPECT_EQ(files.rows[6].first, "ring out");
    EXPECT_TRUE(files.rows[6].second.starts_with("(\u2022) Ending: ring out\t"));
  }
}

TEST_F(Dialogs, BoxesOpenWithWhatTheyEdit) {
  App& a = app();
  a.preset_name = "Chœur d'été";
  a.run_action(Action::SavePreset);
  const SavePreset* box = save_box();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->name, "Chœur d'été");
  // The cursor stands behind the last character and counts characters: the name has 11, but 14
  // bytes in UTF-8.
  EXPECT_EQ(box->cursor, 11u);
  EXPECT_EQ(box->title, "Save preset");
  EXPECT_FALSE(box->overwrite);

  // With no lyrics of its own the sound gets the test verse in the box; once it has some, the box
  // shows those.
  a.params.lyrics.reset();
  a.run_action(Action::Lyrics);
  const auto* verse = std::get_if<orvane::live::Lyrics>(&*a.dialog);
  ASSERT_TRUE(verse);
  EXPECT_EQ(verse->text, orvane_core::voices::lyrics::default_verse());
  a.params.lyrics = "la la";
  a.run_action(Action::Lyrics);
  EXPECT_EQ(std::get<orvane::live::Lyrics>(*a.dialog).text, "la la");

  const Chooser& help = opened(Action::Help);
  ASSERT_EQ(help.rows.size(), 40u);
  EXPECT_EQ(help.rows[0].first, "P or S");
  EXPECT_EQ(help.rows[0].second,
            "P or S          Load a preset, or save the sound as a preset.  Preset at the top, or "
            "Save preset\u2026");
  // Padded in characters: the arrows' row is as wide as the others.
  const auto& arrows = help.rows[25];
  // The two arrows and the space are 3 characters but 7 bytes, so padding by bytes would leave
  // this row 4 columns short. The sum is the keys' 15 columns and a space, then the text's 46 and
  // a space.
  EXPECT_EQ(arrows.first, "\u2191 \u2193");
  EXPECT_EQ(orvane::live::characters(arrows.second.substr(0, arrows.second.find("Click"))), 15u + 1 + 46 + 1);
}

TEST_F(Dialogs, ConfirmingChoosers) {
  App& a = app();
  ASSERT_TRUE(settle());
  // A heading keeps the chooser open and changes nothing.
  a.run_action(Action::Presets);
  std::get<Chooser>(*a.dialog).selected = 0;
  const std::string name = a.preset_name;
  a.confirm_dialog();
  ASSERT_TRUE(a.dialog);
  EXPECT_EQ(a.preset_name, name);

  // No MIDI input: the port closed, an empty kept name, the curve of no
  // keyboard.
  a.midi_in_conn = orvane::player::MidiConnection{nullptr, "Keys B"};
  // The name of a port that went away is set as well, to show that choosing no input forgets it
  // along with the open one.
  a.lost_midi_in = "Keys C";
  a.run_action(Action::MidiIn);
  a.confirm_dialog();
  EXPECT_FALSE(a.midi_in_conn);
  EXPECT_FALSE(a.lost_midi_in);
  EXPECT_EQ(a.status, "MIDI input closed.");
  EXPECT_EQ(orvane::live::setting(settings(), "midi_in"), "");

  // Light from Heavy keeps the amount; from Linear it is a half.
  struct Curve {
    orvane::sound::Shape from;
    double amount;
  };
  // Both start with an amount of 0.8. Heavy uses its amount, so Light takes it over; Linear does
  // not, so the 0.8 is dropped for 0.5. Row 1 is Light.
  for (const Curve c : {Curve{orvane::sound::Shape::Heavy, 0.8}, Curve{orvane::sound::Shape::Linear, 0.5}}) {
    auto t = a.touch;
    t.shape = c.from;
    t.amount = 0.8;
    a.set_touch(t);
    a.run_action(Action::VelocityCurve);
    std::get<Chooser>(*a.dialog).selected = 1;
    a.confirm_dialog();
    EXPECT_EQ(a.touch.shape, orvane::sound::Shape::Light);
    EXPECT_EQ(a.touch.amount, c.amount);
    EXPECT_EQ(a.status, "Velocity curve: Light.");
  }

  // A room type and a file option.
  const auto types = orvane_core::rooms::reverb::reverb_types();
  a.run_action(Action::ReverbType);
  // The rows are in the order of reverb_types(), so row 3 is types[3].
  std::get<Chooser>(*a.dialog).selected = 3;
  // Counted once the chooser is open and before it is confirmed: a type sets several values, yet
  // all of them together must make one step to undo.
  const std::size_t undo = a.undo.size();
  a.confirm_dialog();
  EXPECT_EQ(a.status, "Reverb: " + types[3].name + ".");
  EXPECT_EQ(a.params.get("reverb_size"), types[3].values[2]);
  EXPECT_EQ(a.undo.size(), undo + 1);
  a.run_action(Action::Files);
  std::get<Chooser>(*a.dialog).selected = 6;
  a.confirm_dialog();
  EXPECT_TRUE(a.ring_out);
  EXPECT_EQ(a.status, "Files: ring out (the file runs until the sound has died by itself (two minutes at most)).");
  a.run_action(Action::Files);
  // Row 2 is the level of -18, as the check below shows.
  std::get<Chooser>(*a.dialog).selected = 2;
  a.confirm_dialog();
  EXPECT_EQ(a.file_level, orvane_core::loudness::FileLevel::loudness(-18.0));

  // MIDI out off, no file and no OSC: the port is only remembered.
  midi->outs = {"Synth Port"};
  // Confirmed as it opens, with the highlight on the only port there is.
  a.choose_midi_out();
  a.confirm_dialog();
  EXPECT_EQ(a.midi_out_name, "Synth Port");
  EXPECT_EQ(orvane::live::setting(settings(), "midi_out"), "Synth Port");
  EXPECT_FALSE(a.midi_out_on);
  EXPECT_EQ(a.status,
            "MIDI out will send to \u201cSynth Port\u201d. Open a MIDI file, then MIDI out sends its notes there.");

  // Help closes and does nothing else; a confirmed quit quits.
  a.run_action(Action::Help);
  a.confirm_dialog();
  EXPECT_FALSE(a.dialog);
  // Quitting asks first, and only the confirmed question sets quit_now.
  a.ask_quit();
  a.confirm_dialog();
  EXPECT_TRUE(a.quit_now);
  ASSERT_TRUE(settle());
}

TEST_F(Dialogs, SavingAPreset) {
  App& a = app();
  // The folder is not there beforehand, so the first save has to make it.
  ASSERT_FALSE(fs::exists(presets()));
  (void)a.params.set("gain", 3.0);
  // The spaces around the name are dropped before it is used, so the file, the status line and the
  // list entry all say "Name".
  save_as("  Name  ");
  EXPECT_FALSE(a.dialog);
  EXPECT_EQ(a.status, "Preset saved: Name.");
  EXPECT_EQ(a.preset_name, "Name");
  EXPECT_EQ(preset_files(), std::vector<std::string>{"Name.json"});
  const fs::path file = presets() / "Name.json";
  EXPECT_EQ(a.list_entry, (std::pair<std::string, std::string>{"file:" + file.string(), "Name"}));
  EXPECT_EQ(orvane::live::setting(settings(), "preset"), "file:" + file.string());
  EXPECT_FALSE(a.unsaved());
  // Read back by the house's reader.
  auto read = orvane::sound::preset_layers(orvane::test::read_all(file), "preset", "default");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->layers.front().params.get("gain"), 3.0);

  // The same name in other letters asks first; then one file is left.
  (void)a.params.set("gain", 4.0);
  // Where letter case counts in file names, "name.json" could lie beside "Name.json". The save
  // must find the existing file in spite of the case and hold its path in the question, with
  // nothing written until the answer.
  save_as("name");
  const SavePreset* question = save_box();
  ASSERT_TRUE(question);
  ASSERT_TRUE(question->overwrite);
  EXPECT_EQ(*question->overwrite, file);
  EXPECT_EQ(preset_files(), std::vector<std::string>{"Name.json"});
  // The second confirm answers the question. The new spelling takes the old file's place, so one
  // file is left and it holds the new gain of 4.
  a.confirm_dialog();
  EXPECT_FALSE(a.dialog);
  EXPECT_EQ(preset_files(), std::vector<std::string>{"name.json"});
  auto again = orvane::sound::preset_layers(orvane::test::read_all(presets() / "name.json"), "preset", "default");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->layers.front().params.get("gain"), 4.0);

  // Names refused, and the longest that passes.
  struct Name {
    std::string typed;
    std::string said;
  };
  // 100 characters but 200 bytes: this name passes only if the limit counts characters, while 101
  // plain letters are refused.
  std::string e100;
  for (int i = 0; i < 100; ++i) e100 += "\u00e9";
  for (const Name& n :
       {Name{"   ", "Type a name for the preset first."},
        Name{"!!!", "Give the preset a name of 1\u2013100 characters with a letter or a number in it."},
        Name{std::string(101, 'a'), "Give the preset a name of 1\u2013100 characters with a letter or a number in it."},
        Name{e100, "Preset saved: " + e100 + "."}}) {
    save_as(n.typed);
    EXPECT_EQ(a.status, n.said) << n.typed;
    const SavePreset* box = save_box();
    if (n.said.starts_with("Preset saved")) {
      EXPECT_FALSE(box);
    } else {
      ASSERT_TRUE(box) << n.typed;
      // A refused name stays in the box exactly as typed, its spaces included, so that it can be
      // corrected.
      EXPECT_EQ(box->name, n.typed);
      EXPECT_FALSE(box->overwrite);
    }
  }
  // "name.json" and the long name; the three refused names left no file behind.
  EXPECT_EQ(preset_files().size(), 2u);
  // Without a user folder nothing is written anywhere.
  a.user_folder.reset();
  save_as("Elsewhere");
  EXPECT_EQ(a.status, "The preset could not be saved: Cantiva has no folder to keep presets in.");
  EXPECT_FALSE(a.dialog);
  EXPECT_EQ(preset_files().size(), 2u);
}

TEST_F(Dialogs, SavingALayeredBandNamesItsSlots) {
  App& a = app();
  ASSERT_TRUE(settle());
  // Slot 2 is layer C. With A already on, the preset holds two layers, and only the slots that are
  // on are written.
  a.toggle_layer(2);
  ASSERT_TRUE(settle());
  save_as("Band");
  EXPECT_EQ(a.status, "Preset saved: Band (layers A and C).");
  // The added slot takes the preset's name too, and nothing counts as unsaved afterwards.
  EXPECT_EQ(a.slots[2].name, "Band");
  EXPECT_FALSE(a.unsaved());
  auto read = orvane::sound::preset_layers(orvane::test::read_all(presets() / "Band.json"), "preset", "default");
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->layered);
  EXPECT_EQ(read->layers.size(), 2u);
}

TEST_F(Dialogs, LyricsReachTheSound) {
  App& a = app();
  (void)a.params.set("voice_lyrics", 0.0);
  a.run_action(Action::Lyrics);
  a.confirm_dialog();  // the test verse as it stands
  // The verse confirmed unchanged is not stored as the sound's own lyrics.
  EXPECT_FALSE(a.params.lyrics);
  EXPECT_EQ(a.status, "Lyrics: the test verse, Lyrics on.");
  EXPECT_EQ(a.params.get("voice_lyrics"), 1.0);
  a.run_action(Action::Lyrics);
  // Each line loses its carriage return and the spaces at its ends, and the empty lines at the end
  // go, which leaves two lines joined by one newline.
  std::get<orvane::live::Lyrics>(*a.dialog).text = "\r\n  Row row row  \r\nyour boat\n\n";
  a.confirm_dialog();
  EXPECT_EQ(a.params.lyrics, "Row row row\nyour boat");
  EXPECT_EQ(a.status,
            "Lyrics set and Lyrics on: the voice sings them from the next note. Save the preset to keep them with it.");
  a.run_action(Action::Lyrics);
  // Nothing but blanks counts as no lyrics and takes away those set before.
  std::get<orvane::live::Lyrics>(*a.dialog).text = " \n ";
  a.confirm_dialog();
  EXPECT_FALSE(a.params.lyrics);
}

// Run by the case below, with a fake zenity first on PATH and a display
// named (none answers there: the window has no owner).
TEST_F(Dialogs, DISABLED_BrowseChild) {
  App& a = app();
  // The second round comes while the first window is still open. It must give the same message and
  // keep waiting for that window, not start another.
  for (int i = 0; i < 2; ++i) {
    a.run_action(Action::OpenMidi);
    a.confirm_dialog();  // "browse"
    EXPECT_EQ(a.status, "Choose a MIDI file in the window that opened.");
    EXPECT_FALSE(a.dialog);
    EXPECT_TRUE(a.file_choice);
  }
  // Its answer: cancelled.
  EXPECT_TRUE(orvane::test::tick_until(a, [&] { return !a.file_choice; }));
  EXPECT_EQ(a.status, "No file chosen.");
}

// Only a folder is needed here: the App runs in the child process, with a fixture of its own.
class DialogsBrowse : public orvane::test::TempFolderTest {
 protected:
  DialogsBrowse() : TempFolderTest("orvane_browse_") {}
};

TEST_F(DialogsBrowse, BrowseTwiceOpensOneFileWindow) {
  const fs::path fakes = dir_ / "bin";
  fs::create_directories(fakes);
  {
    // The block closes the file before anything runs it. Until then the script may still be in the
    // stream's buffer, and Linux refuses to run a file that is open for writing.
    std::ofstream zenity(fakes / "zenity");
    // Each run adds a line to a file beside the script. The second's sleep keeps the window open
    // through the child's second round, and the exit code 1 is how zenity reports a cancelled
    // choice.
    zenity << "#!/bin/sh\necho run >> \"$0.runs\"\nsleep 1\nexit 1\n";
  }
  fs::permissions(fakes / "zenity", fs::perms::owner_all);
  // The old PATH stays behind the fake's folder, as the script itself needs to find sleep.
  const char* path = std::getenv("PATH");
  const auto run = orvane::test::run_case("Dialogs.DISABLED_BrowseChild",
                                          {"PATH=" + fakes.string() + ":" + (path ? path : ""), "DISPLAY=:4099"},
                                          {"PATH", "DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(run.code, 0) << run.out;
  // The exit code alone is not enough: gtest also ends with 0 when no case has the name asked for.
  EXPECT_NE(run.out.find("[       OK ] Dialogs.DISABLED_BrowseChild"), std::string::npos) << run.out;
  // One line, so one run for the two rounds.
  EXPECT_EQ(orvane::test::read_all(fakes / "zenity.runs"), "run\n");
}

}  // namespace
