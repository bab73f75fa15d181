// Level measuring from two threads at once (the live app's auto-level worker
// while a render levels its own sound): each call's piece threads only read
// the shared layers and spec, so both calls give the rows one call gives.
// Singing voices only: the piano's oneTBB work stalls under ThreadSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "sound/built_ins.hpp"
#include "sound/engine_spec.hpp"
#include "sound/level.hpp"
#include "sound/preset_json.hpp"

namespace level = orvane::sound::level;
using orvane::sound::EngineSpec;
using orvane::sound::Quality;

TEST(LevelThreads, TwoCallsAtOnceMeasureAsOneAlone) {
  const auto* b = orvane::sound::built_in_named("Smooth Tenor");
  ASSERT_NE(b, nullptr);
  auto preset = orvane::sound::preset_layers(b->file, b->name, "default");
  ASSERT_TRUE(preset);
  const auto& layers = preset->layers;
  const EngineSpec spec{1, 18, Quality::Final};
  const auto& voice = layers.front().params;

  std::vector<level::Rows> got(2);
  {
    std::vector<std::jthread> callers;
    for (auto& rows : got)
      callers.emplace_back([&] {
        auto r = level::medley_bands_on(layers, spec, voice);
        if (r) rows = std::move(*r);
      });
  }
  const auto alone = level::medley_bands_on(layers, spec, voice);
  ASSERT_TRUE(alone) << alone.error();
  ASSERT_FALSE(alone->empty());
  for (const auto& rows : got) {
    ASSERT_EQ(rows.size(), alone->size());
    EXPECT_EQ(std::memcmp(rows.data(), alone->data(), rows.size() * sizeof(rows[0])), 0);
  }
}
