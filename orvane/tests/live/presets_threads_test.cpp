// Presets in the live App on a silent player with real Draft builds: the
// chooser's rows and its letter jump, previous and next, opening single and
// layered presets, Undo of a layered load, the kept preset at start, the
// written preset file read back by the house's reader and by python3's
// json, deleting into the bin, and unsaved changes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "band_rig.hpp"
#include "files/json_text.hpp"
#include "live/preset_ids.hpp"
#include "live/settings.hpp"
#include "sound/built_ins.hpp"
#include "sound/preset_json.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::live::App;
using orvane::live::Chooser;
using orvane::live::Confirm;
using orvane::live::Routing;
using orvane::test::BandTest;
using orvane::test::python_reads;
using orvane::test::read_all;
using orvane::test::write_all;
using orvane_core::Params;

// One layer's JSON for a slot letter, on the start sound's voice (a piano's
// first build reads its body through TBB, which the thread sanitizer cannot
// follow), with a gain that tells the layers apart.
std::string layer_text(char slot, double gain, const char* extra = "") {
  // std::to_string writes six decimals, so 1 becomes 1.000000. Whole gains read back exactly,
  // which the EXPECT_EQ checks on gain rely on.
  return "{\"slot\": \"" + std::string(1, slot) +
         "\", \"base\": \"Smooth Tenor\", \"params\": {\"gain\": " + std::to_string(gain) + "}" + extra + "}";
}
// The room is named by slot letter: "B" here is expected back as room_slot 1.
std::string layered_text(const std::vector<std::string>& layers, const char* room = "A") {
  std::string text = "{\"layers\": [";
  for (std::size_t i = 0; i < layers.size(); ++i) text += (i ? ", " : "") + layers[i];
  return text + "], \"room\": \"" + room + "\"}";
}

// What a stream written by the App holds.
std::string read_stream(std::FILE* f) {
  // A stream open for both needs a flush or a seek between writing and reading.
  std::fflush(f);
  std::rewind(f);
  std::string out;
  // The character stays an int until it is compared, so a byte 0xFF is not taken for EOF.
  for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
  return out;
}

class Presets : public BandTest {
 protected:
  fs::path presets() const { return dir_ / "user" / "presets"; }
  // The text is written as given, so a test can store a preset that does not parse.
  fs::path preset(const std::string& name, const std::string& text) {
    const fs::path path = presets() / (name + ".json");
    write_all(path, text);
    return path;
  }
  std::string file_id(const fs::path& path) { return "file:" + path.string(); }
};

TEST_F(Presets, TheChooserHasHeadingsWhereTheFamilyChangesAndDescribesUserFiles) {
  auto rows = app().preset_items();
  const auto all = orvane::sound::built_ins();
  ASSERT_EQ(rows.front().first, "heading:" + all[0].family);
  EXPECT_EQ(rows[1], (std::pair<std::string, std::string>{"set:0", all[0].name + "\t" + all[0].description}));
  std::size_t headings = 0;
  // Counts a heading at the first row and wherever the family differs from the row before. A
  // family that came back later in the list would count twice, as the chooser would show it.
  for (std::size_t i = 0; i < all.size(); ++i) headings += i == 0 || all[i].family != all[i - 1].family;
  EXPECT_EQ(rows.size(), all.size() + headings);
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.first == "heading:saved"; }), 0);

  preset("Three", layered_text({layer_text('A', 0), layer_text('B', 0), layer_text('C', 0)}));
  preset("Broken", "not json");
  preset("Single", "{\"params\": {}}");
  ASSERT_EQ(::mkfifo((presets() / "Pipe.json").c_str(), 0600), 0);
  // Two MiB of spaces inside an otherwise valid layered preset: were it read, its row could not be
  // told from a small file's by a parse error.
  write_all(presets() / "Huge.json", "{\"layers\": [" + std::string(2u << 20, ' ') + "]}");
  rows = app().preset_items();  // neither the FIFO nor the huge file is waited on or read
  const auto saved = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.first == "heading:saved"; });
  ASSERT_NE(saved, rows.end());
  EXPECT_EQ(saved->second, "Your presets");
  std::vector<std::string> texts;
  for (auto it = saved + 1; it != rows.end(); ++it) texts.push_back(it->second);
  // Text before the tab is the name, and the rest describes it. The layer count appears for Three
  // alone; a file that cannot be read or parsed is still listed, with the plain description.
  EXPECT_EQ(texts, (std::vector<std::string>{"Broken\tYour saved preset.", "Huge\tYour saved preset.",
                                             "Pipe\tYour saved preset.", "Single\tYour saved preset.",
                                             "Three\tYour saved preset, 3 layers."}));
  // saved is the heading, so the five files sit at saved + 1 to saved + 5, and Three is the last
  // by name.
  EXPECT_EQ((saved + 5)->first, file_id(presets() / "Three.json"));
}

