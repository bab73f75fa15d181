// The screen's actions on a silent App with real Draft builds: the plug-in's
// guard, the small operations with the status texts they leave, the seeds
// worked out apart by python3, undo after a layered load, the file's
// transport keys, MIDI out, cancel by dialog, and the key handler's lookups.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "band_rig.hpp"
#include "frame/midi.hpp"
#include "live/app.hpp"
#include "live/sound_knobs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::live::Action;
using orvane::live::App;
using orvane::live::Chooser;
using orvane::live::Purpose;
using orvane::test::BandTest;
using orvane_core::EventKind;

// Two notes, the second let go at 30 s: a file that plays on through a case.
fs::path short_song(const fs::path& path) {
  // The long last note keeps the transport from running out by itself between two actions, so in
  // the transport case a second PlayStop meets a file that is still playing and has to stop it.
  const orvane_core::midi::Event events[] = {
      {0.0, 0, EventKind::note_on(60, 90)},
      {0.5, 0, EventKind::note_off(60)},
      {1.0, 0, EventKind::note_on(64, 90)},
      {30.0, 0, EventKind::note_off(64)},
  };
  // The path comes back so that a call can stand directly as the argument of load_file.
  orvane::test::write_all(path, orvane_core::midi::to_smf(events));
  return path;
}

// The seed python3 works out from the nanoseconds and the key.
std::string python_seed(std::uint64_t ns, std::uint64_t key) {
  // Both numbers go over as decimal text, so all 64 bits reach the script. What it prints is
  // pasted into the expected status texts as it stands, so it has to come back as the bare number,
  // with no newline after it.
  const auto run =
      orvane::test::run_child({"/usr/bin/python3", std::string(ORVANE_TEST_DATA) + "/../live/seed_check.py",
                               std::to_string(ns), std::to_string(key)},
                              orvane::test::environment_without({}));
  // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and so cannot
  // be used in a function that returns a string. After a failure the caller goes on with whatever
  // was printed.
  EXPECT_EQ(run.code, 0) << run.out;
  return run.out;
}

class Actions : public BandTest {};

// Each action of the list runs against a sentinel status and a loaded file. A changed text, an
// opened dialog, a moved delay or a started transport would show that the action got through.
TEST_F(Actions, ThePlugInLeavesTheHostsActionsAlone) {
  auto a = args();
  a.host = orvane::live::HostSetting{48000};
  auto made = start(a, devices_);
  ASSERT_TRUE(made) << made.error();
  // A reference into `made`, which therefore has to live to the end of the case.
  App& host = *made;
  ASSERT_EQ(host.output_kind, orvane::live::kHost);
  host.load_file(short_song(dir_ / "song.mid"), false);
  ASSERT_TRUE(host.file);
  // Set after the load, so that no text the load leaves can be taken for one of an action's.
  host.status = "as it was";
  const double delay = host.delay;
  for (const Action action :
       {Action(Action::MidiIn), Action(Action::OscOn), Action(Action::Output), Action(Action::OpenMidi),
        Action(Action::PlayStop), Action(Action::DelayDown), Action(Action::DelayUp), Action(Action::Quit),
        Action(Action::MidiOut), Action(Action::ChooseMidiOut), Action(Action::Render), Action(Action::MakeVideo),
        Action(Action::ShowVideo), Action(Action::Record), Action(Action::Files), Action(Action::ClearStart),
        Action(Action::PlayFromStart), Action::seek(5)}) {
    host.run_action(action);
    EXPECT_EQ(host.status, "as it was") << int(action.kind);
    EXPECT_FALSE(host.dialog) << int(action.kind);
  }
  EXPECT_FALSE(host.quit_now);
  EXPECT_FALSE(host.rendering);
  EXPECT_EQ(host.delay, delay);
  // Either state will do: what counts is that neither PlayStop nor PlayFromStart set the file
  // going.
  EXPECT_TRUE(host.file->transport.stopped() || host.file->transport.finished());
  // The rest run as in the program.
  host.run_action(Action::Fine);
  // The counter-check: an action off the list does change the status, so the unchanged text above
  // does not come from a run_action that ignores everything in this mode.
  EXPECT_EQ(host.status, "Fine mode: the wheel and the arrows move one fine step. Fine turns it off.");
  host.run_action(Action::Help);
  ASSERT_TRUE(host.dialog && std::holds_alternative<Chooser>(*host.dialog));
}

