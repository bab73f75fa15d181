// The composing program's asks answered by the live App on a silent player:
// python3-liblo plays Melvarre, sends each ask to the App's OSC port and
// prints the answer that comes back to its own port, while the test ticks
// the App. Channels (the refusals, slots added as copies and turned off
// again), the band's room, and the preset list and choosing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../osc/peers.hpp"
#include "band_rig.hpp"
#include "sound/built_ins.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::test::BandTest;
using orvane::test::PeerProgram;
using orvane::test::write_all;

// One answer as the peer printed it: the address, the type letters and the
// arguments as text.
struct Heard {
  std::string address;
  std::string types;
  std::vector<std::string> args;
};

// Splits off four fields at single spaces, keeps the second and third, and takes what follows as
// the arguments. "0.01 /ov/space_set s 9000 Concert Hall" gives the address "/ov/space_set", the
// types "s" and the one argument "Concert Hall".
Heard parse(const std::string& line) {
  Heard h;
  std::size_t at = 0;
  std::vector<std::string> fields;
  for (int i = 0; i < 4; ++i) {
    const auto space = line.find(' ', at);
    // A line that is cut short, or empty because no answer came, gives a Heard with nothing in it,
    // so the caller's comparisons fail instead of the parsing.
    if (space == std::string::npos) return h;
    fields.push_back(line.substr(at, space - at));
    at = space + 1;
  }
  h.address = fields[1];
  h.types = fields[2];
  const std::string rest = line.substr(at);
  std::size_t from = 0;
  // The type letters set how many arguments there are, so args has one entry for each letter even
  // when some are empty.
  for (std::size_t i = 0; i < h.types.size(); ++i) {
    // The last argument takes the whole rest of the line, so a bar inside it is kept; bars
    // separate only the arguments before it.
    const auto bar = i + 1 < h.types.size() ? rest.find('|', from) : std::string::npos;
    h.args.push_back(rest.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
    from = bar == std::string::npos ? rest.size() : bar + 1;
  }
  return h;
}

// Gives each test an App that listens on a free port, and runs one whole ask at a time: a new peer
// process sends it, the test's own thread ticks the App, and the printed line is parsed. The tests
// then compare both the answer and the App's state.
class OscAsks : public BandTest {
 protected:
  void SetUp() override {
    BandTest::SetUp();
    app().osc_port = orvane::test::free_port();
    app().listen_osc();
    // A fatal failure in SetUp keeps the test body from running, so ask can use osc_in without
    // checking it.
    ASSERT_TRUE(app().osc_in) << app().status;
  }

  // Sends one ask (python peer's "send" form: "i:3", "s:text") and ticks the
  // App until the answer is back.
  Heard ask(const std::string& path, const std::vector<std::string>& values) {
    std::vector<std::string> args{"send", std::to_string(app().osc_in->port()), "5", path};
    args.insert(args.end(), values.begin(), values.end());
    PeerProgram peer(orvane::test::python_peer(args));
    // EXPECT and not ASSERT, since gtest's fatal checks can't be used in a function that returns a
    // value.
    EXPECT_TRUE(peer.started());
    const auto until = std::chrono::steady_clock::now() + 10s;
    // A newline means that the answer is complete. The App has to be ticked while waiting, as
    // nothing else here does it; read_for paces the loop, and the deadline ends it when no answer
    // comes.
    while (peer.text().find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      app().tick();
      peer.read_for(10ms);
    }
    const std::string line = peer.line(0ms);
    peer.stop();
    EXPECT_FALSE(line.empty()) << "no answer to " << path;
    return parse(line);
  }

  // Returns the answer's text. Refusals come back on "/ov/channels_set" like successes do, so one
  // address check serves both and only the text tells them apart.
  std::string channels(const std::vector<int>& numbers) {
    std::vector<std::string> values;
    for (const int n : numbers) values.push_back("i:" + std::to_string(n));
    const Heard h = ask("/ov/channels", values);
    EXPECT_EQ(h.address, "/ov/channels_set");
    return h.args.empty() ? std::string() : h.args[0];
  }
};

TEST_F(OscAsks, ChannelsRefusedChangeNothing) {
  app().status = "before";
  const struct {
    std::vector<int> numbers;
    const char* answer;
  } rows[] = {
      {{}, "Nothing changed: the channels asked for ([]) are not one to 4 channels, each 1 to 16 (0: all)."},
      {{17}, "Nothing changed: the channels asked for ([17]) are not one to 4 channels, each 1 to 16 (0: all)."},
      {{1, 2, 3, 4, 5}, "Nothing changed: Cantiva has 4 slots, and 5 channels were asked for."},
      {{1, 2, 3, 4, -3},
       "Nothing changed: the channels asked for ([1, 2, 3, 4, -3]) are not one to 4 channels, each 1 to 16 (0: all)."},
  };
  // The last two rows fix the order of the checks: five valid channels are refused for their
  // count, but five with -3 among them are refused for the bad number. The status and slot A's
  // mask must survive each refusal.
  for (const auto& row : rows) {
    EXPECT_EQ(channels(row.numbers), row.answer);
    EXPECT_EQ(app().status, "before");
    EXPECT_EQ(app().on, (std::array<bool, 4>{true, false, false, false}));
    EXPECT_EQ(app().routing[0].channels, 0xFFFF);
  }
  // 0 is a valid number and stands for all channels. Unlike a refusal, an accepted ask also writes
  // the status line.
  EXPECT_EQ(channels({0}), "Layer 1 (slot A, Smooth Tenor) on all channels.");
  EXPECT_EQ(app().status, "Melvarre set the channels: Layer 1 (slot A, Smooth Tenor) on all channels.");
}

TEST_F(OscAsks, AddedSlotsAreCopiesAndGoWhenTheirChannelIsUnchanged) {
  auto& a = app();
  a.preset_name = "Source Voice";
  a.routing[0].level_db = -3.0f;
  a.routing[0].octave = 1;
  // Only slot A is on, so three channels need two more slots, and each added slot costs one build:
  // hence started + 2 below.
  const auto started = a.builds_started;
  EXPECT_EQ(channels({1, 2, 3}),
            "Layer 1 (slot A, Source Voice) on channel 1; layer 2 (slot B, added: Source Voice, as slot A) on "
            "channel 2; layer 3 (slot C, added: Source Voice, as slot A) on channel 3.");
  EXPECT_EQ(a.on, (std::array<bool, 4>{true, true, true, false}));
  EXPECT_EQ(a.builds_started, started + 2);
  // Channel n is bit n - 1 of the mask, so slots A, B and C on channels 1, 2 and 3 have the masks
  // 1, 2 and 4.
  for (std::size_t s = 0; s < 3; ++s) EXPECT_EQ(a.routing[s].channels, 1u << s) << s;
  for (std::size_t s : {1u, 2u}) {
    EXPECT_EQ(a.slots[s].name, "Source Voice");
    // The copy takes slot A's sound, name, level and octave, but not its undo steps.
    EXPECT_EQ(a.slots[s].sound, a.params);
    EXPECT_TRUE(a.slots[s].undo.empty());
    EXPECT_EQ(a.routing[s].level_db, -3.0f);
    EXPECT_EQ(a.routing[s].octave, 1);
    EXPECT_TRUE(a.osc_added[s].added);
  }
  // The builds have to finish before the mix can be checked for the new slots' engines.
  ASSERT_TRUE(settle());
  const auto mix = orvane::test::mix_slots(a);
  EXPECT_TRUE(mix[1].engine && mix[2].engine);
  EXPECT_EQ(mix[2].routing.mask, 1u << 2);

  // C's channel changed by hand since: it stays.
  a.routing[2].channels = 0x00F0;
  // One channel leaves B and C over. B still has the mask it was given and is turned off; C's mask
  // differs, so C stays on, keeps its added mark and is not mentioned in the answer.
  EXPECT_EQ(channels({1}),
            "Layer 1 (slot A, Source Voice) on channel 1; slot B (added before by Melvarre) turned off.");
  EXPECT_EQ(a.on, (std::array<bool, 4>{true, false, true, false}));
  EXPECT_FALSE(a.osc_added[1].added);
  EXPECT_TRUE(a.osc_added[2].added);
  // With the given mask back, C counts as unchanged again: what matters is the mask at the time of
  // the ask, not whether it was ever touched.
  a.routing[2].channels = 1u << 2;
  EXPECT_EQ(channels({1}),
            "Layer 1 (slot A, Source Voice) on channel 1; slot C (added before by Melvarre) turned off.");
  EXPECT_EQ(a.on, (std::array<bool, 4>{true, false, false, false}));
}

TEST_F(OscAsks, ChannelsGoToTheSlotsOnInOrder) {
  auto& a = app();
  // A and C are on, so they take the first two numbers in slot order. The third number finds no
  // slot that is on, and B, the first free one, is added for it.
  a.toggle_layer(2);
  a.slots[2].name = "Other Voice";
  EXPECT_EQ(channels({3, 0, 5}),
            "Layer 1 (slot A, Smooth Tenor) on channel 3; layer 2 (slot C, Other Voice) on all channels; layer 3 "
            "(slot B, added: Smooth Tenor, as slot A) on channel 5.");
  EXPECT_EQ(a.routing[0].channels, 1u << 2);
  EXPECT_EQ(a.routing[2].channels, 0xFFFF);
  EXPECT_EQ(a.routing[1].channels, 1u << 4);
  EXPECT_TRUE(a.osc_added[1].added);
  // C was turned on by the test and only got a channel, so it must not be marked as added.
  EXPECT_FALSE(a.osc_added[2].added);
  ASSERT_TRUE(settle());
}

TEST_F(OscAsks, RoomSetOnceAnsweredAlways) {
  auto& a = app();
  a.toggle_layer(1);
  ASSERT_TRUE(settle());
  const auto started = a.builds_started;
  Heard h = ask("/ov/space", {"s:concert-hall"});
  EXPECT_EQ(h.address, "/ov/space_set");
  EXPECT_EQ(h.args, std::vector<std::string>{"Concert Hall"});
  // Two slots are on, so the new room costs two builds.
  EXPECT_EQ(a.builds_started, started + 2);
  EXPECT_EQ(a.status, "Melvarre set the band's room: Concert Hall.");
  const auto& space = orvane_core::mix::selections::space();
  // The room reaches slots that are off as well, here D, and both the current and the opened
  // sounds.
  for (const auto* p : {&a.params, &a.opened, &a.slots[1].sound, &a.slots[3].opened})
    EXPECT_EQ(space.current(*p)->name, "Concert Hall");
  ASSERT_TRUE(settle());

  a.status = "kept";
  // The name matches whatever its case. The room is already set, so the answer comes again, in the
  // proper spelling, with no build and no new status.
  h = ask("/ov/space", {"s:CONCERT HALL"});
  EXPECT_EQ(h.args, std::vector<std::string>{"Concert Hall"});
  EXPECT_EQ(a.builds_started, started + 2);
  EXPECT_EQ(a.status, "kept");

  h = ask("/ov/space", {"s:Nowhere"});
  EXPECT_EQ(h.address, "/ov/space_error");
  EXPECT_EQ(h.args, (std::vector<std::string>{
                        "Nowhere",
                        "Cantiva has no space called \"Nowhere\"; its spaces: Dry, Close, Player Perspective, Living "
                        "Room, Studio, Pop Plate, Jazz Club, Chamber Hall, Concert Hall, Scoring Stage, Cathedral, "
                        "Cavern."}));
  EXPECT_EQ(a.status, "kept");
}

class OscPresets : public OscAsks {
 protected:
  // Writes a preset file into the user's preset folder; its stem is the name that the App shows
  // for it.
  fs::path file(const std::string& stem, const std::string& text) {
    const fs::path path = dir_ / "user" / "presets" / (stem + ".json");
    write_all(path, text);
    return path;
  }
  static std::string layered() {
    return R"({"layers": [{"slot": "A", "base": "Smooth Tenor", "params": {"gain": 1}},)"
           R"( {"slot": "B", "base": "Smooth Tenor", "params": {"gain": 2}}], "room": "A"})";
  }
};

TEST_F(OscPresets, ListsWithAndWithoutAChannel) {
  const fs::path single = file("Mine", R"({"base": "Smooth Tenor", "params": {"gain": 1}})");
  file("Pair", layered());
  const auto all = orvane::sound::built_ins();
  ASSERT_EQ(all.size(), 34u);

  Heard h = ask("/ov/presets", {});
  EXPECT_EQ(h.address, "/ov/presets_list");
  // Two leading values, the current id and the unsaved flag, then id, name and family for each of
  // the 34 built-ins and 2 files: 2 + 3 * 36 = 110.
  ASSERT_EQ(h.args.size(), 2u + 3u * 36u);
  EXPECT_EQ(h.types.substr(0, 2), "si");
  EXPECT_EQ(h.args[0], "set:Smooth Tenor");
  EXPECT_EQ(h.args[1], "0");
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(h.args[2 + 3 * i], "set:" + all[i].name);
    EXPECT_EQ(h.args[3 + 3 * i], all[i].name);
    EXPECT_EQ(h.args[4 + 3 * i], all[i].family);
  }
  // The files follow the built-ins, so the first one starts at 2 + 3 * 34 = 104 and the name of
  // the second is at 108.
  const std::size_t files = 2 + 3 * all.size();
  EXPECT_EQ(h.args[files], "file:" + single.string());
  EXPECT_EQ(h.args[files + 1], "Mine");
  EXPECT_EQ(h.args[files + 2], "Your presets");
  EXPECT_EQ(h.args[files + 4], "Pair");

  // Channel 5 has no slot: no current id, and the layered file left out.
  app().routing[0].channels = 1;
  (void)app().params.set("gain", app().params.get("gain") + 1.0);
  h = ask("/ov/presets", {"i:5"});
  ASSERT_EQ(h.args.size(), 2u + 3u * 35u);
  EXPECT_EQ(h.args[0], "");
  // The gain has just been changed, yet the flag is 0, as no slot on channel 5 could have unsaved
  // changes.
  EXPECT_EQ(h.args[1], "0");
  EXPECT_EQ(h.args.back(), "Your presets");
  EXPECT_EQ(h.args[h.args.size() - 2], "Mine");
  // Without a channel the edited slot's change is unsaved.
  h = ask("/ov/presets", {});
  EXPECT_EQ(h.args[1], "1");
}