TEST_F(Presets, TheLetterJumpFoldsCaseSkipsMarksAndWraps) {
  Chooser chooser;
  // Row 0 is a heading that starts with B and must be passed over. The marks before a name do not
  // count as its start, and k5 has a mark with no name after it.
  chooser.rows = {{"heading:x", "Bees"},  {"k1", "(\u2022) Bravo"}, {"k2", "alpha"},
                  {"k3", "( ) ( ) Beta"}, {"k4", "\u00c9cole"},     {"k5", "(\u2022) "}};
  chooser.selected = 2;
  app().dialog = chooser;
  // The dialog holds its own copy of the chooser, so the selection is read from there and not from
  // the local variable.
  const auto selected = [&] { return std::get<Chooser>(*app().dialog).selected; };
  app().preset_by_letter(U'B');
  EXPECT_EQ(selected(), 3u) << "after the selection first";
  app().preset_by_letter(U'b');
  // From row 3 the search goes through 4 and 5, wraps to the heading at 0 and stops at row 1.
  EXPECT_EQ(selected(), 1u) << "wrapping past the end and the heading";
  app().preset_by_letter(U'a');
  EXPECT_EQ(selected(), 2u);
  app().preset_by_letter(U'a');
  EXPECT_EQ(selected(), 2u) << "the only row with the letter keeps it";
  // A small e with an acute accent finds the capital one in row 4, so case is folded beyond ASCII.
  app().preset_by_letter(U'\u00e9');
  EXPECT_EQ(selected(), 4u);
  // A letter that no row starts with leaves the selection alone.
  app().preset_by_letter(U'z');
  EXPECT_EQ(selected(), 4u);
  app().dialog = Confirm{};
  app().preset_by_letter(U'a');  // not a chooser: nothing
}

