// Reading preset texts: the two forms, the layer settings, the damper
// conversion and the migrations of older files, the error texts and which
// fault is reported first; writing a band back the way the live app does;
// preset files that are no regular files. Fixtures that once crashed the
// fuzzed reader are read again.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "frame/params.hpp"
#include "mix/selections.hpp"
#include "sound/preset_json.hpp"

namespace oc = orvane_core;
namespace fs = std::filesystem;
using orvane::sound::load_preset_layers;
using orvane::sound::preset_layers;
using orvane::sound::PresetLayers;

namespace {

oc::Params base() { return *oc::params::preset("default"); }

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. On failure it
// returns a PresetLayers without layers, so callers that index a layer check the count first. The
// error text is only asked for when the check has failed, as the message is not evaluated
// otherwise.
PresetLayers read(const std::string& text) {
  auto r = preset_layers(text, "preset file x.json", "default");
  EXPECT_TRUE(r) << text << ": " << r.error();
  return r ? *r : PresetLayers{};
}

// The parameters of the first layer, for texts that hold a single sound. After a failed read it
// gives plain default-constructed parameters, so the caller's own checks still run and the failure
// is already recorded by read().
oc::Params sound(const std::string& text) {
  const auto r = read(text);
  return r.layers.empty() ? oc::Params{} : r.layers.front().params;
}

// The opposite of read(): a text that reads without error fails the test and gives an empty
// string, because error() may only be asked of a result that holds one.
std::string error_of(const std::string& text) {
  const auto r = preset_layers(text, "preset file x.json", "default");
  EXPECT_FALSE(r) << text;
  return r ? std::string() : r.error();
}

// "params" with n entries that no migration reads: voice knobs at their
// defaults, so only the migrations and the curve rule can change anything.
nlohmann::json quiet_params(std::size_t n) {
  nlohmann::json params = nlohmann::json::object();
  // Stops adding at n entries, since the exact number decides whether a preset counts as whole: 40
  // does not, 41 does.
  for (const auto& row : oc::params::registry())
    if (params.size() < n && std::string_view(row.name).starts_with("voice_")) params[row.name] = row.default_value;
  // Fails if the registry has fewer than n voice knobs; the object would then be too small for the
  // limit the caller wants to test.
  EXPECT_EQ(params.size(), n);
  return params;
}

// A folder for one test, removed with its contents when the object goes out of scope. The process
// id and the test name keep parallel runs apart. It must be created inside a running test, as
// current_test_info() is null outside one.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("cantiva-presets-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

}  // namespace

TEST(PresetJson, SingleSoundsAndValuesThatAreNoObjects) {
  // Only an object holds a preset: any other value, taken as the default
  // piano, would be a sound the user never asked for.
  const std::pair<const char*, const char*> refused[] = {
      {"", "invalid preset file x.json: it is empty (a JSON object was expected)"},
      {" \n\t", "invalid preset file x.json: it is empty (a JSON object was expected)"},
      {"[1, 2]", "preset file x.json: a JSON object was expected, not an array"},
      {"3", "preset file x.json: a JSON object was expected, not a number"},
      {"\"text\"", "preset file x.json: a JSON object was expected, not a string"},
      {"null", "preset file x.json: a JSON object was expected, not null"},
      {"true", "preset file x.json: a JSON object was expected, not a boolean"},
      {"{\"layers\": {}}", "preset file x.json: \"layers\" must be an array, not an object"},
      {"{\"layers\": 2}", "preset file x.json: \"layers\" must be an array, not a number"},
      {"{\"layers\": [{}, 5]}", "preset file x.json: layer 2 must be a JSON object, not a number"},
      {"{\"layers\": [[]]}", "preset file x.json: layer 1 must be a JSON object, not an array"},
  };
  for (const auto& [text, error] : refused) EXPECT_EQ(error_of(text), error) << text;
  // "params" and "curves" of the wrong type are passed over and leave the base sound, unlike
  // "layers" of the wrong type, which is refused above.
  for (const char* text : {"{}", "{\"name\": \"x\", \"params\": 3, \"curves\": []}"}) {
    const auto r = read(text);
    ASSERT_EQ(r.layers.size(), 1u) << text;
    const auto& layer = r.layers[0];
    EXPECT_FALSE(r.layered) << text;
    EXPECT_EQ(layer.params, base()) << text;
    EXPECT_EQ(layer.slot, 0u);
    EXPECT_EQ(layer.level, 0.0f);
    EXPECT_EQ(layer.delay, 0.0f);
    // One bit for each of the 16 MIDI channels, channel 1 in the lowest bit, so 0xFFFF means the
    // layer plays on all of them.
    EXPECT_EQ(layer.channels, 0xFFFF);
    EXPECT_EQ(layer.octave, 0);
    EXPECT_TRUE(layer.room);
  }
  // A base of another type is the default base; a named one is used.
  EXPECT_EQ(sound(R"({"base": 7})"), base());
  EXPECT_EQ(sound(R"({"base": "upright"})"), *oc::params::preset("upright"));
}