TEST_F(OscPresets, Choosing) {
  auto& a = app();
  const fs::path pair = file("Pair", layered());
  const std::string pair_id = "file:" + pair.string();

  // A refusal carries the id asked for first and the reason second, so the text is in args[1].
  Heard h = ask("/ov/preset", {"s:" + pair_id, "i:1"});
  EXPECT_EQ(h.address, "/ov/preset_error");
  EXPECT_EQ(h.args[1], "Pair has several layers: it is for the whole program, not one layer.");
  h = ask("/ov/preset", {"s:No Such Thing"});
  EXPECT_EQ(h.args[1], "Cantiva has no preset No Such Thing.");
  a.routing[0].channels = 1;
  h = ask("/ov/preset", {"s:set:Smooth Tenor", "i:7"});
  EXPECT_EQ(h.args[1], "No layer of Cantiva listens on channel 7.");

  (void)a.params.set("gain", a.params.get("gain") + 1.0);
  const std::string second = orvane::sound::built_ins()[1].name;
  const auto before = a.params;
  a.status = "kept";
  // Slot A has an unsaved change, so the choice is answered with "unsaved" and nothing is touched.
  // The same ask with a further 1 goes through.
  h = ask("/ov/preset", {"s:set:" + second, "i:1"});
  EXPECT_EQ(h.args, (std::vector<std::string>{"set:" + second, "unsaved"}));
  EXPECT_EQ(a.params, before);
  EXPECT_EQ(a.status, "kept");
  h = ask("/ov/preset", {"s:set:" + second, "i:1", "i:1"});
  EXPECT_EQ(h.address, "/ov/preset_set");
  EXPECT_EQ(h.args, (std::vector<std::string>{"set:" + second, second, "1"}));
  EXPECT_EQ(a.preset_name, second);
  EXPECT_EQ(a.status, "Melvarre chose " + second + " for channel 1 (slot A).");
  // Choosing a preset for a channel leaves the slot's own channel as it was.
  EXPECT_EQ(a.routing[0].channels, 1);
  ASSERT_TRUE(settle());

  // The whole program: unsaved refused, forced opens every layer.
  (void)a.params.set("gain", a.params.get("gain") + 1.0);
  h = ask("/ov/preset", {"s:" + pair_id});
  EXPECT_EQ(h.args[1], "unsaved");
  EXPECT_FALSE(a.on[1]);
  // Channel 0 means the whole program, as leaving it out does; it has to be given here so that the
  // forcing 1 can follow it.
  h = ask("/ov/preset", {"s:" + pair_id, "i:0", "i:1"});
  EXPECT_EQ(h.args, (std::vector<std::string>{pair_id, "Pair", "0"}));
  EXPECT_EQ(a.on, (std::array<bool, 4>{true, true, false, false}));
  EXPECT_TRUE(a.layered);
  EXPECT_EQ(a.status, "Melvarre chose the preset Pair.");
  ASSERT_TRUE(settle());
}

TEST_F(OscPresets, DamagedFileSaysSoOnTheErrorStream) {
  const fs::path bad = file("Bad", "{\"base\": ");
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  const orvane::osc::PresetAsk asked{"file:" + bad.string(), 0, true, {}};
  // Called directly and not through a peer, so that the test can pass its own error stream and
  // read it back.
  const auto answer = app().preset_answer(asked, err);
  std::fflush(err);
  // A stream just written to must be repositioned before it is read, and the text starts at the
  // beginning.
  std::rewind(err);
  std::string said;
  for (int c; (c = std::fgetc(err)) != EOF;) said += static_cast<char>(c);
  std::fclose(err);
  // rfind from position 0 tests only for a prefix, so whatever detail follows the path is left
  // open.
  EXPECT_EQ(said.rfind("preset Bad: invalid preset file " + bad.string(), 0), 0u) << said;
  EXPECT_EQ(said.back(), '\n');
  ASSERT_EQ(answer.args.size(), 2u);
  EXPECT_EQ(answer.address, "/ov/preset_error");
  EXPECT_EQ(answer.args[1].s,
            "Can't open the preset \u201cBad\u201d: the file is damaged or was made by another version of Cantiva.");
}

}  // namespace
