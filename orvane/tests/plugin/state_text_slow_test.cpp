// The plug-in's state text: what the hosted app writes, what it reads back
// (limits and defaults for what is out of range or of the wrong type), what
// it refuses, and that a text read and written again is the same text.
// Its loads build the band's engines (a piano's body through oneTBB, which
// ThreadSanitizer cannot see into), so it is a slow test, not a threads one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "live/app_rig.hpp"
#include "plugin/state_text.hpp"
#include "sound/touch.hpp"

namespace {

using nlohmann::json;
using orvane::live::App;
using orvane::plugin::load_piano_text;
using orvane::plugin::piano_text;
using orvane::sound::Touch;
using orvane::test::FakeDevices;

class StateText : public orvane::test::AppTest {
 protected:
  App hosted() {
    auto a = args();
    a.settings.reset();
    a.host = orvane::live::HostSetting{48000};
    auto app = start(a, devices_);
    EXPECT_TRUE(app) << app.error();
    return std::move(*app);
  }

  // The text as python3's json module reads it: whether it has white space
  // outside strings or an object whose keys are out of byte order, and the
  // value written back with sorted keys (compared by value with ours).
  json python_reads(const std::string& text) {
    const auto path = dir_ / "state.json";
    orvane::test::write_all(path, text);
    auto run =
        orvane::test::run_child({"/usr/bin/python3", "-c",
                                 "import json,re,sys\n"
                                 "t=open(sys.argv[1],encoding='utf-8').read()\n"
                                 "bad=[]\n"
                                 "def hook(pairs):\n"
                                 "  keys=[k for k,_ in pairs]\n"
                                 "  if keys!=sorted(keys,key=lambda k:k.encode()): bad.append(keys)\n"
                                 "  return dict(pairs)\n"
                                 "v=json.loads(t,object_pairs_hook=hook)\n"
                                 "if re.search(r'\\s',re.sub(r'\"(?:[^\"\\\\]|\\\\.)*\"','',t)): bad.append('space')\n"
                                 "print(json.dumps(v,sort_keys=True) if not bad else 'bad '+repr(bad),end='')",
                                 path.string()},
                                orvane::test::environment_without({}));
    EXPECT_EQ(run.code, 0) << run.out;
    return json::parse(run.out, nullptr, false);
  }

  // Loads the text, writes the app's text, reads that back and writes again:
  // the two written texts must be the same.
  std::string round(App& app, const std::string& text) {
    const auto refused = load_piano_text(app, text);
    EXPECT_FALSE(refused) << text << ": " << refused.value_or("");
    const std::string once = piano_text(app);
    EXPECT_FALSE(load_piano_text(app, once));
    EXPECT_EQ(piano_text(app), once) << text;
    EXPECT_EQ(python_reads(once), json::parse(once)) << once;
    return once;
  }

