// Auto level's parts on their own: which --set entries the preset it holds
// to keeps, the threshold under which no trim is made, the console line,
// and the layers a measurement plays.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "console/auto_level.hpp"
#include "console/sound_of.hpp"

using orvane::console::auto_level_keeps;
using orvane::console::set_key;

// Each entry goes through both set_key and auto_level_keeps, so a failure shows whether splitting
// the entry or the list of kept names is at fault.
TEST(AutoLevel, TheReferenceKeepsTheLevelAndRoomSettingsOnly) {
  struct Case {
    const char* entry;
    std::string_view key;
    bool kept;
  };
  // Blanks around the key are trimmed, but case and aliases are not resolved: "  tuning =442"
  // gives "tuning" and is kept, while "Gain" stays as typed and is refused.
  const std::vector<Case> cases{
      {"gain=-3", "gain", true},
      {"room=0.5", "room", false},  // an alias of reverb_amount is not kept
      {"reverb_amount=0.4", "reverb_amount", true},
      {"hardness=0.8", "hardness", false},
      {"  tuning =442", "tuning", true},
      {"\tvoice_velocity_loudness\t= 0.5", "voice_velocity_loudness", true},
      {"reverb_brightness", "reverb_brightness", true},  // no "=": the whole entry
      {"dynamics=1=2", "dynamics", true},                // the first "=" ends the key
      {"Gain=1", "Gain", false},                         // compared exactly
      {"reverb_mix=0.2", "reverb_mix", false},
      {"eq_1k=6", "eq_1k", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set_key(c.entry), c.key) << c.entry;
    EXPECT_EQ(auto_level_keeps(c.entry), c.kept) << c.entry;
  }
  // These bare names cover the kept keys that the table leaves out, such as space_level and
  // voice_steady. The refused side is checked only in the table.
  for (const char* key :
       {"gain", "tuning", "dynamics", "space_level", "reverb_size", "reverb_decay", "voice_steady", "reverb_amount",
        "dynamic_range", "reverb_predelay", "reverb_character", "reverb_brightness", "voice_velocity_loudness"})
    EXPECT_TRUE(auto_level_keeps(std::string(key) + "=1")) << key;

  // Every field set here has to be either carried over or reset by auto_level_reference, so the
  // comparison at the end sees both outcomes.
  orvane::sound::SoundArgs sound;
  sound.preset = "Smooth Tenor";
  sound.sets = {"gain=-3", "room=0.5", "reverb_amount=0.4", "hardness=0.8"};
  sound.curves = {"hardness=0,0,0,0,0,0,0,0.1"};
  sound.gain_offset = 2.5;
  sound.variation = orvane::sound::Variation{7, 40};
  const auto reference = orvane::console::auto_level_reference(sound);
  // The expected value starts as a copy, so preset and variation must come through unchanged. The
  // kept sets stay in their given order, while the curves and the gain offset go.
  orvane::sound::SoundArgs expected = sound;
  expected.sets = {"gain=-3", "reverb_amount=0.4"};
  expected.curves.clear();
  expected.gain_offset = 0.0;
  EXPECT_EQ(reference, expected);
}

TEST(AutoLevel, TrimAndLine) {
  struct Case {
    double gain;
    double trim;
    const char* line;
  };
  // The threshold applies to the size of the gain and includes its edge: -0.049 becomes 0, while
  // 0.05 is trimmed in full.
  const std::vector<Case> cases{
      {0.03, 0.0, "auto level: Gain +0.00 dB (its own loudness -23.46 LUFS)"},
      {-0.049, 0.0, "auto level: Gain +0.00 dB (its own loudness -23.46 LUFS)"},
      {0.05, 0.05, "auto level: Gain +0.05 dB (its own loudness -23.46 LUFS)"},
      {-0.06, -0.06, "auto level: Gain -0.06 dB (its own loudness -23.46 LUFS)"},
      {-3.456, -3.456, "auto level: Gain -3.46 dB (its own loudness -23.46 LUFS)"},
      {12.0, 12.0, "auto level: Gain +12.00 dB (its own loudness -23.46 LUFS)"},
  };
  for (const Case& c : cases) {
    const double trim = orvane::console::auto_level_trim(c.gain);
    // Exact equality means the trim is not rounded: -3.456 stays -3.456, and only the printed line
    // shows -3.46.
    EXPECT_EQ(trim, c.trim) << c.gain;
    // A negative zero would equal 0.0 in the check above, so the "+0.00" in the text also pins the
    // sign for small negative gains.
    EXPECT_EQ(orvane::console::auto_level_line({trim, -23.4567}), c.line) << c.gain;
  }
}