TEST(PresetJson, LayerSettings) {
  struct Case {
    const char* layer;
    unsigned slot;
    std::uint16_t channels;
    int octave;
    float level, delay;
  };
  // Only whole numbers from 1 to 16 count as channels: [1, 16, 17, 0, 2.0] sets bits 0 and 15,
  // which is 0x8001, and a list with no entries means all channels. The octave is held to -3 to 3,
  // but a fraction or a number too large for a signed 64-bit integer gives 0. Level -100 is raised
  // to -40, and delay is held to 0 to 250.
  const Case cases[] = {
      {R"({"slot": "C"})", 2, 0xFFFF, 0, 0, 0},
      {R"({"slot": "c"})", 0, 0xFFFF, 0, 0, 0},
      {R"({"slot": "AB"})", 0, 0xFFFF, 0, 0, 0},
      {R"({"channels": [1, 16, 17, 0, 2.0]})", 0, 0x8001, 0, 0, 0},
      {R"({"channels": [-1, "2", 3, 18446744073709551615]})", 0, 0x0004, 0, 0, 0},
      {R"({"channels": []})", 0, 0xFFFF, 0, 0, 0},
      {R"({"channels": "all"})", 0, 0xFFFF, 0, 0, 0},
      {R"({"octave": 2.5})", 0, 0xFFFF, 0, 0, 0},
      {R"({"octave": -7})", 0, 0xFFFF, -3, 0, 0},
      {R"({"octave": 2})", 0, 0xFFFF, 2, 0, 0},
      {R"({"octave": 18446744073709551615})", 0, 0xFFFF, 0, 0, 0},
      {R"({"octave": 9223372036854775807})", 0, 0xFFFF, 3, 0, 0},
      {R"({"level": -100, "delay": 300})", 0, 0xFFFF, 0, -40, 250},
      {R"({"level": 3.5, "delay": -1})", 0, 0xFFFF, 0, 3.5f, 0},
  };
  for (const Case& c : cases) {
    const auto r = read(std::string(R"({"layers": [)") + c.layer + "]}");
    ASSERT_EQ(r.layers.size(), 1u) << c.layer;
    EXPECT_TRUE(r.layered);
    const auto& l = r.layers[0];
    EXPECT_EQ(l.slot, c.slot) << c.layer;
    EXPECT_EQ(l.channels, c.channels) << c.layer;
    EXPECT_EQ(l.octave, c.octave) << c.layer;
    EXPECT_EQ(l.level, c.level) << c.layer;
    EXPECT_EQ(l.delay, c.delay) << c.layer;
    EXPECT_TRUE(l.room) << c.layer;
  }
  // Without a usable letter a layer's slot is its position.
  const auto four = read(R"({"layers": [{}, {}, {"slot": "A"}, {"slot": "b"}]})");
  std::vector<unsigned> slots;
  for (const auto& l : four.layers) slots.push_back(l.slot);
  // The third layer takes slot 0 from its letter although the first already has it by position, so
  // two layers may share a slot. The lower-case "b" is not usable, which leaves the fourth at its
  // position, 3.
  EXPECT_EQ(slots, (std::vector<unsigned>{0, 1, 0, 3}));
  // Each layer is an engine: more than the four slots hold are refused
  // before any sound is read, however many there are.
  for (const std::size_t n : {5, 1000, 100000}) {
    // The text starts with one layer, so the loop adds n - 1 more. Five is the smallest number
    // that must be refused.
    std::string text = R"({"layers": [{})";
    for (std::size_t i = 1; i < n; ++i) text += ",{}";
    text += "]}";
    EXPECT_EQ(error_of(text), fmt::format("preset file x.json: {} layers, more than the 4 slots (A to D) hold", n));
  }
}

