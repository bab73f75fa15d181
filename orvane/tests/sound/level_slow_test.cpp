// Level measuring end to end: the medley rendered through sounds of one and
// of two layers, its failures, its repeatability, and a gain difference found
// again by the loudness model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "frame/ear.hpp"
#include "mix/offline.hpp"
#include "sound/built_ins.hpp"
#include "sound/engine_spec.hpp"
#include "sound/level.hpp"
#include "sound/preset_json.hpp"

namespace oc = orvane_core;
namespace level = orvane::sound::level;
using orvane::sound::EngineSpec;
using orvane::sound::LayerPreset;
using orvane::sound::Quality;

namespace {

// What both callers pass.
const EngineSpec kSpec{1, 18, Quality::Final};

oc::Params built_in(std::string_view name) {
  const auto* b = orvane::sound::built_in_named(name);
  EXPECT_NE(b, nullptr) << name;
  auto layers = orvane::sound::preset_layers(b->file, b->name, "default");
  EXPECT_TRUE(layers);
  return layers->layers.front().params;
}

LayerPreset layer(oc::Params params, unsigned slot = 0, std::int8_t octave = 0, std::uint16_t channels = 0xFFFF) {
  LayerPreset l;
  l.params = std::move(params);
  l.slot = slot;
  l.octave = octave;
  l.channels = channels;
  return l;
}

bool same_bits(const level::Rows& a, const level::Rows& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0;
}

level::Rows measured(const std::vector<LayerPreset>& layers, const oc::Params& voice) {
  auto rows = level::medley_bands_on(layers, kSpec, voice);
  EXPECT_TRUE(rows) << rows.error();
  return rows ? *rows : level::Rows{};
}

// One piece by hand: the sound built alone, rendered and banded.
level::Rows bare(const oc::Params& sound, const oc::Params& voice, const EngineSpec& spec = kSpec) {
  const auto medley = level::medley_for(voice);
  level::Rows rows;
  for (const auto& piece : medley.pieces) {
    auto engine = spec.build(level::dry(sound), level::kRate);
    EXPECT_TRUE(engine);
    const auto moved = level::prepared(piece.bytes, medley.target);
    const auto out = oc::mix::render_offline_watched(**engine, moved.events, level::kRate, level::kTail, nullptr,
                                                     [](double) { return true; });
    std::vector<float> l(out.left.begin(), out.left.end()), r(out.right.begin(), out.right.end());
    const auto b = oc::ear::bands(l, r);
    rows.insert(rows.end(), b.begin(), b.end());
  }
  return rows;
}

}  // namespace

TEST(Level, OneLayerIsHeardBareAndTwoThroughTheMix) {
  const oc::Params tenor = built_in("Smooth Tenor");
  const oc::Params alto = built_in("Alto Vocalise");
  // Alone, the slot, the octave and the mix settings do not apply.
  const auto alone = measured({layer(tenor, 3, 1)}, tenor);
  ASSERT_FALSE(alone.empty());
  EXPECT_TRUE(same_bits(alone, bare(tenor, tenor)));

  // Beside a second layer the octave is heard, and the channel mask is all 16
  // channels whatever the layer's own (the medley plays on channel 1).
  const auto up = measured({layer(tenor, 3, 1), layer(alto, 0)}, tenor);
  const auto level_with = measured({layer(tenor, 3, 0), layer(alto, 0)}, tenor);
  const auto deaf_mask = measured({layer(tenor, 3, 1, 0x0002), layer(alto, 0)}, tenor);
  EXPECT_FALSE(same_bits(up, level_with));
  EXPECT_TRUE(same_bits(up, deaf_mask));
  EXPECT_FALSE(same_bits(up, alone));
}

TEST(Level, ABuildThatFailsGivesItsErrorAndNoRows) {
  const oc::Params tenor = built_in("Smooth Tenor");
  for (std::size_t count : {1u, 2u}) {
    std::vector<LayerPreset> layers(count, layer(tenor));
    auto rows = level::medley_bands_on(layers, EngineSpec{1, 61, Quality::Final}, tenor);
    ASSERT_FALSE(rows) << count;
    EXPECT_EQ(rows.error(), "parameter 'dynamics' = 61 out of range [0, 60]");
  }
}

TEST(Level, RepeatsBitForBitAndFindsAGainAgain) {
  const oc::Params tenor = built_in("Smooth Tenor");
  const auto first = measured({layer(tenor)}, tenor);
  const auto second = measured({layer(tenor)}, tenor);
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(same_bits(first, second));

  oc::Params softer = tenor;
  ASSERT_TRUE(softer.set("gain", tenor.get("gain") - 6));
  const auto quiet = measured({layer(softer)}, tenor);
  EXPECT_NEAR(oc::ear::gain_to_match_exact(quiet, first), 6.0, 0.05);
}

TEST(Level, APianoIsMeasuredOnTheTenorsNotes) {
  // The piano carries voice_type too (the tenor by default): the solo medley.
  const oc::Params piano = *oc::params::preset("default");
  const EngineSpec draft{1, 18, Quality::Draft};
  auto rows = level::medley_bands_on(std::vector<LayerPreset>{layer(piano)}, draft, piano);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_FALSE(rows->empty());
  EXPECT_TRUE(same_bits(*rows, bare(piano, piano, draft)));
}