TEST_F(Presets, StepsFollowTheListWithoutWrapping) {
  auto& a = app();
  const auto all = orvane::sound::built_ins();
  auto order = a.preset_order();
  // Equal sizes show that the order has no headings, unlike preset_items().
  ASSERT_EQ(order.size(), all.size());
  EXPECT_EQ(a.preset_step(order, true), "set:1");
  EXPECT_EQ(a.preset_step(order, false), std::nullopt) << "the first row has none before it";
  // With a name that is not in the list there is no place to step from, so next gives the first
  // row and previous the last.
  a.preset_name = "Nothing Like It";
  EXPECT_EQ(a.preset_step(order, true), "set:0");
  EXPECT_EQ(a.preset_step(order, false), "set:" + std::to_string(all.size() - 1));

  // A user file named like a built-in: the one opened last is followed.
  const fs::path twin = preset(all[0].name, "{\"params\": {}}");
  order = a.preset_order();
  ASSERT_EQ(order.back(), (std::pair<std::string, std::string>{file_id(twin), all[0].name}));
  a.preset_name = all[0].name;
  // Two rows now share this name, and list_entry tells which is meant. The twin is the last row,
  // so the one before it is the last built-in and none follows.
  a.list_entry = std::pair{file_id(twin), all[0].name};
  EXPECT_EQ(a.preset_step(order, false), "set:" + std::to_string(all.size() - 1));
  EXPECT_EQ(a.preset_step(order, true), std::nullopt) << "the last row has none after it";
  // The same name with the built-in's id steps from row 0 instead.
  a.list_entry = std::pair{std::string("set:0"), all[0].name};
  EXPECT_EQ(a.preset_step(order, true), "set:1");

  // The tick's refresh, and a step that opens at once.
  a.tick();
  // has_prev and has_next are refreshed by the tick, from row 0 here because list_entry still
  // names set:0.
  EXPECT_FALSE(a.has_prev);
  EXPECT_TRUE(a.has_next);
  a.step_preset(true);
  EXPECT_EQ(a.preset_name, all[1].name);
  // The step clears listed_at, and the tick after it brings the two flags up to date for row 1.
  EXPECT_EQ(a.listed_at, std::nullopt);
  a.tick();
  EXPECT_TRUE(a.has_prev);
  ASSERT_TRUE(settle());
  // Unsaved changes ask first.
  a.params.values[0] += 0.5;
  a.step_preset(true);
  // An ASSERT, since the next line dereferences the dialog.
  ASSERT_TRUE(a.dialog);
  const auto& confirm = std::get<Confirm>(*a.dialog);
  EXPECT_EQ(confirm.button, "Open preset");
  EXPECT_EQ(confirm.text, "Open this preset? The changes you have made are not saved.");
  // The question carries the id to open, row 2 after row 1, and the current preset keeps its name
  // while the answer is open.
  EXPECT_EQ(std::get<orvane::live::ConfirmOpenPreset>(confirm.what).id, "set:2");
  EXPECT_EQ(a.preset_name, all[1].name);
}

TEST_F(Presets, APresetThatDoesNotReadChangesOnlyTheStatusLine) {
  auto& a = app();
  const fs::path bad = preset("Damaged", "this is not JSON");
  const Params before = a.params;
  const auto on = a.on;
  // open_preset takes the stream for its detailed message, so a temporary file lets the test read
  // it back.
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  a.open_preset(file_id(bad), err);
  const std::string said = read_stream(err);
  std::fclose(err);
  EXPECT_EQ(
      a.status,
      "Can't open the preset \u201cDamaged\u201d: the file is damaged or was made by another version of Cantiva.");
  // The stream gets the detail on a single line, while the status line has the plain sentence.
  EXPECT_TRUE(said.starts_with("preset Damaged: ")) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_EQ(a.params, before);
  EXPECT_EQ(a.on, on);
  // No rebuild is due and no preset is kept, so the failed open reaches neither the sound nor the
  // next start.
  EXPECT_EQ(a.rebuild_at, std::nullopt);
  EXPECT_EQ(orvane::live::setting(settings(), "preset"), std::nullopt);
}