TEST(PresetJson, TheRoomLayer) {
  struct Case {
    const char* text;
    std::size_t room;
  };
  const Case cases[] = {
      {R"({"room": "B", "layers": [{"slot": "A"}, {"slot": "C"}]})", 0},
      {R"({"room": "C", "layers": [{"slot": "A"}, {"slot": "C"}, {"slot": "C"}]})", 1},
      {R"({"room": "c", "layers": [{"slot": "A"}, {"slot": "C"}]})", 0},
      {R"({"layers": [{"slot": "D"}, {"slot": "A"}]})", 0},
  };
  for (const Case& c : cases) {
    const auto r = read(c.text);
    // Exactly one layer holds the room: the first whose slot matches the letter, so "C" with two
    // layers in C picks index 1. Without a match, with a lower-case letter or with no "room" at
    // all, it falls to layer 0, whatever that layer's slot.
    for (std::size_t i = 0; i < r.layers.size(); ++i) EXPECT_EQ(r.layers[i].room, i == c.room) << c.text;
  }
}

TEST(PresetJson, OlderDamperScale) {
  const auto converted = sound(R"({"params": {"damper": 0.25}})");
  // A file without "damper_scale" is on the older scale and its value becomes the square root:
  // 0.25 turns into 0.5, and the scale is then marked as 1.
  EXPECT_EQ(converted.get("damper"), 0.5);
  EXPECT_EQ(converted.get("damper_scale"), 1.0);
  // The presence of "damper_scale" decides, not its value: even 0 stops the conversion, and both
  // numbers stay as written.
  const auto kept = sound(R"({"params": {"damper": 0.25, "damper_scale": 0}})");
  EXPECT_EQ(kept.get("damper"), 0.25);
  EXPECT_EQ(kept.get("damper_scale"), 0.0);
  // A curve is converted against the file's damper value, or the base's.
  const auto curved = sound(R"({"params": {"damper": 0.25}, "curves": {"damper": [0.1, 0, 0, 0, 0, 0, 0, 0]}})");
  // A bar is an offset from the damper value, so the sum is converted and the converted value
  // taken off again: 0.25 + 0.1 = 0.35, and sqrt(0.35) - sqrt(0.25) is about 0.092. Bars of 0 stay
  // 0.
  const oc::params::Bars want{std::sqrt(0.35) - 0.5, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(curved.curve("damper"), want);
  // On the default base (damper 1) a raised bar stays at the full damper:
  // the converted curve is all zero and so no curve at all.
  const auto on_base = sound(R"({"curves": {"damper": [0.1, 0, 0, 0, 0, 0, 0, 0]}})");
  EXPECT_FALSE(on_base.curve("damper").has_value());
  EXPECT_EQ(on_base.get("damper_scale"), 1.0);
  // Nine entries, of which eight are numbers, still make a curve. The first bar lowers the base's
  // damper from 1 to 0.81, whose root is 0.9, so the converted bar is about -0.1.
  const auto lowered = sound(R"({"curves": {"damper": [-0.19, 0, "x", 0, 0, 0, 0, 0, 0]}})");
  ASSERT_TRUE(lowered.curve("damper").has_value());
  EXPECT_DOUBLE_EQ((*lowered.curve("damper"))[0], std::sqrt(0.81) - 1.0);
}

TEST(PresetJson, WholePresetsLoseTheBaseCurvesAndGetEveryMigration) {
  // The default base must have a damper curve of its own, otherwise its absence after a whole
  // preset would prove nothing.
  ASSERT_TRUE(base().curve("damper").has_value());
  // The value each of these parameters takes when a whole preset does not name it. quiet_params
  // names none of them, so they come from the migrations alone.
  const std::map<std::string, double> migrated = {{"purity", 0},
                                                  {"seed_knobs", 1},
                                                  {"treble_motion", 0},
                                                  {"treble_fall", 0},
                                                  {"top_balance", 0},
                                                  {"build_model", 0},
                                                  {"purity_model", 0},
                                                  {"key_phases", 0},
                                                  {"even_keys", 0},
                                                  {"movement_model", 0},
                                                  {"soft_model", 0},
                                                  {"ring_even", 0},
                                                  {"top_decay", 0},
                                                  {"tuning_model", 0},
                                                  {"prompt_model", 0},
                                                  {"top_dampers", 0},
                                                  {"between_keys", 0},
                                                  {"even_tone", 0},
                                                  {"body_low", 1},
                                                  {"regulation_model", 0},
                                                  {"reverb_character", 0},
                                                  {"impact", 0},
                                                  {"measured_strike", 0},
                                                  {"strike", 0},
                                                  {"release_cutoff", -50},
                                                  {"ping", 0},
                                                  {"bell", 0},
                                                  {"regulation", 0},
                                                  {"seed_range", 0},
                                                  {"resonance_model", 0},
                                                  {"stereo_low", 0.35},
                                                  {"beat_model", 0},
                                                  {"ring_model", 0},
                                                  {"tone_match", 0},
                                                  {"damper_drop", 0}};
  // With full set, the base's damper curve must be gone and the table's values in place; without
  // it, the curve is kept and the same parameters still have the base's values.
  const auto check = [&](const nlohmann::json& params, bool full) {
    const auto p = sound(nlohmann::json{{"params", params}}.dump());
    EXPECT_EQ(p.curve("damper").has_value(), !full) << params.size();
    for (const auto& [name, value] : migrated) {
      const double want = full ? value : base().get(name);
      EXPECT_EQ(p.get(name), want) << name << " with " << params.size() << " entries";
    }
  };
  check(quiet_params(40), false);
  check(quiet_params(41), true);
  // An older preset of 40 counts 41 once its damper has been converted.
  auto older = quiet_params(39);
  // 39 entries and the damper make 40, and the conversion adds "damper_scale" as the 41st. The
  // count is therefore taken after the conversion; counting earlier would leave this preset
  // partial. The damper itself stays 1, as the root of 1 is 1.
  older["damper"] = 1.0;
  check(older, true);
  auto newer = quiet_params(39);
  newer["damper"] = 1.0;
  // Here the file names the scale itself, so it has 41 entries without any conversion and is whole
  // as well.
  newer["damper_scale"] = 1.0;
  EXPECT_EQ(sound(nlohmann::json{{"params", newer}}.dump()).get("purity"), 0.0);
}

TEST(PresetJson, OlderNamesAndPartialMigrations) {
  struct Case {
    const char* params;
    std::vector<std::pair<std::string, double>> want;
  };
  // An older name passes its value to the newer one: "seed_voice" to "seed_range", "size_model" to
  // "build_model", "room" to "reverb_amount". Some defaults depend on what else is named:
  // "seed_voice" alone sets "seed_knobs" to 1, but together with "character" it stays 0, and an
  // older reverb key sets "reverb_character" to 0 unless the file gives that itself. A "character"
  // of 150 is cut to 100 and not refused.
  const Case cases[] = {
      {R"({"seed_voice": 1.5})", {{"seed_range", 1.5}, {"seed_knobs", 1}}},
      {R"({"seed_voice": 1.5, "character": 30})", {{"seed_range", 1.5}, {"seed_knobs", 0}, {"character", 30}}},
      {R"({"size_model": 0.4})", {{"build_model", 0.4}}},
      {R"({"character": 150})", {{"character", 100}}},
      {R"({"reverb_size": 0.5})", {{"reverb_size", 0.5}, {"reverb_character", 0}}},
      {R"({"room": 0.2})", {{"reverb_amount", 0.2}, {"reverb_character", 0}}},
      {R"({"reverb_character": 3, "room": 0.2})", {{"reverb_character", 3}}},
      {R"({"gain": 3})", {{"reverb_character", 15}, {"measured_strike", 1}}},
      {R"({"impact": 2})", {{"impact", 2}, {"measured_strike", 1}}},
      {R"({"impact": 0.5, "measured_strike": 0.25})", {{"measured_strike", 0.25}}},
  };
  for (const Case& c : cases) {
    const auto p = sound(std::string(R"({"params": )") + c.params + "}");
    for (const auto& [name, value] : c.want) EXPECT_EQ(p.get(name), value) << c.params << " " << name;
  }
  // "pattern" is dropped without an error or an effect, whereas an unknown name such as "nosuch"
  // is refused in the next test.
  EXPECT_EQ(sound(R"({"params": {"pattern": 2}})"), base());
}

TEST(PresetJson, ErrorTextsAndTheFirstFaultMet) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Errors speak of the name after migration: "seed_voice" 3 is reported as 'seed_range', the
  // parameter whose range it breaks. In the last case layer 3 is faulty too, but the gain of layer
  // 2 is met first.
  const Case cases[] = {
      {R"({"layers": []})", "preset file x.json: no layers in it"},
      {R"({"lyrics": 5})", "preset file: 'lyrics' must be text"},
      {R"({"params": {"gain": "3"}})", "preset file: 'gain' must be a number"},
      {R"({"curves": {"damper": [1, 2, 3]}})", "preset file: the curve of 'damper' must be 8 numbers"},
      {R"({"curves": {"tone": [0, 0, 0, 0, 0, 0, 0, 0]}})",
       "'tone' takes no curve (those that do: hardness, strike, aftersound, sustain, damper, velocity_brightness, "
       "knock)"},
      {R"({"params": {"seed_voice": 3}})", "parameter 'seed_range' = 3 out of range [0, 2]"},
      {R"({"params": {"nosuch": 1}})", "unknown parameter 'nosuch' (see `cantiva-cli params`)"},
      {R"({"base": "nope"})", "unknown preset 'nope' (see `cantiva-cli presets`)"},
      // Curves before lyrics before parameters; within "params" the key
      // that sorts first.
      {R"({"params": {"gain": "x"}, "lyrics": 5, "curves": {"knock": [1]}})",
       "preset file: the curve of 'knock' must be 8 numbers"},
      {R"({"params": {"gain": "x"}, "lyrics": 5})", "preset file: 'lyrics' must be text"},
      {R"({"params": {"gain": "x", "bogus": 1}})", "unknown parameter 'bogus' (see `cantiva-cli params`)"},
      // A layered text fails on its first failing layer.
      {R"({"layers": [{}, {"params": {"gain": 99}}, {"lyrics": 1}]})", "parameter 'gain' = 99 out of range [-40, 12]"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
  // Broken in different ways: no text, an open object, text after the value, a misspelt literal, a
  // number too large for a double, and a byte that is not UTF-8.
  for (const char* broken : {"", "{", "{} x", "{\"a\": tru}", "1e999", "\"\xff\""}) {
    const std::string e = error_of(broken);
    EXPECT_TRUE(e.starts_with("invalid preset file x.json: ")) << e;
    // The prefix alone is not enough; some reason must follow it.
    EXPECT_GT(e.size(), std::string("invalid preset file x.json: ").size()) << e;
  }
}

TEST(PresetJson, LyricsAndCurvesAreRead) {
  const auto p = sound(R"({"lyrics": "  one\r\ntwo  \n\n", "curves": {"strike": [0.5, 0, 0, 0, 0, 0, 0, -0.5]}})");
  // Line ends of the Windows kind become plain ones, and the spaces and empty lines around the
  // text are cut off.
  EXPECT_EQ(p.lyrics, "one\ntwo");
  EXPECT_EQ(p.curve("strike"), (oc::params::Bars{0.5, 0, 0, 0, 0, 0, 0, -0.5}));
  EXPECT_TRUE(p.curve("damper").has_value());  // a partial preset keeps the base's
}

TEST(PresetJson, WithExtras) {
  // "curves" holds a string, which no curve writer would produce, so any write to it shows.
  // Parameters without curves and lyrics must leave both keys exactly as they were.
  nlohmann::json object = {{"base", "default"}, {"curves", "untouched"}, {"lyrics", "kept"}};
  const nlohmann::json before = object;
  orvane::sound::with_extras(object, oc::Params{});
  EXPECT_EQ(object, before);
  oc::Params p;
  ASSERT_TRUE(p.set_curve("strike", {1, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(p.set_curve("damper", {0, 0, 0, 0, 0, 0, 0, -0.5}));
  p.set_lyrics("la la");
  orvane::sound::with_extras(object, p);
  // The earlier string is replaced by an object that holds only the curves that were set. "damper"
  // comes before "strike" although it was set second, because the JSON library sorts the keys of
  // an object.
  EXPECT_EQ(object["curves"].dump(),
            R"({"damper":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,-0.5],"strike":[1.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]})");
  EXPECT_EQ(object["lyrics"], "la la");
}

// A band saved as the live app saves it: every parameter, slot letters,
// "all" or the channel numbers, the room slot, then with_extras.
TEST(PresetJson, ASavedBandReadsBackEqual) {
  std::vector<orvane::sound::LayerPreset> band(2);
  band[0].params = *oc::params::preset("warm_grand");
  ASSERT_TRUE(band[0].params.set("seed_range", 1.25));
  ASSERT_TRUE(band[0].params.set("damper", 0.3));
  // 1.0 / 3.0 has no exact decimal form, so the comparison at the end only holds if the text keeps
  // enough digits to give back the same double.
  ASSERT_TRUE(band[0].params.set_curve("hardness", {0.1, 0.2, 0, 0, 0, 0, -0.2, 1.0 / 3.0}));
  band[0].slot = 1;
  band[0].level = -3.5f;
  band[0].delay = 12.25f;
  band[0].octave = -1;
  band[1].params.set_lyrics("first line\nsecond line");
  ASSERT_TRUE(band[1].params.set("engine", 1));
  ASSERT_TRUE(band[1].params.set("voice_type", 6));
  band[1].slot = 3;
  // Bits 0 and 2, so channels 1 and 3, which the loop below writes as [1, 3].
  band[1].channels = 0x0005;
  band[1].octave = 2;
  band[1].room = true;
  band[0].room = false;

  nlohmann::json layers = nlohmann::json::array();
  for (const auto& l : band) {
    nlohmann::json params = nlohmann::json::object();
    // Writing every parameter makes the preset a whole one, so the base's damper curve is dropped
    // on reading. With fewer than 41 entries the second layer would come back with a curve it
    // never had. "damper_scale" is written too, which keeps the damper of 0.3 from being converted
    // again.
    for (const auto& [row, value] : l.params.iter()) params[std::string(row.name)] = value;
    nlohmann::json channels = "all";
    if (l.channels != 0xFFFF) {
      channels = nlohmann::json::array();
      for (int c = 1; c <= 16; ++c)
        if (l.channels & (1u << (c - 1))) channels.push_back(c);
    }
    nlohmann::json object = {{"slot", std::string(1, static_cast<char>('A' + l.slot))},
                             {"level", l.level},
                             {"channels", channels},
                             {"octave", l.octave},
                             {"delay", l.delay},
                             {"base", "default"},
                             {"params", params}};
    orvane::sound::with_extras(object, l.params);
    layers.push_back(object);
  }
  // The letter D is slot 3, the slot of the second layer, which is the one that has the room.
  const nlohmann::json text = {{"layers", layers}, {"room", "D"}};
  const auto back = read(text.dump(1));
  ASSERT_TRUE(back.layered);
  ASSERT_EQ(back.layers.size(), band.size());
  for (std::size_t i = 0; i < band.size(); ++i) {
    EXPECT_EQ(back.layers[i].params, band[i].params) << i << "\n"
                                                     << back.layers[i].params.debug_text() << "\n"
                                                     << band[i].params.debug_text();
    EXPECT_EQ(back.layers[i].slot, band[i].slot);
    EXPECT_EQ(back.layers[i].level, band[i].level);
    EXPECT_EQ(back.layers[i].delay, band[i].delay);
    EXPECT_EQ(back.layers[i].channels, band[i].channels);
    EXPECT_EQ(back.layers[i].octave, band[i].octave);
    EXPECT_EQ(back.layers[i].room, band[i].room);
  }
}

TEST(PresetJson, PresetFiles) {
  TempDir dir;
  const fs::path file = dir.path / "x.json";
  // The temporary stream closes at the end of the statement, so the text is on file before it is
  // loaded. The later rewrites rely on the same.
  std::ofstream(file) << R"({"params": {"gain": -3}})";
  const auto r = load_preset_layers(file, "default");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->layers[0].params.get("gain"), -3.0);
  std::ofstream(file, std::ios::trunc) << R"({"layers": []})";
  EXPECT_EQ(load_preset_layers(file, "default").error(), "preset file " + file.string() + ": no layers in it");
  std::ofstream(file, std::ios::trunc) << "{";
  EXPECT_TRUE(load_preset_layers(file, "default").error().starts_with("invalid preset file " + file.string() + ": "));
  // The default base given is used by a file that names none.
  std::ofstream(file, std::ios::trunc) << "{}";
  EXPECT_EQ(load_preset_layers(file, "upright")->layers[0].params, *oc::params::preset("upright"));
}

// What is no regular file, or too much of one, is refused at once: a FIFO
// without a writer would block a plain read for ever, /dev/zero never ends.
TEST(PresetJson, PresetFilesThatAreNoRegularFilesAreRefused) {
  TempDir dir;
  const fs::path fifo = dir.path / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path big = dir.path / "big.json";
  {
    std::ofstream out(big);
    // The filler alone is as long as the limit, so the text around it takes the file over. It is
    // otherwise valid JSON with lyrics as text, which leaves the size as the only reason to refuse
    // it.
    out << "{\"lyrics\": \"" << std::string(orvane::sound::kPresetFileLimit, 'a') << "\"}";
  }
  const fs::path latin1 = dir.path / "latin1.json";
  // The byte E9 is an accented e in Latin-1, but in UTF-8 it starts a sequence of three bytes, and
  // the quote after it cannot continue one.
  std::ofstream(latin1) << "{\"lyrics\": \"caf\xe9\"}";
  struct Case {
    fs::path path;
    std::string reason;
  };
  const Case cases[] = {
      {fifo, "it is not a regular file"}, {"/dev/zero", "it is not a regular file"},
      {dir.path, "it is a folder"},       {big, "it is larger than 1 MiB"},
      {latin1, "it is not UTF-8 text"},   {dir.path / "missing.json", "No such file or directory"},
  };
  // These failures say "cannot read", unlike the "invalid preset file" of a text that was read but
  // is no JSON. A reader that opened the FIFO in the plain way would hang here, not fail.
  for (const Case& c : cases)
    EXPECT_EQ(load_preset_layers(c.path, "default").error(),
              "cannot read preset file " + c.path.string() + ": " + c.reason);
}

// Inputs the fuzzed reader once stumbled on read to a result or an error.
TEST(PresetJson, FuzzFixtures) {
  const fs::path fixtures = fs::path(ORVANE_TEST_DATA) / "preset_fuzz";
  std::size_t read_back = 0;
  for (const auto& entry : fs::directory_iterator(fixtures)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // Reads the raw bytes, whatever they are. The extra brackets around the first argument keep
    // the line from being taken as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto r = preset_layers(text, "preset file fuzz", "default");
    // Either outcome passes, as long as it is usable: a result has at least one layer, an error
    // has a text.
    if (r) {
      EXPECT_FALSE(r->layers.empty()) << entry.path();
    } else {
      EXPECT_FALSE(r.error().empty()) << entry.path();
    }
    ++read_back;
  }
  // An empty fixture folder would skip the loop and pass without reading anything.
  EXPECT_GT(read_back, 0u);
}