// The rows share one App and run in order, each starting from what the one before left: "loop off"
// needs "loop on" before it, and the undo counts add up from row to row. A row that is moved,
// added or dropped can change what later rows must expect.
TEST_F(Actions, TheSmallOperationsSayWhatTheyDid) {
  App& a = app();
  ASSERT_TRUE(settle());
  auto& stats = *a.player.stats();
  const std::size_t knob = *orvane_core::Params::index(orvane::live::sound_knobs(true).front());
  // `before` prepares the App, then the action runs, then `status` is compared and `check` looks
  // at the rest. An action that leaves the status alone is given the text of the row before, as
  // "quit with nothing unsaved" repeats the one about the bottom row.
  struct Row {
    const char* name;
    std::function<void()> before;
    Action action;
    std::string status;
    std::function<void()> check;
  };
  const std::vector<Row> rows = {
      {"all notes off", [] {}, Action::AllNotesOff, "All notes off.", [] {}},
      {"loop on", [] {}, Action::TakeLoop, "Loop on: Play plays the keyboard's take round and round.",
       [&] { EXPECT_TRUE(a.take_loop->load()); }},
      {"loop off", [] {}, Action::TakeLoop, "Loop off: Play plays the keyboard's take once.",
       [&] { EXPECT_FALSE(a.take_loop->load()); }},
      {"mute", [] {}, Action::Mute, "Muted. Cantiva is still playing; Mute again unmutes it.",
       [&] { EXPECT_TRUE(stats.muted.load()); }},
      {"unmute", [] {}, Action::Mute, "Unmuted.", [&] { EXPECT_FALSE(stats.muted.load()); }},
      {"unmute while MIDI out plays", [&] { a.mute = true, a.midi_out_on = true; }, Action::Mute, "Unmuted.",
       [&] {
         // The user's mute is off and the text says so, yet the player stays muted as long as MIDI
         // out is on.
         EXPECT_TRUE(stats.muted.load());
         // Put back by hand, so that the later rows do not run with MIDI out on.
         a.midi_out_on = false;
       }},
      {"fine", [] {}, Action::Fine, "Fine mode: the wheel and the arrows move one fine step. Fine turns it off.",
       [&] { EXPECT_TRUE(a.fine_mode); }},
      {"fine off", [] {}, Action::Fine, "Fine mode is off.", [&] { EXPECT_FALSE(a.fine_mode); }},
      {"volume down from 0", [] {}, Action::VolumeDown, "Volume -1 dB.",
       [&] { EXPECT_EQ(stats.volume_db.load(), -1.0f); }},
      {"volume back to 0", [] {}, Action::VolumeUp, "Volume +0 dB.", [] {}},
      {"volume at the top", [&] { a.volume_db = 18.0f; }, Action::VolumeUp, "Volume +18 dB.",
       [&] {
         // One step up from 18 would be 19. The value stays at 18, both in the App and in what the
         // player reads.
         EXPECT_EQ(a.volume_db, 18.0f);
         EXPECT_EQ(stats.volume_db.load(), 18.0f);
       }},
      {"volume at the bottom", [&] { a.volume_db = -18.0f; }, Action::VolumeDown, "Volume -18 dB.", [] {}},
      {"step sliders from 3", [&] { a.sliders = 3; }, Action::StepSliders, "Piano settings: hidden.",
       [&] { EXPECT_EQ(a.sliders, 1); }},
      {"step sliders from 1", [] {}, Action::StepSliders, "Piano settings: mix & touch (the bottom row).",
       [&] { EXPECT_EQ(a.sliders, 2); }},
      {"quit with nothing unsaved", [] {}, Action::Quit, "Piano settings: mix & touch (the bottom row).",
       [&] {
         EXPECT_TRUE(a.quit_now);
         // Cleared again, or "quit with changes" would find the flag still set and fail.
         a.quit_now = false;
       }},
      {"flat equalizer already flat", [&] { a.status = "kept"; }, Action::FlatEq, "kept",
       [&] { EXPECT_TRUE(a.undo.empty()); }},
      {"flat equalizer", [&] { (void)a.params.set("eq_2k", 3.0); }, Action::FlatEq, "The equalizer is flat.",
       [&] {
         // The first undo step of the case: flattening an equalizer that was already flat pushed
         // none, and setting a parameter directly does not push one either.
         EXPECT_EQ(a.undo.size(), 1u);
         EXPECT_EQ(a.params.get("eq_2k"), 0.0);
         // A changed sound also asks for a rebuild, held here as a time at which it is due.
         EXPECT_TRUE(a.rebuild_at);
       }},
      {"reset all", [&] { (void)a.params.set("gain", 5.0); }, Action::ResetAll,
       "All sliders are back to the preset Smooth Tenor. Undo takes them back.",
       [&] {
         EXPECT_EQ(a.params, a.opened);
         // The equalizer's step and this one.
         EXPECT_EQ(a.undo.size(), 2u);
       }},
      {"reset sound", [&] { a.params.values[knob] = a.opened.values[knob] + 1e-3; }, Action::ResetSound,
       "The sound sliders are back to the preset Smooth Tenor. Undo takes them back.",
       [&] { EXPECT_EQ(a.params.values[knob], a.opened.values[knob]); }},
      {"vary", [] {}, Action::Vary, "The sound is varied slightly. Undo takes it back.",
       [&] { EXPECT_NE(a.params, a.opened); }},
      {"randomize", [] {}, Action::Randomize,
       "Randomized around the preset Smooth Tenor: anything goes. Undo takes it back.",
       [&] { EXPECT_EQ(*a.rebuild_at, a.platform.clock->now() + 100ms); }},
      {"quit with changes", [] {}, Action::Quit,
       "Randomized around the preset Smooth Tenor: anything goes. Undo takes it back.",
       [&] {
         // Vary and Randomize have moved the sliders away from the opened preset, so this time
         // Quit asks first and quit_now stays false until the answer.
         EXPECT_FALSE(a.quit_now);
         ASSERT_TRUE(a.dialog && std::holds_alternative<orvane::live::Confirm>(*a.dialog));
       }},
      {"about", [] {}, Action::About, "Randomized around the preset Smooth Tenor: anything goes. Undo takes it back.",
       [&] {
         const auto* about = std::get_if<orvane::live::About>(&*a.dialog);
         ASSERT_TRUE(about);
         EXPECT_FALSE(about->copied || about->credits);
       }},
      {"slot settings", [] {}, Action(Action::SlotSettings, 2),
       "Randomized around the preset Smooth Tenor: anything goes. Undo takes it back.",
       [&] {
         const auto* layers = std::get_if<orvane::live::Layers>(&*a.dialog);
         ASSERT_TRUE(layers);
         // The number given with the action picks the slot that the dialog opens on.
         EXPECT_EQ(layers->slot, 2u);
       }},
      {"escape closes", [] {}, Action::Cancel,
       "Randomized around the preset Smooth Tenor: anything goes. Undo takes it back.",
       [&] { EXPECT_FALSE(a.dialog); }},
      {"midi out while on", [&] { a.midi_out_on = true; }, Action::MidiOut, "MIDI out is off.",
       [&] { EXPECT_FALSE(a.midi_out_on); }},
      {"seek with no file", [&] { a.status = "kept"; }, Action::seek(5), "kept", [&] { EXPECT_FALSE(a.file); }},
      {"play with no file", [] {}, Action::PlayStop, "kept",
       [&] {
         const auto* chooser = std::get_if<Chooser>(&*a.dialog);
         ASSERT_TRUE(chooser);
         // With no file to play, Play asks for one and leaves the status as it was.
         EXPECT_EQ(chooser->purpose, Purpose::MidiFile);
       }},
  };
  for (const Row& row : rows) {
    row.before();
    a.run_action(row.action);
    EXPECT_EQ(a.status, row.status) << row.name;
    row.check();
    // An ASSERT inside a check returns from that lambda only, so the loop has to look for the
    // failure itself and stop before later rows build on a broken state.
    if (::testing::Test::HasFatalFailure()) FAIL() << row.name;
  }
}

