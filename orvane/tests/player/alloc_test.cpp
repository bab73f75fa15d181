// The audio path allocates nothing: the ring reader's fill, a renderer's
// block without a capture (events, keys and the limiter included) and the
// key reports, counted by a replaced operator new. (The one counting
// allocator of this test program.)
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../../../orvane-core/tests/alloc_count.hpp"
#include "mix/layers.hpp"
#include "player/keys.hpp"
#include "player/ring_reader.hpp"
#include "renderer_rig.hpp"
#include "test_engines.hpp"

namespace {

using namespace orvane::player;
using orvane::test::probe;
using orvane::test::ProbeLog;
using orvane::test::ProbeSettings;
using orvane_core::EventKind;

struct Counting {
  Counting() {
    g_allocations = 0;
    g_counting = true;
  }
  ~Counting() { g_counting = false; }
  long count() const { return g_allocations.load(); }
};

TEST(AudioPath, FillAllocatesNothing) {
  if (!kCounting) GTEST_SKIP() << "allocations are not counted under the address sanitizer";
  auto stats = std::make_shared<Stats>();
  auto [producer, consumer] = make_ring<float>(2 * 4096);
  RingReader reader(stats, std::move(consumer), std::make_shared<Clock>(48000.0, false), std::make_shared<Wake>(),
                    48000.0);
  std::vector<float> buffer(2 * 480);
  stats->started = true;
  for (auto run : producer.claim(2 * 1000))
    for (auto& s : run) s = 0.5f;
  producer.publish(2 * 1000);
  Counting counting;
  for (int i = 0; i < 20; ++i) {
    stats->muted = i % 3 == 0;
    reader.fill(buffer, i % 2 == 0 ? 2 : 1);  // shortfalls from the third on
  }
  EXPECT_EQ(counting.count(), 0);
  EXPECT_GT(stats->underrun_at.size(), 0u);
}

TEST(AudioPath, RenderingABlockAllocatesNothing) {
  if (!kCounting) GTEST_SKIP() << "allocations are not counted under the address sanitizer";
  for (const bool mixed : {false, true}) {
    SCOPED_TRACE(mixed ? "a mix" : "a bare engine");
    const ProbeSettings settings{.sines = true, .tone_amplitude = 1.0};
    orvane_core::EngineBox first;
    if (mixed) {
      auto mix = std::make_unique<orvane_core::mix::LayerMix>(48000.0);
      mix->set(0, probe(std::make_shared<ProbeLog>(), settings), {});
      first = std::move(mix);
    } else {
      first = probe(std::make_shared<ProbeLog>(), settings);
    }
    orvane::test::RendererRig rig(std::move(first), true, 0.0f);
    rig.blocks(4);  // the engines' first-use set-up
    for (std::uint8_t i = 0; i < 60; ++i) {
      const std::uint64_t at = 512 + 50 * std::uint64_t{i};
      rig.send(EventKind::note_on(static_cast<std::uint8_t>(40 + i), 100), at, i % 16);
      rig.send(EventKind::sustain(i % 2 == 0 ? 127 : 0), at, i % 16);
      rig.send(EventKind::controller(1, i), at, i % 16);
      rig.send(EventKind::channel_level(-static_cast<float>(i % 5)), at, i % 16);
      rig.send(EventKind::note_off(static_cast<std::uint8_t>(40 + i)), at + 30, i % 16);
    }
    rig.send(EventKind::note_on(60, 100), 10, 0);  // late
    Counting counting;
    rig.blocks(40);
    EXPECT_EQ(counting.count(), 0);
    EXPECT_GT(rig.stats->reduction_db.load(), 1.0f);
    EXPECT_EQ(rig.stats->late.load(), 1u);
  }
}

TEST(AudioPath, KeyReportsAllocateNothing) {
  if (!kCounting) GTEST_SKIP() << "allocations are not counted under the address sanitizer";
  Keys keys;
  Counting counting;
  for (std::size_t i = 0; i < Keys::kRingReports + 100; ++i)
    keys.send({i, static_cast<std::uint8_t>(i % 128), 1});  // past full
  EXPECT_EQ(counting.count(), 0);
}

}  // namespace
