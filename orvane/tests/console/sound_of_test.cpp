// What the console commands make of the sound options: parameters, layers and
// the engine, for no options, a built-in, and layered preset files.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "console/sound_of.hpp"
#include "mix/layers.hpp"
#include "mix/selections.hpp"
#include "piano/engine/synth_engine.hpp"
#include "sound/built_ins.hpp"
#include "sound/engine_spec.hpp"
#include "temp_folder.hpp"
#include "voices/engine/voices_engine.hpp"

namespace {

using orvane::console::sound_engine;
using orvane::console::sound_layers;
using orvane::console::sound_params;
using orvane::console::sound_player_params;
using orvane::sound::SoundArgs;

class SoundOf : public orvane::test::TempFolderTest {
 protected:
  SoundOf() : TempFolderTest("cantiva_sound_of_") {}

  // Returns the full path, ready for `preset_file`. The stream is a temporary, closed at the end
  // of its statement, so the text is on disk before the path is handed back.
  std::filesystem::path file(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return dir_ / name;
  }
};

// A singer on channel 1 (slot A) and a piano on 2 (slot C), heard in the
// room named.
std::string band(const char* room) {
  // `room` is spliced in as a slot letter, so band("C") ends in "room": "C". Slot A sets its own
  // gain of -3 and slot C leaves its gain to its base, which gives the gain tests two different
  // starting points.
  return std::string(R"({"layers": [
    {"slot": "A", "base": "default", "channels": [1], "params": {"engine": 1, "gain": -3}},
    {"slot": "C", "base": "bright_grand", "channels": [2], "level": 4, "params": {}}],
   "room": ")") +
         room + "\"}";
}

TEST_F(SoundOf, NoOptionsGiveOneBarePianoEngine) {
  const SoundArgs args;
  const auto params = sound_params(args);
  ASSERT_TRUE(params);
  EXPECT_EQ(*params, orvane_core::params::preset("default").value());
  const auto layers = sound_layers(args);
  ASSERT_TRUE(layers);
  // There are two levels here: the outer result says the options were read without a fault, the
  // inner one that they name no layers. A plain piano must therefore succeed and still hold
  // nothing.
  EXPECT_FALSE(*layers);
  auto engine = sound_engine(args, *params, 48000.0);
  ASSERT_TRUE(engine);
  // A null `layers()` marks a bare engine. Callers that want the mix have to test for it before
  // using the pointer.
  EXPECT_EQ((*engine)->layers(), nullptr);
  EXPECT_NE(dynamic_cast<orvane_core::piano::engine::SynthEngine*>(engine->get()), nullptr);
  // The live player and the videos hear the default piano in the Studio.
  EXPECT_EQ(sound_player_params(args).value(), orvane::sound::player_preset("default").value());
  EXPECT_NE(sound_player_params(args).value(), *params);
}

TEST_F(SoundOf, BuiltInSingerByItsPlainName) {
  SoundArgs args;
  args.preset = "smooth tenor";
  const auto params = sound_params(args);
  ASSERT_TRUE(params);
  const auto* built_in = orvane::sound::built_in_named("Smooth Tenor");
  ASSERT_NE(built_in, nullptr);
  // The lower-case name given above must reach the same built-in as "Smooth Tenor", so the
  // expected values are read from that built-in's own file, first layer.
  EXPECT_EQ(*params, orvane::sound::preset_layers(built_in->file, built_in->name, "default").value().layers[0].params);
  // Changes the caller makes to the parameters reach the bare engine.
  auto engine = sound_engine(args, *params, 48000.0);
  ASSERT_TRUE(engine);
  EXPECT_NE(dynamic_cast<orvane_core::voices::VoicesEngine*>(engine->get()), nullptr);
  auto piano = *params;
  // `args` still names the tenor, but the engine parameter now says 0. Getting a piano back shows
  // that without layers the kind of engine follows the parameters passed in, not the preset named
  // in `args`.
  ASSERT_TRUE(piano.set("engine", 0.0));
  EXPECT_NE(dynamic_cast<orvane_core::piano::engine::SynthEngine*>(sound_engine(args, piano, 48000.0).value().get()),
            nullptr);
}