TEST_F(Actions, FreshSeedsAreThoseOfTheFormula) {
  App& a = app();
  ASSERT_GE(a.params.get("engine"), 0.5);  // Smooth Tenor sings
  // One key for each action: the first goes with NewCharacter, the second with NewVariation.
  const std::uint64_t character_key = 0x9E3779B97F4A7C15ull, variation_key = 0x9E3779B97F4A0634ull;
  struct Row {
    double character;
    double kept;
  };
  // The two sides of the limit for a voice: a strength of 60 is kept, while 59.9 is raised to 75.
  for (const Row row : {Row{60.0, 60.0}, Row{59.9, 75.0}}) {
    a.set_knob_to("character", row.character, false);
    clock->step(1234567ns);
    // Read directly before the action, which has to see the same nanoseconds for the two seeds to
    // agree. Stepping the clock between the two would break the comparison.
    const std::uint64_t ns = clock->wall_ns();
    a.run_action(Action::NewCharacter);
    const std::string seed = python_seed(ns, character_key);
    EXPECT_EQ(a.status, "New voice seed " + seed + ". Save a preset to keep it.");
    EXPECT_EQ(a.params.get("seed"), std::stod(seed));
    EXPECT_NEAR(a.params.get("character"), row.kept, 1e-9);
    // A new character starts without a variation, so the variation's seed goes back to 0.
    EXPECT_EQ(a.params.get("variation_seed"), 0.0);
  }
  // The piano's text names the seed and the strength.
  (void)a.params.set("engine", 0.0);
  // 42 is below the voice's limit of 60 but has to stay 42 here: with the engine at 0 the strength
  // is not raised.
  a.set_knob_to("character", 42.0, false);
  const std::uint64_t ns = clock->wall_ns();
  a.run_action(Action::NewCharacter);
  EXPECT_EQ(a.status, "New character " + python_seed(ns, character_key) + " at strength 42. Save a preset to keep it.");
  EXPECT_EQ(a.params.get("character"), 42.0);
  // The variations' three texts, the first even at strength 0.
  struct Variation {
    // The seed of the character is already in the text; the braces stay open for the variation's
    // seed, which is known only once the row has run.
    double variation, character;
    std::string text;
  };
  // Read once for all three rows: NewVariation has to leave the character's seed alone, or the
  // next row's text would name another one.
  const double seed = a.params.get("seed");
  const std::string of = fmt::format("{:.0f}", seed);
  for (const auto& row : {
           Variation{0.0, 0.0, "Variation {} of seed " + of + ". The Variation slider is at 0: turn it up to hear it."},
           Variation{30.0, 0.0,
                     "Variation {} of seed " + of +
                         ". Strength is at 0, so neither the character nor its variation sounds: turn it up."},
           Variation{30.0, 20.0,
                     "Variation {} of seed " + of + " at 30. The Variation slider sets how much of it is heard."},
       }) {
    a.set_knob_to("variation", row.variation, false);
    a.set_knob_to("character", row.character, false);
    (void)a.params.set("seed_knobs", 0.0);
    // Gives each row a time of its own, so the seed is worked out from new nanoseconds and not
    // from the last row's.
    clock->step(1ms);
    const std::uint64_t at = clock->wall_ns();
    a.run_action(Action::NewVariation);
    const std::string v = python_seed(at, variation_key);
    // fmt checks format strings at compile time; one that comes out of a table has to be marked as
    // known only at run time.
    EXPECT_EQ(a.status, fmt::format(fmt::runtime(row.text), v));
    EXPECT_EQ(a.params.get("variation_seed"), std::stod(v));
  }
}