TEST_F(Presets, LayeredLoadsMoveTheEditedSlotAndSayWhatLoaded) {
  auto& a = app();
  // D edited and on alone, with a sound of its own.
  a.switch_slot(3);
  ASSERT_TRUE(settle());
  a.params.set("gain", 3.0);
  const Params working = a.params;
  // The file fills A, B and C but not D, the slot being edited, so editing has to move. The gains
  // 1, 2 and 4 tell which layer landed where.
  const fs::path three =
      preset("Three", layered_text({layer_text('A', 1), layer_text('B', 2), layer_text('C', 4)}, "B"));
  a.open_preset(file_id(three));
  EXPECT_EQ(a.edited, 0u);
  EXPECT_EQ(a.slots[3].sound, working) << "D keeps the old working sound";
  EXPECT_EQ(a.on, (std::array<bool, 4>{true, true, true, false}));
  // params holds the working sound of the edited slot, now A, so the gain of the first layer is
  // found there and that of C in its slot.
  EXPECT_EQ(a.params.get("gain"), 1.0);
  EXPECT_EQ(a.slots[2].sound.get("gain"), 4.0);
  EXPECT_EQ(a.room_slot, 1u);
  EXPECT_EQ(a.band_pushed, a.on);
  EXPECT_TRUE(a.layered);
  EXPECT_TRUE(a.layout_before);
  EXPECT_EQ(a.list_entry, (std::pair{file_id(three), std::string("Three")}));
  EXPECT_EQ(a.status, "Loaded Three: 3 layers (A, B, C). Undo brings back the slots as they were.");
  ASSERT_TRUE(settle());

  // Layered over layered: C is no longer used and is vacated; a slot above
  // D goes to D.
  std::vector<orvane::sound::LayerPreset> two(2);
  // These layers are built by hand and handed to load_layers directly, which allows a slot number
  // beyond the four.
  two[0].params = two[1].params = a.params;
  two[0].params.set("gain", 5.0);
  two[0].room = false;
  two[1].params.set("gain", 6.0);
  two[1].slot = 5;
  two[1].level = -3.3f;
  // Bit n stands for channel n + 1, so these two bits are channels 1 and 10.
  two[1].channels = (1u << 0) | (1u << 9);
  a.load_layers(std::move(two), "Two");
  // Slot 5 is past D and lands in slot 3. A stays on, and B and C go off.
  EXPECT_EQ(a.on, (std::array<bool, 4>{true, false, false, true}));
  EXPECT_EQ(a.slots[2].name, "Smooth Tenor") << "vacated";
  EXPECT_EQ(a.slots[3].sound.get("gain"), 6.0);
  EXPECT_EQ(a.routing[3].channels, (1u << 0) | (1u << 9));
  EXPECT_EQ(a.status, "Loaded Two: 2 layers (A, D). Undo brings back the slots as they were.");
  ASSERT_TRUE(settle());
  // Settled, the mix has an engine for D and none for the vacated C.
  EXPECT_TRUE(orvane::test::mix_slots(a)[3].engine);
  EXPECT_FALSE(orvane::test::mix_slots(a)[2].engine);

  // A single sound over the layered band: the edited slot alone, routing
  // back to its start.
  a.routing[0].level_db = -6.0f;
  // Level and solo are moved off their start values so that their reset can be seen below.
  a.solo[0] = true;
  a.open_preset("set:1");
  EXPECT_EQ(a.on, (std::array<bool, 4>{true, false, false, false}));
  for (const Routing& r : a.routing) EXPECT_EQ(r, Routing{});
  EXPECT_FALSE(a.solo[0]);
  EXPECT_FALSE(a.layered);
  EXPECT_EQ(a.slots[3].name, "Smooth Tenor");
  // The single sound is scheduled through rebuild_at rather than built at once, so settle() has to
  // follow.
  EXPECT_TRUE(a.rebuild_at);
  // The setting holds the name and not the number it was opened by, so it still fits if the
  // built-ins change places.
  EXPECT_EQ(orvane::live::setting(settings(), "preset"), "set:" + orvane::sound::built_ins()[1].name);
  ASSERT_TRUE(settle());
}

TEST_F(Presets, ASingleSoundOverABandNotLayeredChangesOnlyTheEditedSlot) {
  auto& a = app();
  // Switching B on by hand does not make the band layered. That is the difference from the case
  // above, where a single sound cleared the other slots and their routing.
  a.toggle_layer(1);
  a.routing[1].level_db = -5.0f;
  ASSERT_TRUE(settle());
  const auto b = a.slots[1].sound;
  a.open_preset("set:0");
  EXPECT_EQ(a.on, (std::array<bool, 4>{true, true, false, false}));
  EXPECT_EQ(a.routing[1].level_db, -5.0f);
  EXPECT_EQ(a.slots[1].sound, b);
  EXPECT_EQ(orvane::live::setting(settings(), "preset"), "set:Smooth Tenor");
  EXPECT_EQ(a.list_entry, (std::pair{std::string("set:0"), std::string("Smooth Tenor")}));
  ASSERT_TRUE(settle());
}