TEST_F(SoundOf, LayeredFileBecomesAMixWithEveryLayerAdjusted) {
  SoundArgs args;
  args.preset_file = file("band.json", band("C"));
  args.sets = {"gain=-6"};
  const auto layers = sound_layers(args);
  ASSERT_TRUE(layers && *layers);
  ASSERT_EQ((*layers)->size(), 2u);
  // The set value replaces slot A's own -3 as well as whatever slot C took from its base, so both
  // layers end at -6.
  for (const auto& layer : **layers) EXPECT_EQ(layer.params.get("gain"), -6.0);
  const auto params = sound_params(args);
  ASSERT_TRUE(params);
  EXPECT_EQ(*params, (**layers)[0].params);
  // Default parameters are passed on purpose: with a layered file each slot gets the engine its
  // own layer asks for, a singer at 0 and a piano at 2.
  auto engine = sound_engine(args, orvane_core::Params{}, 48000.0);
  ASSERT_TRUE(engine);
  auto* mix = (*engine)->layers();
  ASSERT_NE(mix, nullptr);
  // One bit stands for each slot, lowest first: A is bit 0 and C is bit 2, giving 0b101. Bit 1 is
  // clear because no layer sits on B.
  EXPECT_EQ(mix->band_slots(), 0b101);
  EXPECT_EQ(mix->room_slot(), 2u);
  EXPECT_NE(dynamic_cast<orvane_core::voices::VoicesEngine*>(mix->engine_at(0)), nullptr);
  EXPECT_NE(dynamic_cast<orvane_core::piano::engine::SynthEngine*>(mix->engine_at(2)), nullptr);
  EXPECT_FALSE(mix->has_layer(1));

  args.preset_file = file("band_a.json", band("A"));
  EXPECT_EQ(sound_engine(args, orvane_core::Params{}, 48000.0).value()->layers()->room_slot(), 0u);
  // A gain offset reaches every layer, kept to the gain's range.
  args.sets.clear();
  // Slot A starts at -3, so the offset would take it to 97; the expected 12 is the top of the
  // range.
  args.gain_offset = 100.0;
  const auto offset = sound_layers(args);
  ASSERT_TRUE(offset && *offset);
  for (const auto& layer : **offset) EXPECT_EQ(layer.params.get("gain"), 12.0);
}

TEST_F(SoundOf, LaterLayerOnASlotHoldsIt) {
  SoundArgs args;
  // The two layers on B ask for different engines, a singer first and a piano second, so the
  // engine found at slot 1 tells which of them was kept.
  args.preset_file = file("same.json", R"({"layers": [
    {"slot": "B", "base": "default", "params": {"engine": 1}},
    {"slot": "B", "base": "default", "params": {}}]})");
  auto engine = sound_engine(args, orvane_core::Params{}, 48000.0);
  ASSERT_TRUE(engine);
  EXPECT_NE(dynamic_cast<orvane_core::piano::engine::SynthEngine*>((*engine)->layers()->engine_at(1)), nullptr);
}

TEST_F(SoundOf, FirstFaultIsReported) {
  struct Case {
    std::string preset;
    std::optional<std::string> piano, style;
    std::vector<std::string> sets;
    std::string error;
  };
  // The second and third rows carry two faults each, which fixes the order of checking: piano
  // before style, and style before the set parameters. Reordering those checks would change which
  // message the user sees.
  const std::vector<Case> cases{
      {"Warm_Grand", {}, {}, {}, "unknown preset 'Warm_Grand' (see `cantiva-cli presets`)"},
      {"default", "Nope", "Nope", {}, "no piano called 'Nope' (see `cantiva-cli selections`)"},
      {"default", {}, "Nope", {"nope=1"}, "no style called 'Nope' (see `cantiva-cli selections`)"},
      {"default", {}, {}, {"nope=1"}, "unknown parameter 'nope' (see `cantiva-cli params`)"},
  };
  for (const auto& c : cases) {
    SoundArgs args;
    args.preset = c.preset;
    args.piano = c.piano;
    args.style = c.style;
    args.sets = c.sets;
    const auto params = sound_params(args);
    ASSERT_FALSE(params) << c.error;
    EXPECT_EQ(params.error(), c.error);
  }
  SoundArgs args;
  args.preset_file = dir_ / "missing.json";
  // Only the fixed opening of the message is compared, as the file asked for lies in this test's
  // own temporary folder.
  EXPECT_TRUE(sound_engine(args, orvane_core::Params{}, 48000.0).error().starts_with("cannot read preset file "));
}

}  // namespace