// Each push keeps the state before the change that follows it: first the opening gain, then 2,
// with 4 as the current value. The layered load keeps the old layout apart from that stack, so the
// first Undo brings back the slots with gain 4, the second gives 2, the third the opening gain,
// and the fourth finds nothing.
TEST_F(Actions, UndoAfterALayeredLoadPutsTheSlotsBackFirst) {
  App& a = app();
  ASSERT_TRUE(settle());
  a.push_undo();
  (void)a.params.set("gain", 2.0);
  a.push_undo();
  (void)a.params.set("gain", 4.0);
  std::vector<orvane::sound::LayerPreset> layers(2);
  layers[0].params = a.params;
  layers[0].slot = 1;
  layers[1].params = a.params;
  layers[1].slot = 2;
  a.load_layers(layers, "Two");
  ASSERT_TRUE(a.layout_before);
  const std::vector<std::string> said = {
      "The slots and layers are back as they were before the layered preset.",
      "Undone. 1 more can be undone.",
      "Undone.",
      "Nothing to undo.",
  };
  a.run_action(Action::Undo);
  EXPECT_EQ(a.status, said[0]);
  EXPECT_EQ(a.edited, 0u);
  EXPECT_EQ(a.on, (std::array<bool, 4>{true, false, false, false}));
  // Still both steps: the first Undo used up the kept layout and took nothing from the stack.
  EXPECT_EQ(a.undo.size(), 2u);
  EXPECT_EQ(a.params.get("gain"), 4.0);
  a.run_action(Action::Undo);
  EXPECT_EQ(a.status, said[1]);
  EXPECT_EQ(a.params.get("gain"), 2.0);
  a.run_action(Action::Undo);
  EXPECT_EQ(a.status, said[2]);
  a.run_action(Action::Undo);
  EXPECT_EQ(a.status, said[3]);
  ASSERT_TRUE(settle());
}