TEST_F(Presets, UndoOfALayeredLoadPutsTheBandBack) {
  auto& a = app();
  a.toggle_layer(2);
  // The fields are level, delay, channel bits and octave. Each differs from its start value, so a
  // field lost on the way back would show.
  a.routing[2] = Routing{-4.0f, 20.0f, 0x0003, 1};
  a.use_room(2);
  a.muted[2] = true;
  ASSERT_TRUE(settle());
  const auto slots_before = a.slots[2].sound;
  const auto params_before = a.params;
  const auto name_before = a.preset_name;
  // B and D are the two slots that were off, so the load changes the state of all four and editing
  // moves to B.
  a.open_preset(file_id(preset("Pair", layered_text({layer_text('B', 1), layer_text('D', 2)}))));
  EXPECT_EQ(a.edited, 1u);
  ASSERT_TRUE(settle());
  auto layout = std::move(*a.layout_before);
  // Moving the value out leaves the optional engaged, so it has to be emptied by hand.
  a.layout_before.reset();
  const auto started = a.builds_started;
  a.restore_layout(std::move(layout));
  EXPECT_EQ(a.edited, 0u);
  EXPECT_EQ(a.on, (std::array<bool, 4>{true, false, true, false}));
  EXPECT_EQ(a.routing[2], (Routing{-4.0f, 20.0f, 0x0003, 1}));
  EXPECT_EQ(a.room_slot, 2u);
  // Mutes are not put back: C was muted before the load and is heard after Undo.
  EXPECT_FALSE(a.muted[2]);
  EXPECT_EQ(a.band_pushed, a.on);
  EXPECT_EQ(a.params, params_before);
  EXPECT_EQ(a.preset_name, name_before);
  EXPECT_EQ(a.slots[2].sound, slots_before);
  EXPECT_FALSE(a.layered);
  EXPECT_TRUE(a.keep_status);
  // A and C are built again, while B and D just go off and need no build.
  EXPECT_EQ(a.builds_started - started, 2u) << "slots A and C";
  ASSERT_TRUE(settle());
  const auto mix = orvane::test::mix_slots(a);
  EXPECT_TRUE(mix[0].engine && mix[2].engine);
  EXPECT_FALSE(mix[1].engine || mix[3].engine);

  // All four off: no build, the layers still brought in line.
  orvane::live::Layout silent;
  silent.on = {false, false, false, false};
  const auto before = a.builds_started;
  a.restore_layout(std::move(silent));
  EXPECT_EQ(a.builds_started, before);
  // Without a build landing, the engine of A still has to leave the mix.
  EXPECT_FALSE(orvane::test::mix_slots(a)[0].engine);
}

