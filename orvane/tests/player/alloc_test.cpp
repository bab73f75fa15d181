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
#include "player/shared_out.hpp"
#include "player/wasapi.hpp"
#include "renderer_rig.hpp"
#include "test_engines.hpp"

namespace {

using namespace orvane::player;
using orvane::test::probe;
using orvane::test::ProbeLog;
using orvane::test::ProbeSettings;
using orvane_core::EventKind;

// Allocations count only while one of these lives, so each test builds its rings, buffers and
// engines first and declares this last before the calls it measures. The counter is zeroed before
// counting starts, which keeps set-up out of the total.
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
  // Twenty rounds meet every pairing of muted or not with one or two channels, which repeat every
  // six. Only 1000 frames were published, so the ring also runs dry while allocations are counted.
  for (int i = 0; i < 20; ++i) {
    stats->muted = i % 3 == 0;
    reader.fill(buffer, i % 2 == 0 ? 2 : 1);  // shortfalls from the third on
  }
  EXPECT_EQ(counting.count(), 0);
  // Without a recorded underrun the count of zero would say nothing about the path taken when
  // sound runs short.
  EXPECT_GT(stats->underrun_at.size(), 0u);
}

TEST(AudioPath, RenderingABlockAllocatesNothing) {
  if (!kCounting) GTEST_SKIP() << "allocations are not counted under the address sanitizer";
  for (const bool mixed : {false, true}) {
    SCOPED_TRACE(mixed ? "a mix" : "a bare engine");
    // Full-scale tones that overlap drive the sum high enough for the limiter to work, which the
    // check on the reduction confirms.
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
      // Starts are 50 apart and each note ends 30 after its start, so events are sent in time
      // order: the first key goes down at 512, the last at 3462 and up at 3492. Keys run from 40
      // to 99 over sixteen channels.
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
    // Exactly one: the 300 events of the loop were all in time, and only the note stamped 10,
    // behind the blocks already rendered, was not.
    EXPECT_EQ(rig.stats->late.load(), 1u);
  }
}

TEST(AudioPath, KeyReportsAllocateNothing) {
  if (!kCounting) GTEST_SKIP() << "allocations are not counted under the address sanitizer";
  Keys keys;
  // Starts after the keys are built, so their own storage is not counted.
  Counting counting;
  for (std::size_t i = 0; i < Keys::kRingReports + 100; ++i)
    keys.send({i, static_cast<std::uint8_t>(i % 128), 1});  // past full
  EXPECT_EQ(counting.count(), 0);
}

// Keeps the shared stream's data callback for the test to call.
class CatchingHost final : public orvane::platform::AudioHost {
 public:
  std::optional<std::string> default_output() override { return "Test"; }
  std::expected<orvane::platform::OutConfig, orvane::platform::AudioError> default_config() override {
    return orvane::platform::OutConfig{48000, 2, "F32"};
  }
  std::expected<std::unique_ptr<orvane::platform::OutStream>, orvane::platform::AudioError> build(
      std::uint32_t, double, orvane::platform::DataCallback data, orvane::platform::ErrorCallback) override {
    // The build may run on another thread than the test's, so both sides reach the callback under
    // this mutex.
    std::lock_guard lock(mutex);
    caught = std::move(data);
    return std::make_unique<orvane::platform::OutStream>();
  }
  std::mutex mutex;
  orvane::platform::DataCallback caught;
};

TEST(AudioPath, DevicePeriodsAllocateNothing) {
  if (!kCounting) GTEST_SKIP() << "allocations are not counted under the address sanitizer";
  auto stats = std::make_shared<Stats>();
  auto [producer, consumer] = make_ring<float>(2 * 4096);
  // 2000 frames fill four periods of 480 (1920 frames) and 80 frames of a fifth. The sixth finds
  // the ring empty, so its first sample must be 0.0.
  for (int i = 0; i < 2 * 2000; ++i) producer.push(0.5f);
  CatchingHost host;
  OutputReport report;
  auto answer = report.get_future();
  shared_out::SharedOut out(host,
                            RingReader(stats, std::move(consumer), std::make_shared<Clock>(48000.0, false),
                                       std::make_shared<Wake>(), 48000.0),
                            48000.0, std::move(report));
  // Waiting for the report comes before reading the host's callback: a successful start means the
  // stream was built and the callback stored.
  ASSERT_TRUE(answer.get().has_value());
  orvane::platform::DataCallback callback;
  {
    std::lock_guard lock(host.mutex);
    // Copied before counting starts, since copying a callback may itself allocate, and then called
    // without holding the lock.
    callback = host.caught;
  }
  std::vector<float> buffer(2 * 480);
  std::vector<float> scratch(2 * 144, 0.5f);
  // Room for 288 samples of up to four bytes each, the 144 stereo frames of one period.
  std::vector<std::byte> bytes(8 * 144);
  wasapi::Dither dither;
  Counting counting;
  for (int i = 0; i < 6; ++i) callback(buffer, 2);  // the last ones short of sound
  for (const auto format : wasapi::kFormats) wasapi::write_period(format, scratch, 0.5f, 1.0f, dither, bytes.data());
  EXPECT_EQ(counting.count(), 0);
  EXPECT_EQ(buffer[0], 0.0f);
}

}  // namespace