TEST_F(Actions, TheFilesTransportKeys) {
  App& a = app();
  ASSERT_TRUE(settle());
  a.load_file(short_song(dir_ / "song.mid"), false);
  ASSERT_TRUE(a.file);
  a.set_origin(true, 0.5);
  // Stopped: the seek keys only explain.
  a.run_action(Action::seek(5));
  EXPECT_EQ(a.status, "The file is stopped. Play it, then , and . move 5 seconds back or on.");
  // An ended file plays again from its start point.
  a.run_action(Action::PlayStop);
  ASSERT_TRUE(a.file);
  EXPECT_EQ(a.status, "Playing song.mid.");
  EXPECT_EQ(a.file->origin, 0.5);
  EXPECT_FALSE(a.file->transport.stopped());
  const auto playing_from = a.file->transport.position();
  // At or past the start point and not equal to it, as the transport may have moved on before the
  // position was read. The small margin is for rounding.
  EXPECT_GE(playing_from, 0.5 - 1e-9);
  // Playing: it stops.
  a.run_action(Action::PlayStop);
  EXPECT_EQ(a.status, "Stopped. Play starts again from the start point, or from the beginning.");
  EXPECT_TRUE(a.file->transport.stopped());
  // Play from the start, and the start point cleared without a move.
  a.run_action(Action::PlayFromStart);
  EXPECT_FALSE(a.file->transport.stopped());
  a.run_action(Action::ClearStart);
  EXPECT_FALSE(a.file->origin);
  // Clearing the start point takes effect for later starts and does not interrupt the playing.
  EXPECT_FALSE(a.file->transport.stopped());
  a.status = "kept";
  a.run_action(Action::seek(-5));
  // While the file plays, a seek writes no status; the explaining text belongs to the stopped
  // file.
  EXPECT_EQ(a.status, "kept");
  a.run_action(Action::PlayStop);
}