TEST_F(Presets, TheWrittenFileReadsBackAsTheBand) {
  auto& a = app();
  // One sound: a curve and empty lyrics.
  ASSERT_TRUE(a.params.set_curve("hardness", {0.1, 0, 0, 0, 0, 0, 0, -0.2}));
  // An empty string is not the same as no lyrics: the writer puts out the key with "", and the
  // reader turns it into none.
  a.params.lyrics = std::string();
  // preset_json() returns the JSON together with the slots it was taken from.
  auto [single, from] = a.preset_json();
  EXPECT_EQ(from, (std::vector<std::size_t>{0}));
  std::vector<std::string> keys;
  for (auto it = single.begin(); it != single.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"base", "curves", "lyrics", "params"}));
  EXPECT_EQ(single["lyrics"], "");
  // Parameters at their defaults are written too, not just the changed ones.
  EXPECT_EQ(single["params"].size(), orvane_core::params::kParamCount);
  const fs::path one = dir_ / "one.json";
  write_all(one, orvane::live::preset_text(single));
  // python3 prints the same value back in the same form, byte for byte.
  auto again = orvane::test::run_child({"/usr/bin/python3", "-c",
                                        "import json,sys\nd=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                                        "sys.stdout.write(json.dumps(d,indent=2,sort_keys=True,ensure_ascii=False))",
                                        one.string()},
                                       orvane::test::environment_without({}));
  ASSERT_EQ(again.code, 0) << again.out;
  // Byte equality checks indent, key order and number form at once. It holds while no value needs
  // an exponent: python3 prints 1e-07 where the preset file has 1e-7.
  EXPECT_EQ(again.out, read_all(one));
  auto read = orvane::sound::load_preset_layers(one, "default");
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->layered);
  EXPECT_EQ(read->layers.front().params.values, a.params.values);
  EXPECT_EQ(read->layers.front().params.curves, a.params.curves);
  EXPECT_EQ(read->layers.front().params.lyrics, std::nullopt) << "the reader takes empty lyrics as none";

  // A and C on: the layered form (a level above 12 dB is written as it
  // stands and read back at 12).
  a.params.set_lyrics("la la");
  a.toggle_layer(2);
  // 0xFFFF sets all sixteen channel bits, which the file writes as "all" rather than as a list.
  a.routing[0] = Routing{-3.3f, 12.5f, 0xFFFF, -2};
  a.routing[2] = Routing{12.5f, 0.0f, (1u << 0) | (1u << 9), 3};
  a.slots[2].sound.set("gain", 2.0);
  a.use_room(2);
  auto [band, slots] = a.preset_json();
  EXPECT_EQ(slots, (std::vector<std::size_t>{0, 2}));
  const std::string text = orvane::live::preset_text(band);
  // The level is a float widened to double, so -3.3 shows the digits the float really holds.
  EXPECT_NE(text.find("\"level\": -3.299999952316284"), std::string::npos);
  EXPECT_NE(text.find("\"channels\": \"all\""), std::string::npos);
  // Bits 0 and 9 are written as channels 1 and 10, counting from one.
  EXPECT_NE(text.find("\"channels\": [\n        1,\n        10\n      ]"), std::string::npos);
  EXPECT_NE(text.find("\"room\": \"C\""), std::string::npos);
  EXPECT_NE(text.back(), '\n');
  const fs::path two = dir_ / "two.json";
  write_all(two, text);
  // json.tool fails on text that is not JSON, so an exit code of 0 is a second parser's word that
  // the file is well formed.
  auto tool = orvane::test::run_child({"/usr/bin/python3", "-m", "json.tool", two.string()},
                                      orvane::test::environment_without({}));
  EXPECT_EQ(tool.code, 0) << tool.out;
  auto layers = orvane::sound::load_preset_layers(two, "default");
  ASSERT_TRUE(layers) << layers.error();
  ASSERT_TRUE(layers->layered);
  ASSERT_EQ(layers->layers.size(), 2u);
  const auto& l0 = layers->layers[0];
  const auto& l1 = layers->layers[1];
  EXPECT_EQ(l0.params, a.params);
  EXPECT_EQ(l1.params, a.slots[2].sound);
  // The layer's fields are put back into a Routing to compare them in one go. -3.3f comes back
  // exactly, because the written digits are enough to restore the float.
  EXPECT_EQ((Routing{l0.level, l0.delay, l0.channels, l0.octave}), a.routing[0]);
  // The reader holds the level at 12, so this differs from routing[2], while the text itself has
  // 12.5.
  EXPECT_EQ((Routing{l1.level, l1.delay, l1.channels, l1.octave}), (Routing{12.0f, 0.0f, (1u << 0) | (1u << 9), 3}));
  EXPECT_NE(text.find("\"level\": 12.5"), std::string::npos);
  EXPECT_EQ(l0.slot, 0u);
  EXPECT_EQ(l1.slot, 2u);
  EXPECT_FALSE(l0.room);
  // The single room letter of the file becomes a flag on each layer, true for the one in slot C.
  EXPECT_TRUE(l1.room);

  // Only C on, not edited: the edited slot's sound, single.
  a.toggle_layer(0);
  EXPECT_EQ(a.edited, 2u) << "turning A off hands editing to C";
  auto [alone, alone_from] = a.preset_json();
  EXPECT_EQ(alone_from, (std::vector<std::size_t>{2}));
  // With one layer on, the file takes the single form, without a layers key.
  EXPECT_FALSE(alone.contains("layers"));
  ASSERT_TRUE(settle());
}

