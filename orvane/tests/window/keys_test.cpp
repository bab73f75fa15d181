// The shortcut handler on a real App (silent player, fake devices): one
// table of (the state before, the key, the modifiers) and what the App
// holds after it, for every dialog's keys and the screen's.
#include <gtest/gtest.h>

#include <functional>

#include "frame/midi.hpp"
#include "window/gui_case.hpp"

namespace {

using orvane::live::App;
using orvane::window::Gui;
using orvane::window::kAlt;
using orvane::window::kCtrl;
using orvane::window::kShift;
using K = orvane::window::KeyPress;
namespace live = orvane::live;

// Each case runs on a freshly set up Gui, and this class adds the one thing the file cases need
// from the fixture, a MIDI file on disk.
class KeysTest : public orvane::test::GuiCase {
 protected:
  KeysTest() : GuiCase(false) {}
  // Writes the file anew at each call. The cases call it from their before step, after their own
  // SetUp, so the path belongs to the folder in use at that moment.
  std::filesystem::path song() {
    // The first note 10 s in: nothing sounds while the cases run.
    const orvane_core::midi::Event events[] = {{10.0, 0, orvane_core::EventKind::note_on(60, 90)},
                                               {11.0, 0, orvane_core::EventKind::note_off(60)}};
    const auto path = dir_ / "late.mid";
    orvane::test::write_all(path, orvane_core::midi::to_smf(events));
    return path;
  }
};

// Gives null both when no dialog is open and when a different one is. The pointer goes into
// app.dialog itself, so it can be used to change the open dialog, but it is dead once the dialog
// is replaced or reset.
template <class T>
T* open_as(App& app) {
  return app.dialog ? std::get_if<T>(&*app.dialog) : nullptr;
}

// False with no file loaded, so a case that expects silence does not by itself prove that a file
// was there.
bool file_plays(const App& app) {
  return app.file && !app.file->transport.stopped() && !app.file->transport.finished();
}

// Builds a chooser with the cursor where the case wants it, even on a heading, since nothing is
// checked here. Fields not set keep their defaults.
live::Chooser list(std::vector<std::pair<std::string, std::string>> rows, std::size_t selected,
                   live::Purpose purpose = live::Purpose::Preset) {
  live::Chooser c;
  c.rows = std::move(rows);
  c.selected = selected;
  c.purpose = purpose;
  c.title = "List";
  return c;
}

// Rows 0, 1 and 4 are headings, so the cursor may rest on 2 and 3 alone. Up and Home must stop at
// 2, Down and End at 3, instead of landing on a heading at either edge. Page Up from 3 is expected
// to stay at 3. A capital Y finds Yarrow, row 3, but in the help letters do not jump: y leaves the
// cursor at 2 and a opens About.
const std::vector<std::pair<std::string, std::string>> kTwoHeadings = {
    {"heading:a", "A"}, {"heading:b", "B"}, {"x", "Xylo"}, {"y", "Yarrow"}, {"heading:c", "C"}};

// A copy of the open dialog; a default one and a failure when it is not
// open.
template <class T>
T copy_of(App& app) {
  if (const auto* d = open_as<T>(app)) return *d;
  // The ASSERT macros return without a value and so cannot be used in a function that returns one.
  // The failure is recorded here and the caller goes on with a default T.
  ADD_FAILURE() << "not open";
  return {};
}
live::Chooser shown_list(App& app) { return copy_of<live::Chooser>(app); }
std::size_t list_cursor(App& app) { return shown_list(app).selected; }

// An ASSERT inside one of the lambdas leaves that lambda and not the test, so the loop still goes
// on to the key, the after step and the next case.
TEST_F(KeysTest, EachKeyInEachStateDoesWhatItsTableSays) {
  // The whole status sentence expected when ~ finds no slider to work on. It names the sliders
  // that take a curve, so a change to that set or to their labels changes this text.
  const std::string curve_text =
      "This slider takes no curve along the keyboard. Those that do: Hardness, Strike, Aftersound, Sustain, Damper, "
      "Velocity brightness, Knock.";
  // One row of the table: before puts a fresh Gui into a state, key and mods are pressed once, and
  // after holds the expectations.
  struct Case {
    const char* what;
    std::function<void(Gui&)> before;
    K key;
    std::uint8_t mods;
    std::function<void(Gui&)> after;
  };
  const auto none = [](Gui&) {};
  // The helpers below return lambdas that capture by value, because their arguments are gone by
  // the time the loop runs the step.
  const auto chooser = [](std::vector<std::pair<std::string, std::string>> rows, std::size_t at,
                          live::Purpose p = live::Purpose::Preset) {
    return [=](Gui& g) { g.app.dialog = list(rows, at, p); };
  };
  // The cursor counts characters, not bytes: Backspace at 2 in "Ténor" removes the whole é and
  // leaves "Tnor" with the cursor at 1. A cursor past the end is pulled back first, so "!" typed
  // at 40 in "Tenor" gives "Tenor!" and 6. With overwrite set the box is at its question, where
  // typing must leave the name alone.
  const auto save = [](std::string name, std::size_t cursor, bool overwrite = false) {
    return [=](Gui& g) {
      live::SavePreset box;
      box.name = name;
      box.cursor = cursor;
      if (overwrite) box.overwrite = "/somewhere/Tenor.json";
      g.app.dialog = box;
    };
  };
  const auto named = [](std::string name, std::size_t cursor) {
    return [=](Gui& g) {
      const auto* box = open_as<live::SavePreset>(g.app);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->name, name);
      EXPECT_EQ(box->cursor, cursor);
    };
  };
  const auto closed = [](Gui& g) { EXPECT_FALSE(g.app.dialog); };
  // The row is read back as edit_a and the column as edit_b, on slot 0. Row 1 is the level, which
  // Right raises from 0 to 1 dB. Rows 5 and 6 hold the channels, eight to a row, so Enter at row
  // 6, column 1 is bit 8 + 1 = 9 and the mask 1u << 9.
  const auto layer = [](std::uint32_t row, std::uint32_t column) {
    return [=](Gui& g) { g.app.dialog = live::Layers{0, row, column}; };
  };
  // Looks at bar 3, where a newly opened curve has its cursor. One press moves a bar by 0.05, or
  // by 0.01 with Shift or in fine mode. The tolerance is there because these steps have no exact
  // binary form.
  const auto curve_bar = [](double step) {
    return [=](Gui& g) {
      EXPECT_NEAR(g.app.params.curve("hardness").value_or(orvane_core::params::Bars{})[3], step, 1e-9);
      EXPECT_TRUE(open_as<live::Curve>(g.app));
    };
  };
  // Sets hardness to 0.5, the middle of its range, before opening its curve. Bars are offsets from
  // the slider's value, which is why the cases expect 0.05 and -0.05 rather than 0.55 and 0.45.
  const auto open_hardness = [](bool fine) {
    return [=](Gui& g) {
      g.app.fine_mode = fine;
      ASSERT_TRUE(g.app.params.set("hardness", 0.5));
      g.app.open_curve("hardness");
      ASSERT_TRUE(open_as<live::Curve>(g.app));
    };
  };
  const auto host = [](Gui& g) { g.app.output_kind = live::kHost; };
  // Checks just that the program is not quitting and that no dialog opened. Other effects of a key
  // would go unnoticed here, so a case about them needs its own after step.
  const auto stays = [](Gui& g) {
    EXPECT_FALSE(g.app.quit_now);
    EXPECT_FALSE(g.app.dialog);
  };
  // Callers that subtract 1 for the last index need at least one visible slider, as the count is
  // unsigned and would wrap at 0.
  const auto shown = [](Gui& g) { return g.app.visible().size(); };