TEST_F(Actions, CancelGoesBackByDialog) {
  App& a = app();
  // The save box's overwrite question goes back to naming.
  orvane::live::SavePreset box;
  box.name = "Mine";
  box.cursor = 4;
  // A path here means that the box is asking whether to overwrite that file. The first Cancel
  // takes back only the question and keeps the typed name; the second closes the box.
  box.overwrite = dir_ / "Mine.json";
  a.dialog = box;
  a.run_action(Action::Cancel);
  const auto* save = std::get_if<orvane::live::SavePreset>(&*a.dialog);
  ASSERT_TRUE(save);
  EXPECT_FALSE(save->overwrite);
  EXPECT_EQ(save->name, "Mine");
  a.run_action(Action::Cancel);
  EXPECT_FALSE(a.dialog);
  a.run_action(Action::Cancel);  // none open: nothing
  EXPECT_FALSE(a.dialog);
  // The curve editor puts the knob back.
  a.open_curve("hardness");
  ASSERT_TRUE(a.dialog);
  // Changes the curve while the editor is open, so that the Cancel after it has something to put
  // back.
  a.run_action(Action::FlatCurve);
  EXPECT_EQ(a.status, "Hardness: no curve. It is the same on every key.");
  a.run_action(Action::Cancel);
  EXPECT_FALSE(a.dialog);
  EXPECT_EQ(a.status, "Hardness: its curve is back as it was.");
  // Outside the curve editor the flat curve does nothing.
  a.run_action(Action::FlatCurve);
  EXPECT_EQ(a.status, "Hardness: its curve is back as it was.");
}

TEST_F(Actions, MidiOutAskedForAPortThatIsNotThere) {
  App& a = app();
  a.load_file(short_song(dir_ / "song.mid"), false);
  a.midi_out_name = "Synth";
  // The wanted port is not among those on offer, so MIDI out must not switch on, and the chooser
  // opens in its place.
  midi->outs = {"Other Port"};
  a.run_action(Action::MidiOut);
  const auto* chooser = std::get_if<Chooser>(&*a.dialog);
  ASSERT_TRUE(chooser);
  EXPECT_EQ(chooser->purpose, Purpose::MidiOut);
  EXPECT_EQ(a.status, "The MIDI port \u201cSynth\u201d isn't connected. Choose another.");
  EXPECT_FALSE(a.midi_out_on);
}

TEST(KeyLookups, FirstAndLastChoosableRowsAndTheCurveKnobs) {
  using orvane::live::key::Rows;
  // A row whose key begins with "heading:" cannot be chosen, so a list made of headings alone
  // gives no match, just as an empty one does.
  const Rows none = {{"heading:a", "A"}, {"heading:b", "B"}};
  EXPECT_FALSE(orvane::live::key::first_match(none));
  EXPECT_FALSE(orvane::live::key::last_match(none));
  EXPECT_FALSE(orvane::live::key::first_match({}));
  const Rows rows = {{"heading:a", "A"}, {"x", "X"}, {"heading:b", "B"}, {"y", "Y"}, {"heading:c", "C"}};
  // The index counts the headings too: "x" stands at 1, behind the first heading, and "y" at 3,
  // before the last.
  EXPECT_EQ(orvane::live::key::first_match(rows), 1u);
  EXPECT_EQ(orvane::live::key::last_match(rows), 3u);
  for (const char* knob : {"hardness", "strike", "aftersound", "sustain", "damper", "velocity_brightness", "knock"})
    EXPECT_EQ(orvane::live::key::curve_knob(knob), knob);
  // Names have to match exactly: a knob without a curve, a capital letter, an empty name and a
  // trailing space are all turned down.
  for (const char* knob : {"gain", "Hardness", "", "knock "}) EXPECT_FALSE(orvane::live::key::curve_knob(knob)) << knob;
}

}  // namespace