TEST_F(Presets, DeletedPresetsGoToTheBin) {
  auto& a = app();
  // The App starts on a built-in, so there is no file to delete and no question is asked.
  a.delete_preset();
  EXPECT_EQ(a.status, "A built-in preset can't be deleted. Only your own presets can.");
  EXPECT_FALSE(a.dialog);
  // The second round deletes a file of the same name again. The bin must keep both, so the later
  // one becomes Mine_2.json.
  for (int round = 0; round < 2; ++round) {
    const fs::path file = preset("Mine", "{\"params\": {}}");
    // The name differs from the file's in case. The question shows it as the App has it, but
    // carries the path of the real file.
    a.preset_name = "MINE";
    a.delete_preset();
    ASSERT_TRUE(a.dialog);
    const auto& confirm = std::get<Confirm>(*a.dialog);
    EXPECT_EQ(confirm.button, "Delete");
    EXPECT_EQ(confirm.text, "Delete the preset \u201cMINE\u201d?");
    const auto& what = std::get<orvane::live::ConfirmDeletePreset>(confirm.what);
    EXPECT_EQ(what.file, file.string());
    a.delete_preset_file(file, "Mine");
    EXPECT_EQ(a.status, "Preset deleted: Mine.");
    EXPECT_FALSE(fs::exists(file));
  }
  EXPECT_TRUE(fs::is_regular_file(presets() / "deleted" / "Mine.json"));
  EXPECT_TRUE(fs::is_regular_file(presets() / "deleted" / "Mine_2.json"));
  // The last row is a built-in, so no user preset is left and the presets/deleted folder was not
  // searched.
  EXPECT_EQ(a.preset_items().back().first.rfind("set:", 0), 0u) << "the bin is not listed";

  // A bin that cannot be made leaves the preset where it was.
  fs::remove_all(presets() / "deleted");
  // A plain file now has the bin's name, so the folder cannot be made and the move has nowhere to
  // go.
  write_all(presets() / "deleted", "a file");
  const fs::path kept = preset("Kept", "{\"params\": {}}");
  a.delete_preset_file(kept, "Kept");
  EXPECT_TRUE(a.status.starts_with("The preset Kept could not be deleted: ")) << a.status;
  EXPECT_TRUE(fs::exists(kept));
}