TEST(AutoLevel, ASingleSoundIsOneLayerOfItsParameters) {
  orvane::sound::SoundArgs sound;
  sound.preset = "Smooth Tenor";
  sound.sets = {"gain=-3"};
  const auto layers = orvane::console::level::sound_layers(sound);
  // The message after << is evaluated only when the assertion fails, so error() is not called on a
  // result that holds layers.
  ASSERT_TRUE(layers.has_value()) << layers.error();
  ASSERT_EQ(layers->size(), 1u);
  const auto& layer = layers->front();
  EXPECT_EQ(layer.params.values, orvane::console::sound_params(sound)->values);
  EXPECT_EQ(layer.slot, 0u);
  EXPECT_EQ(layer.level, 0.0f);
  EXPECT_EQ(layer.delay, 0.0f);
  EXPECT_EQ(layer.channels, 0xFFFF);
  EXPECT_EQ(layer.octave, 0);
  EXPECT_TRUE(layer.room);

  // An unknown key makes the whole call fail with a message naming it, rather than being skipped.
  sound.sets = {"no_such_knob=1"};
  const auto refused = orvane::console::level::sound_layers(sound);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "unknown parameter 'no_such_knob' (see `cantiva-cli params`)");
}

TEST(AutoLevel, ALayeredPresetIsItsLayers) {
  // The process id keeps test processes running at the same time from sharing one file.
  const auto file =
      std::filesystem::temp_directory_path() / ("auto_level_band_" + std::to_string(::getpid()) + ".json");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before sound_layers reads it.
  std::ofstream(file) << R"({"layers": [{"base": "default", "slot": "A", "params": {"gain": 1}},
                                       {"base": "default", "slot": "C", "level": -6, "params": {"gain": 2}}],
                             "room": "C"})";
  orvane::sound::SoundArgs sound;
  sound.preset_file = file;
  sound.sets = {"hardness=0.8"};
  sound.gain_offset = -1.0;
  const auto layers = orvane::console::level::sound_layers(sound);
  // Removed before the first assertion, because a failing ASSERT returns from the test at once and
  // would leave the file behind.
  std::filesystem::remove(file);
  ASSERT_TRUE(layers.has_value()) << layers.error();
  ASSERT_EQ(layers->size(), 2u);
  // Slot letters become indexes from zero, so A is 0 and C is 2, whatever the layer's place in the
  // list.
  EXPECT_EQ((*layers)[0].slot, 0u);
  EXPECT_EQ((*layers)[1].slot, 2u);
  EXPECT_EQ((*layers)[1].level, -6.0f);
  EXPECT_FALSE((*layers)[0].room);
  EXPECT_TRUE((*layers)[1].room);
  // The offset is added to each layer's own gain: 1 - 1 = 0 and 2 - 1 = 1. The hardness entry
  // reaches both layers.
  for (const auto& [layer, gain] : {std::pair{0, 0.0}, std::pair{1, 1.0}}) {
    EXPECT_EQ((*layers)[static_cast<std::size_t>(layer)].params.get("gain"), gain) << layer;
    EXPECT_EQ((*layers)[static_cast<std::size_t>(layer)].params.get("hardness"), 0.8) << layer;
  }
}