  FakeDevices devices_;
};

TEST_F(StateText, ReadsWritesAndReadsBackEveryEdgeCase) {
  App app = hosted();
  const std::string all16 = "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]";
  struct Row {
    std::string text;
    std::function<void(const App&, const json&)> check;
  };
  const auto slots_on = [](const App& a) {
    std::string s;
    for (std::size_t i = 0; i < 4; ++i)
      if (a.on[i]) s += orvane::live::slot_letter(i);
    return s;
  };
  const Row rows[] = {
      {R"({"layers":[{"slot":"B"}]})",
       [&](const App& a, const json& w) {
         EXPECT_EQ(slots_on(a), "B");
         EXPECT_FALSE(w.contains("room"));
         ASSERT_EQ(w["layers"].size(), 1u);
         EXPECT_EQ(w["layers"][0]["slot"], "B");
       }},
      {R"({"layers":[{"slot":"A"},{"slot":"C"}],"room":"C"})",
       [&](const App& a, const json& w) {
         EXPECT_EQ(slots_on(a), "AC");
         EXPECT_EQ(a.room_slot, 2u);
         EXPECT_EQ(w["room"], "C");
         EXPECT_EQ(w["layers"][0]["slot"], "A");
         EXPECT_EQ(w["layers"][1]["slot"], "C");
       }},
      {R"({"layers":[{"slot":"B"},{"slot":"C"}]})",
       [&](const App& a, const json& w) {
         EXPECT_EQ(a.room_slot, 1u);
         EXPECT_EQ(w["room"], "B");
       }},
      {R"({"layers":[{"slot":"B"},{"slot":"C"}],"room":"D"})",
       [&](const App& a, const json&) { EXPECT_EQ(a.room_slot, 1u); }},
      // The defaults, and no member written for them.
      {R"({"layers":[{}]})",
       [&](const App& a, const json& w) {
         EXPECT_EQ(a.volume_db, 0.0f);
         EXPECT_EQ(a.dynamics, 18.0);
         EXPECT_EQ(a.touch, Touch{});
         EXPECT_EQ(a.sliders, 3);
         EXPECT_TRUE(a.auto_level.enabled);
         for (const char* key : {"touch", "sliders", "auto_level", "room"}) EXPECT_FALSE(w.contains(key)) << key;
         EXPECT_EQ(w["base"], "default");
         EXPECT_EQ(w["dynamics"], 18.0);
         EXPECT_EQ(w["volume"], 0.0);
       }},
      {R"({"layers":[{}],"volume":30,"dynamics":-5,"sliders":0})",
       [&](const App& a, const json&) {
         EXPECT_EQ(a.volume_db, 18.0f);
         EXPECT_EQ(a.player.stats()->volume_db.load(), 18.0f);
         EXPECT_EQ(a.dynamics, 0.0);
         EXPECT_EQ(a.build_options.dynamics, 0.0);
         EXPECT_EQ(a.sliders, 3);
       }},
      {R"({"layers":[{}],"volume":"loud","dynamics":3,"sliders":4,"auto_level":"off"})",
       [&](const App& a, const json&) {
         EXPECT_EQ(a.volume_db, 0.0f);
         EXPECT_EQ(a.dynamics, 6.0);
         EXPECT_EQ(a.sliders, 3);
         EXPECT_TRUE(a.auto_level.enabled);
       }},
      {R"({"layers":[{}],"volume":-7.5,"dynamics":100,"sliders":2.5,"auto_level":false})",
       [&](const App& a, const json& w) {
         EXPECT_EQ(a.volume_db, -7.5f);
         EXPECT_EQ(a.dynamics, 60.0);
         EXPECT_EQ(a.sliders, 3);
         EXPECT_FALSE(a.auto_level.enabled);
         EXPECT_EQ(w["auto_level"], false);
       }},
      {R"({"layers":[{}],"sliders":1,"touch":"heavy 0.333 5 120 0 0 0 0 0 0 0 1 all"})",
       [&](const App& a, const json& w) {
         EXPECT_EQ(a.sliders, 1);
         EXPECT_EQ(a.touch.shape, orvane::sound::Shape::Heavy);
         EXPECT_TRUE(a.player.velocity()->all_notes.load());
         EXPECT_EQ(a.player.velocity()->table[127].load(), 120);
         EXPECT_TRUE(w["sliders"].is_number_integer());
         EXPECT_EQ(w["touch"], "heavy 0.333 5 120 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 1.0000 all");
       }},
      {R"({"layers":[{}],"touch":"curved 0.5 1 127 0 0 0 0 0 0 0 1"})",
       [&](const App& a, const json&) {
         EXPECT_EQ(a.touch, Touch{});
         EXPECT_EQ(a.player.velocity()->table[64].load(), 64);
       }},
      {R"({"layers":[{"channels":[0,3,17,"x",3.0]},{"channels":[]},{"channels":)" + all16 +
           R"(},{"channels":[16,2]}]})",
       [&](const App& a, const json& w) {
         EXPECT_EQ(a.routing[0].channels, 0x0004);
         EXPECT_EQ(a.routing[1].channels, 0xFFFF);
         EXPECT_EQ(a.routing[2].channels, 0xFFFF);
         EXPECT_EQ(w["layers"][0]["channels"], json::array({3}));
         EXPECT_EQ(w["layers"][1]["channels"], "all");
         EXPECT_EQ(w["layers"][2]["channels"], "all");
         EXPECT_EQ(w["layers"][3]["channels"], json::array({2, 16}));
       }},
      {R"({"layers":[{"octave":9,"level":-100,"delay":400},{"octave":-7,"level":0.1},{"octave":1.5,"delay":"x"}]})",
       [&](const App& a, const json& w) {
         EXPECT_EQ(a.routing[0].octave, 3);
         EXPECT_EQ(a.routing[1].octave, -3);
         EXPECT_EQ(a.routing[2].octave, 0);
         EXPECT_EQ(a.routing[0].level_db, -40.0f);
         EXPECT_EQ(a.routing[0].delay_ms, 250.0f);
         EXPECT_EQ(a.routing[1].level_db, 0.1f);
         EXPECT_EQ(a.routing[2].delay_ms, 0.0f);
         EXPECT_TRUE(w["layers"][1]["octave"].is_number_integer());
         EXPECT_EQ(w["layers"][1]["octave"], -3);
       }},
      // A slot letter that names no slot, or none, is the position (at most
      // the fourth slot): A, B, C, D, D.
      {R"({"layers":[{"slot":"E"},{},{"slot":"E","octave":1},{"octave":2},{"slot":"E","octave":3}]})",
       [&](const App& a, const json&) {
         EXPECT_EQ(slots_on(a), "ABCD");
         EXPECT_EQ(a.routing[2].octave, 1);
         EXPECT_EQ(a.routing[3].octave, 3);
       }},
      // A plain preset: slot A and every app-wide default.
      {R"({"base":"default","params":{"gain":-3.5},"volume":4})",
       [&](const App& a, const json& w) {
         EXPECT_EQ(slots_on(a), "A");
         EXPECT_EQ(a.params.get("gain"), -3.5);
         EXPECT_EQ(a.volume_db, 4.0f);
         EXPECT_EQ(a.sliders, 3);
         EXPECT_EQ(w["layers"][0]["params"]["gain"], -3.5);
       }},
      {R"({"layers":{"slot":"C"},"params":{"gain":-2.0}})",
       [&](const App& a, const json&) {
         EXPECT_EQ(slots_on(a), "A");
         EXPECT_EQ(a.params.get("gain"), -2.0);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const std::string written = round(app, row.text);
    row.check(app, json::parse(written));
  }
  // 0.1 kept in 32 bits is written widened, and reads back to itself.
  EXPECT_NE(round(app, R"({"layers":[{"level":0.1}]})").find("\"level\":0.10000000149011612,"), std::string::npos);
  EXPECT_EQ(app.routing[0].level_db, 0.1f);
}

TEST_F(StateText, RefusedTextsChangeNothing) {
  App app = hosted();
  ASSERT_FALSE(load_piano_text(app, R"({"layers":[{"slot":"A"},{"slot":"B","level":-3}],"room":"B"})"));
  // A band to undo to, as a preset load leaves it.
  app.load_layers({orvane::sound::LayerPreset{.params = app.params, .slot = 2}}, "a test's");
  for (int k = 0; k < 15000 && !app.builds.empty(); ++k) {
    app.tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::string before = piano_text(app);
  ASSERT_TRUE(app.layout_before);
  const auto undo_on = app.layout_before->on;
  const struct {
    std::string text, error;
  } rows[] = {
      {R"({"layers":[]})", "piano kept by the host: no layers in it"},
      {"{", "invalid piano kept by the host: "},
      {"", "invalid piano kept by the host: "},
  };
  for (const auto& row : rows) {
    const auto said = load_piano_text(app, row.text);
    ASSERT_TRUE(said) << row.text;
    EXPECT_EQ(said->substr(0, row.error.size()), row.error) << *said;
    EXPECT_EQ(orvane::plugin::check(row.text), said);
    EXPECT_EQ(piano_text(app), before);
    ASSERT_TRUE(app.layout_before);
    EXPECT_EQ(app.layout_before->on, undo_on);
  }
  EXPECT_FALSE(orvane::plugin::check(before));
  EXPECT_FALSE(orvane::plugin::check(R"([1,2])"));
}

// A four-slot band with curves and lyrics comes back whole; the load waits
// for its builds and leaves the screen quiet with nothing older to undo to.
TEST_F(StateText, AFourSlotBandComesBackWhole) {
  App app = hosted();
  const std::string band =
      R"({"layers":[)"
      R"({"slot":"A","params":{"gain":-1.25},"curves":{"hardness":[0.1,0,0,0,0,0,0,-0.2]},"lyrics":"la lu\nli"},)"
      R"({"slot":"B","level":-6,"delay":12.5,"octave":-1,"channels":[1,2]},)"
      R"({"slot":"C","base":"default","params":{"gain":-4}},)"
      R"({"slot":"D","lyrics":"o"}],"room":"B","volume":-2.5,"dynamics":24,)"
      R"("touch":"light 0.250 10 110 0.1250 0.2500 0.3750 0.5000 0.6250 0.7500 0.8750 1.0000","sliders":2})";
  ASSERT_FALSE(load_piano_text(app, band));
  EXPECT_TRUE(app.builds.empty());
  EXPECT_FALSE(app.rebuild_at);
  EXPECT_TRUE(app.status.empty());
  EXPECT_FALSE(app.keep_status);
  EXPECT_FALSE(app.layout_before);
  const std::string text = piano_text(app);
  const json w = json::parse(text);
  EXPECT_EQ(w["layers"].size(), 4u);
  EXPECT_EQ(w["layers"][0]["lyrics"], "la lu\nli");
  EXPECT_EQ(w["layers"][0]["curves"]["hardness"][7], -0.2);
  EXPECT_EQ(w["room"], "B");
  EXPECT_EQ(w["dynamics"], 24.0);
  EXPECT_EQ(w["sliders"], 2);
  // Edits on another slot than the edited one are read from their slot.
  app.switch_slot(2);
  EXPECT_EQ(piano_text(app), text);
  ASSERT_FALSE(load_piano_text(app, text));
  EXPECT_EQ(piano_text(app), text);
  EXPECT_EQ(python_reads(text), w);
}

}  // namespace