TEST_F(Presets, UnsavedChanges) {
  auto& a = app();
  EXPECT_FALSE(a.unsaved());
  // Differences are compared with a tolerance that lies between these two steps: 1e-10 passes as
  // equal and 1e-8 counts as a change.
  a.params.values[5] = a.opened.values[5] + 1e-10;
  EXPECT_FALSE(a.changed());
  a.params.values[5] = a.opened.values[5] + 1e-8;
  EXPECT_TRUE(a.changed());
  a.params = a.opened;
  a.params.set_lyrics("la la");
  EXPECT_FALSE(a.changed()) << "lyrics alone";
  ASSERT_TRUE(a.params.set_curve("strike", {0, 0.1, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(a.changed());
  a.params = a.opened;
  a.toggle_layer(1);
  a.slots[1].sound.values[7] += 0.5;
  // changed() looks at the edited slot, A. unsaved() also covers B, which is on and has been
  // altered.
  EXPECT_FALSE(a.changed());
  EXPECT_TRUE(a.unsaved());
  a.ask_quit();
  ASSERT_TRUE(a.dialog);
  const auto& confirm = std::get<Confirm>(*a.dialog);
  EXPECT_EQ(confirm.button, "Discard and exit");
  EXPECT_EQ(confirm.text, "There are unsaved changes. Exit without saving?");
  EXPECT_TRUE(std::holds_alternative<orvane::live::ConfirmQuit>(confirm.what));
  ASSERT_TRUE(settle());
}

// The kept preset at start: a vanished file is said and the start sound
// stays; one that is there sounds before the App is handed over.
class KeptPreset : public orvane::test::AppTest {};

TEST_F(KeptPreset, AVanishedFileIsSaidAndOneThatIsThereSoundsAtStart) {
  orvane::test::FakeDevices devices;
  auto a = args();
  a.silent = true;
  // No file is made at this path, so the kept preset is gone by the time the App starts.
  orvane::live::keep_setting(settings(), "preset", "file:" + (dir_ / "x.json").string());
  {
    auto app = start(a, devices);
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ(app->status, "The preset \u201cx\u201d isn't there any more. Cantiva starts on Smooth Tenor.");
    EXPECT_EQ(app->preset_name, "Smooth Tenor");
  }
  // This kept id leads to a plain start, with no message on the status line.
  orvane::live::keep_setting(settings(), "preset", "builtin:default");
  {
    auto app = start(a, devices);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->status, "");
  }
  const fs::path file = dir_ / "user" / "presets" / "Bright.json";
  write_all(file, "{\"base\": \"Smooth Tenor\", \"params\": {\"gain\": 4}}");
  orvane::live::keep_setting(settings(), "preset", "file:" + file.string());
  auto app = start(a, devices);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->preset_name, "Bright");
  // No build is running or due when start() returns, so the gain below belongs to an engine that
  // is already in place.
  EXPECT_TRUE(app->builds.empty());
  EXPECT_FALSE(app->rebuild_at);
  EXPECT_EQ(app->engine_gain[0], 4.0) << "the kept preset's engine has landed";
  // find gives a position: 1 is right after the opening brace of the printed dict, so preset is
  // its first key and still holds the file id.
  EXPECT_EQ(python_reads(settings()).find("'preset': 'file:"), 1u);
}

}  // namespace

namespace {

TEST_F(KeptPreset, ALayeredStartPresetFillsTheBandWithNothingToUndoAndTheKeptOneWaits) {
  orvane::test::FakeDevices devices;
  auto a = args();
  a.silent = true;
  const fs::path band = dir_ / "Band.json";
  write_all(band, layered_text({layer_text('A', 1), layer_text('C', 2)}, "C"));
  // The file given for the start and the kept setting name different sounds, which shows below
  // that the file wins.
  a.sound.preset_file = band;
  orvane::live::keep_setting(settings(), "preset", "set:Smooth Tenor");
  auto app = start(a, devices);
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(app->on, (std::array<bool, 4>{true, false, true, false}));
  EXPECT_EQ(app->room_slot, 2u);
  EXPECT_EQ(app->slots[2].name, "Band");
  EXPECT_EQ(app->preset_name, "Band") << "the command line's sound, not the kept one";
  EXPECT_TRUE(app->layered);
  // There was no earlier band to go back to, so no layout is stored.
  EXPECT_FALSE(app->layout_before);
  EXPECT_EQ(app->status, "Loaded Band: 2 layers (A, C). Undo brings back the slots as they were.");
  // Builds may still be running after a layered start, so the App is ticked until they have
  // landed.
  ASSERT_TRUE(orvane::test::tick_until(*app, [&] { return app->builds.empty(); }));
}

}  // namespace