  // Cases do not depend on their order. Some labels occur in two blocks (Home, End, Down), so the
  // trace of a failure may need its expected values to tell which row it was. Some lambdas hold
  // references to the helpers above, which is sound because the table lives and dies in the same
  // scope.
  const Case cases[] = {
      // The screen's keys.
      {"Escape alone", none, {K::Escape}, 0, stays},
      {"Ctrl+Escape", none, {K::Escape}, kCtrl, [](Gui& g) { EXPECT_TRUE(g.app.quit_now); }},
      {"Ctrl+c", none, {K::Char, U'c'}, kCtrl, [](Gui& g) { EXPECT_TRUE(g.app.quit_now); }},
      {"Ctrl+q with nothing unsaved", none, {K::Char, U'q'}, kCtrl, [](Gui& g) { EXPECT_TRUE(g.app.quit_now); }},
      {"q without Ctrl", none, {K::Char, U'q'}, 0, stays},
      {"Ctrl+q in a host", host, {K::Char, U'q'}, kCtrl, stays},
      {"Ctrl+c in a host", host, {K::Char, U'c'}, kCtrl, stays},
      {"Ctrl+Escape in a host", host, {K::Escape}, kCtrl, stays},
      {"Ctrl+q with changes",
       [](Gui& g) { ASSERT_TRUE(g.app.params.set("size", 0.5)); },
       {K::Char, U'q'},
       kCtrl,
       [](Gui& g) {
         // With a change unsaved, the quit has to wait for the answer: the confirmation opens and
         // quit_now stays false.
         EXPECT_FALSE(g.app.quit_now);
         EXPECT_TRUE(open_as<live::Confirm>(g.app));
       }},
      {"Down on the last slider",
       [&](Gui& g) { g.app.chosen_knob = shown(g) - 1; },
       {K::Down},
       0,
       [&](Gui& g) { EXPECT_EQ(g.app.chosen_knob, shown(g) - 1); }},
      {"Down with none shown",
       [](Gui& g) {
         // This setting leaves no slider visible, and 5 is a stale choice. Down must bring it to 0
         // and not to the last index, which would be 0 - 1.
         g.app.sliders = 1;
         g.app.chosen_knob = 5;
       },
       {K::Down},
       0,
       [](Gui& g) { EXPECT_EQ(g.app.chosen_knob, 0u); }},
      {"Down", none, {K::Down}, 0, [](Gui& g) { EXPECT_EQ(g.app.chosen_knob, 1u); }},
      {"Up at the first", none, {K::Up}, 0, [](Gui& g) { EXPECT_EQ(g.app.chosen_knob, 0u); }},
      {"F5 with no file",
       none,
       {K::Function, 5},
       0,
       [](Gui& g) {
         // With nothing to play, F5 asks for a file instead, while F6 in the same state opens
         // nothing.
         const auto* c = open_as<live::Chooser>(g.app);
         ASSERT_NE(c, nullptr);
         EXPECT_EQ(c->purpose, live::Purpose::MidiFile);
       }},
      {"F6 with no file", none, {K::Function, 6}, 0, stays},
      {"F5 on a playing file",
       [&](Gui& g) { g.app.load_file(song(), true); },
       {K::Function, 5},
       0,
       [](Gui& g) { EXPECT_TRUE(file_plays(g.app)); }},
      {"F6 on a stopped file",
       [&](Gui& g) { g.app.load_file(song(), false); },
       {K::Function, 6},
       0,
       [](Gui& g) { EXPECT_FALSE(file_plays(g.app)); }},
      {"F6 on a playing file",
       [&](Gui& g) { g.app.load_file(song(), true); },
       {K::Function, 6},
       0,
       [](Gui& g) { EXPECT_FALSE(file_plays(g.app)); }},
      {"space on a stopped file",
       [&](Gui& g) { g.app.load_file(song(), false); },
       {K::Char, U' '},
       0,
       [](Gui& g) { EXPECT_TRUE(file_plays(g.app)); }},
      {"F1", none, {K::Function, 1}, 0, [](Gui& g) { EXPECT_EQ(shown_list(g.app).purpose, live::Purpose::Help); }},
      {"F2", none, {K::Function, 2}, 0, [](Gui& g) { EXPECT_EQ(g.app.sliders, 3); }},
      {"Page Down without Alt", none, {K::PageDown}, 0, stays},
      {"p", none, {K::Char, U'p'}, 0, [](Gui& g) { EXPECT_EQ(shown_list(g.app).purpose, live::Purpose::Preset); }},
      {"s", none, {K::Char, U's'}, 0, [](Gui& g) { EXPECT_TRUE(open_as<live::SavePreset>(g.app)); }},
      {"m", none, {K::Char, U'm'}, 0, [](Gui& g) { EXPECT_EQ(shown_list(g.app).purpose, live::Purpose::MidiIn); }},
      {"O", none, {K::Char, U'O'}, kShift, [](Gui& g) { EXPECT_EQ(shown_list(g.app).purpose, live::Purpose::Output); }},
      {"a", none, {K::Char, U'a'}, 0, [](Gui& g) { EXPECT_EQ(shown_list(g.app).list, 2u); }},
      {"k", none, {K::Char, U'k'}, 0, [](Gui& g) { EXPECT_TRUE(open_as<live::Layers>(g.app)); }},
      {"f", none, {K::Char, U'f'}, 0, [](Gui& g) { EXPECT_TRUE(g.app.fine_mode); }},
      {"b", none, {K::Char, U'b'}, 0, [](Gui& g) { EXPECT_TRUE(g.app.mute); }},
      {"capital B", none, {K::Char, U'B'}, kShift, [](Gui& g) { EXPECT_FALSE(g.app.mute); }},
      {"+", none, {K::Char, U'+'}, kShift, [](Gui& g) { EXPECT_GT(g.app.volume_db, 0.0f); }},
      {"-", none, {K::Char, U'-'}, 0, [](Gui& g) { EXPECT_LT(g.app.volume_db, 0.0f); }},
      {"2", none, {K::Char, U'2'}, 0, [](Gui& g) { EXPECT_EQ(g.app.edited, 1u); }},
      {"£", none, {K::Char, U'\u00a3'}, 0, [](Gui& g) { EXPECT_EQ(g.app.status, "Slot A copied to C."); }},
      {"§ without Shift", none, {K::Char, U'\u00a7'}, 0, [](Gui& g) { EXPECT_EQ(g.app.status, ""); }},
      {"§ with Shift",
       none,
       {K::Char, U'\u00a7'},
       kShift,
       [](Gui& g) { EXPECT_EQ(g.app.status, "Slot A copied to C."); }},
      {"$", none, {K::Char, U'$'}, kShift, [](Gui& g) { EXPECT_EQ(g.app.status, "Slot A copied to D."); }},
      {"~ with no slider shown",
       [](Gui& g) { g.app.sliders = 1; },
       {K::Char, U'~'},
       kShift,
       [&](Gui& g) {
         // The key answers with the sentence and opens no dialog.
         EXPECT_EQ(g.app.status, curve_text);
         EXPECT_FALSE(g.app.dialog);
       }},

      // The chooser.
      {"Up under two headings",
       chooser(kTwoHeadings, 2),
       {K::Up},
       0,
       [](Gui& g) { EXPECT_EQ(list_cursor(g.app), 2u); }},
      {"Down to a row", chooser(kTwoHeadings, 2), {K::Down}, 0, [](Gui& g) { EXPECT_EQ(list_cursor(g.app), 3u); }},
      {"Down before a last heading",
       chooser(kTwoHeadings, 3),
       {K::Down},
       0,
       [](Gui& g) { EXPECT_EQ(list_cursor(g.app), 3u); }},
      {"Page Up", chooser(kTwoHeadings, 3), {K::PageUp}, 0, [](Gui& g) { EXPECT_EQ(list_cursor(g.app), 3u); }},
      {"Home", chooser(kTwoHeadings, 3), {K::Home}, 0, [](Gui& g) { EXPECT_EQ(list_cursor(g.app), 2u); }},
      {"End", chooser(kTwoHeadings, 2), {K::End}, 0, [](Gui& g) { EXPECT_EQ(list_cursor(g.app), 3u); }},
      {"a letter",
       chooser(kTwoHeadings, 2),
       {K::Char, U'Y'},
       kShift,
       [](Gui& g) { EXPECT_EQ(list_cursor(g.app), 3u); }},
      {"Escape in a chooser", chooser(kTwoHeadings, 2), {K::Escape}, 0, closed},
      {"a in the help",
       chooser(kTwoHeadings, 2, live::Purpose::Help),
       {K::Char, U'a'},
       0,
       [](Gui& g) { EXPECT_TRUE(open_as<live::About>(g.app)); }},
      {"a letter in the help",
       chooser(kTwoHeadings, 2, live::Purpose::Help),
       {K::Char, U'y'},
       0,
       [](Gui& g) { EXPECT_EQ(list_cursor(g.app), 2u); }},

      // The save-preset name.
      {"Delete at the end", save("Tenor", 5), {K::Delete}, 0, named("Tenor", 5)},
      {"Backspace at 0", save("Tenor", 0), {K::Backspace}, 0, named("Tenor", 0)},
      {"Backspace", save("Ténor", 2), {K::Backspace}, 0, named("Tnor", 1)},
      {"Delete", save("Ténor", 1), {K::Delete}, 0, named("Tnor", 1)},
      {"a character", save("Tnor", 1), {K::Char, U'\u00e9'}, 0, named("Ténor", 2)},
      {"a cursor past the end", save("Tenor", 40), {K::Char, U'!'}, kShift, named("Tenor!", 6)},
      {"a control character", save("Tenor", 5), {K::Char, U'\u0085'}, 0, named("Tenor", 5)},
      {"Left at 0", save("Tenor", 0), {K::Left}, 0, named("Tenor", 0)},
      {"Right at the end", save("Tenor", 5), {K::Right}, 0, named("Tenor", 5)},
      {"Home", save("Tenor", 3), {K::Home}, 0, named("Tenor", 0)},
      {"End", save("Tenor", 3), {K::End}, 0, named("Tenor", 5)},
      {"Escape while typing", save("Tenor", 3), {K::Escape}, 0, closed},
      {"Escape at the overwrite question",
       save("Tenor", 3, true),
       {K::Escape},
       0,
       [&](Gui& g) {
         // Escape takes back one step at a time: the question goes, the box stays open with its
         // name and cursor as they were. A second Escape would meet the plain box, which closes.
         named("Tenor", 3)(g);
         EXPECT_FALSE(copy_of<live::SavePreset>(g.app).overwrite);
       }},
      {"typing at the overwrite question",
       save("Tenor", 3, true),
       {K::Char, U'x'},
       0,
       [&](Gui& g) { named("Tenor", 3)(g); }},

      // The layer dialog.
      {"Right at column 7",
       layer(5, 7),
       {K::Right},
       0,
       [](Gui& g) {
         const auto* l = open_as<live::Layers>(g.app);
         ASSERT_NE(l, nullptr);
         // Column 7 is the last one, and Right stays there instead of wrapping or moving to the
         // next row.
         EXPECT_EQ(l->edit_b, 7u);
       }},
      {"Down at row 6", layer(6, 0), {K::Down}, 0, [](Gui& g) { EXPECT_EQ(copy_of<live::Layers>(g.app).edit_a, 6u); }},
      {"3",
       layer(2, 3),
       {K::Char, U'3'},
       0,
       [](Gui& g) {
         const auto* l = open_as<live::Layers>(g.app);
         ASSERT_NE(l, nullptr);
         // The digit is counted from 1 and the slot from 0, so 3 selects slot 2. Row and column
         // stay put, which lets one setting be compared across slots.
         EXPECT_EQ(l->slot, 2u);
         EXPECT_EQ(l->edit_a, 2u);
         EXPECT_EQ(l->edit_b, 3u);
       }},
      {"Right on the level", layer(1, 0), {K::Right}, 0, [](Gui& g) { EXPECT_EQ(g.app.routing[0].level_db, 1.0f); }},
      {"Enter on a channel", layer(6, 1), {K::Enter}, 0, [](Gui& g) { EXPECT_EQ(g.app.routing[0].channels, 1u << 9); }},
      {"Enter on the level", layer(1, 0), {K::Enter}, 0, closed},
      {"q in the layer dialog", layer(1, 0), {K::Char, U'q'}, 0, closed},

      // The curve dialog on hardness (0 … 1).
      {"Up", open_hardness(false), {K::Up}, 0, curve_bar(0.05)},
      {"Up with Shift", open_hardness(false), {K::Up}, kShift, curve_bar(0.01)},
      {"Up in fine mode", open_hardness(true), {K::Up}, 0, curve_bar(0.01)},
      {"Down", open_hardness(false), {K::Down}, 0, curve_bar(-0.05)},
      {"Right at bar 7",
       [&](Gui& g) {
         open_hardness(false)(g);
         // Needs the curve opened by the step before, as the pointer is used without a check.
         open_as<live::Curve>(g.app)->bar = 7;
       },
       {K::Right},
       0,
       [](Gui& g) { EXPECT_EQ(copy_of<live::Curve>(g.app).bar, 7u); }},
      {"Enter keeps the curve",
       [&](Gui& g) {
         open_hardness(false)(g);
         // Changes the bar while the dialog is open, so that Enter has something to keep.
         // Afterwards the dialog must be gone and the bar still at 0.2.
         g.app.set_curve_bar("hardness", 3, 0.2);
       },
       {K::Enter},
       0,
       [](Gui& g) {
         EXPECT_FALSE(g.app.dialog);
         EXPECT_NEAR(g.app.params.curve("hardness").value_or(orvane_core::params::Bars{})[3], 0.2, 1e-9);
       }},
      {"~ on hardness",
       [](Gui& g) {
         ASSERT_TRUE(g.app.params.set("engine", 0.0));
         g.app.sliders = 3;
         // Opening the curve also selects its slider, and dropping the dialog leaves that
         // selection in place. The check after it makes sure that ~ really starts from hardness.
         g.app.open_curve("hardness");
         g.app.dialog.reset();
         ASSERT_EQ(g.app.selected(), "hardness");
       },
       {K::Char, U'~'},
       0,
       [](Gui& g) { EXPECT_EQ(copy_of<live::Curve>(g.app).knob, "hardness"); }},

      // The small boxes.
      {"Escape in a confirmation",
       [](Gui& g) { g.app.dialog = live::Confirm{"Delete", live::ConfirmDeletePreset{"x.json", "X"}, "?"}; },
       {K::Escape},
       0,
       closed},
      {"Enter in About", [](Gui& g) { g.app.dialog = live::About{}; }, {K::Enter}, 0, closed},
      {"Enter in the lyrics",
       [](Gui& g) { g.app.dialog = live::Lyrics{"la"}; },
       {K::Enter},
       0,
       [](Gui& g) { EXPECT_TRUE(open_as<live::Lyrics>(g.app)); }},
      {"Escape in the lyrics", [](Gui& g) { g.app.dialog = live::Lyrics{"la"}; }, {K::Escape}, 0, closed},
      {"Escape after a render",
       [](Gui& g) { g.app.dialog = live::Rendered{"done", "/x.flac", {}}; },
       {K::Escape},
       0,
       closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The framework has already called SetUp once before the body, so each pass first takes down
    // what is there and then builds its own. The calls stay paired, since the framework's final
    // TearDown clears up after the last case.
    TearDown();
    SetUp();
    // Stands in the test body, so a Gui that was not made ends the whole test here, before the
    // steps below dereference it.
    ASSERT_TRUE(gui_);
    c.before(*gui_);
    gui_->key(c.key, c.mods);
    c.after(*gui_);
  }
  (void)kAlt;
}

}  // namespace
