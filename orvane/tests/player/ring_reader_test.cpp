// The ring and its reader: the lock-free ring of our own across its wrap, and
// RingReader::fill over the cases every output meets (short rings, odd
// channel counts, muting, the underrun books, the clock).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "player/ring_reader.hpp"
#include "player/spsc_ring.hpp"

namespace {

using namespace orvane::player;

// Each round moves 1 to 7 items through and leaves the ring empty, so the next round starts
// further along. Rounds 0 to 2 move 1, 2 and 3 items, and the 4 of round 3 then start at slot 6
// and go on at slot 0. The 20 rounds carry 77 items, eleven times the capacity.
TEST(SpscRing, CarriesItemsAcrossItsWrapAndKnowsFullFromEmpty) {
  // An odd capacity: the indices run modulo twice it, so no spare slot is
  // needed and no power of two either.
  auto [producer, consumer] = make_ring<int>(7);
  int next_in = 0, next_out = 0;
  for (int round = 0; round < 20; ++round) {
    const std::size_t n = static_cast<std::size_t>(round % 7) + 1;
    ASSERT_EQ(producer.free(), 7u);
    ASSERT_EQ(consumer.available(), 0u);
    std::size_t written = 0;
    // A claim that crosses the wrap comes in more than one run, so the slots are counted over all
    // runs and must add up to n.
    for (auto run : producer.claim(n))
      for (auto& slot : run) slot = next_in++, ++written;
    ASSERT_EQ(written, n);
    producer.publish(n);
    EXPECT_EQ(producer.free(), 7 - n);
    ASSERT_EQ(consumer.available(), n);
    for (auto run : consumer.peek(n))
      for (const int v : run) EXPECT_EQ(v, next_out++);
    // The slots are given back after the runs have been read; the check for 7 free slots at the
    // top of the next round depends on it.
    consumer.release(n);
  }
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(producer.push(i));
  EXPECT_FALSE(producer.push(7));  // full
  // -1 is never pushed, so the 0 below shows that pop wrote the value.
  int v = -1;
  ASSERT_TRUE(consumer.pop(v));
  EXPECT_EQ(v, 0);
}

struct Rig {
  explicit Rig(std::size_t ring_frames = 4096)
      : stats(std::make_shared<Stats>()),
        clock(std::make_shared<Clock>(48000.0, false)),
        wake(std::make_shared<Wake>()) {
    // The ring counts samples, two to a stereo frame: 4096 frames need 8192 floats.
    auto [p, c] = make_ring<float>(2 * ring_frames);
    producer = std::move(p);
    reader = std::make_unique<RingReader>(stats, std::move(c), clock, wake, 48000.0);
  }
  // Frames whose left is k + 1 and right -(k + 1) (x 1/1024), k counting on.
  void put(std::size_t frames) {
    // Counts samples across the runs, while j starts again in each. i / 2 is the frame and i % 2
    // the side: in a first put, samples 2 and 3 are 2/1024 and -2/1024.
    std::size_t i = 0;
    for (auto run : producer.claim(2 * frames))
      for (std::size_t j = 0; j < run.size(); ++j, ++i)
        run[j] = static_cast<float>(put_so_far + i / 2 + 1) / 1024.0f * (i % 2 == 0 ? 1.0f : -1.0f);
    producer.publish(2 * frames);
    put_so_far += frames;
  }
  // Whole multiples of 1/1024 this small are exact in a float, so the tests can compare with
  // equality.
  static float left_of(std::size_t k) { return static_cast<float>(k + 1) / 1024.0f; }

  std::shared_ptr<Stats> stats;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Wake> wake;
  RingProducer<float> producer;
  std::unique_ptr<RingReader> reader;
  std::size_t put_so_far = 0;
};

// One fill of `asked` frames from a ring holding `held`, as the device's
// channels lay them out.
struct FillCase {
  const char* name;
  std::size_t held;
  std::size_t asked;
  unsigned channels;
  bool started;
  std::size_t extra_samples;  // a trailing partial frame
};

TEST(RingReader, FillsEachChannelLayoutAndPadsShortfalls) {
  const FillCase cases[] = {
      {"stereo, enough", 600, 480, 2, true, 0},
      {"stereo, 100 frames for 480", 100, 480, 2, true, 0},
      {"empty ring", 0, 480, 2, true, 0},
      {"empty ring before the start", 0, 480, 2, false, 0},
      {"one channel hears both sides", 300, 256, 1, true, 0},
      {"six channels", 300, 256, 6, true, 0},
      {"a partial frame at the end", 300, 100, 2, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.put(c.held);
    rig.stats->started = c.started;
    // Starting at 1000 shows that an underrun's position counts from all frames pulled so far: 100
    // frames held for 480 give position 1100, while pulled ends at 1480.
    rig.stats->pulled = 1000;
    const std::uint32_t word = rig.wake->seen();
    // 99 is no value that fill should write, so a sample it left untouched fails the checks below.
    std::vector<float> buffer(c.asked * c.channels + c.extra_samples, 99.0f);
    rig.reader->fill(buffer, c.channels);

    const std::size_t taken = std::min(c.held, c.asked);
    for (std::size_t f = 0; f < c.asked; ++f) {
      const float l = f < taken ? Rig::left_of(f) : 0.0f, r = -l;
      const float* s = &buffer[f * c.channels];
      if (c.channels == 1) {
        // The two sides are opposite, so their half-sum is 0; a plain copy of the left side would
        // fail here.
        ASSERT_EQ(s[0], 0.5f * (l + r)) << f;
      } else {
        ASSERT_EQ(s[0], l) << f;
        ASSERT_EQ(s[1], r) << f;
        for (unsigned k = 2; k < c.channels; ++k) ASSERT_EQ(s[k], 0.0f) << f;
      }
    }
    for (std::size_t i = c.asked * c.channels; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0.0f);
    // pulled counts the frames asked for, padding included, while the clock moves by the frames
    // really taken from the ring.
    EXPECT_EQ(rig.stats->pulled.load(), 1000 + c.asked);
    EXPECT_EQ(rig.clock->played.load(), taken);
    EXPECT_EQ(rig.clock->at_frames.load(), taken);
    EXPECT_EQ(rig.stats->cycles.load(), 1u);
    EXPECT_NE(rig.wake->seen(), word);
    EXPECT_EQ(rig.reader->ramp_gain(), 1.0f);
    // A shortfall before the start is padded in the same way but is not booked as an underrun.
    const bool short_fall = taken < c.asked && c.started;
    EXPECT_EQ(rig.stats->underruns.load(), short_fall ? 1u : 0u);
    EXPECT_EQ(rig.stats->underrun_at,
              short_fall ? std::vector<std::uint64_t>{1000 + taken} : std::vector<std::uint64_t>{});
  }
}

TEST(RingReader, OneChannelKeepsARightPannedLayer) {
  Rig rig;
  for (auto run : rig.producer.claim(2))
    for (auto& s : run) s = 0.0f;
  // A claim that has not been published moves nothing, so claiming again reaches the same two
  // slots.
  rig.producer.claim(2)[0][1] = 0.8f;  // right only
  rig.producer.publish(2);
  std::vector<float> mono(1);
  rig.reader->fill(mono, 1);
  EXPECT_EQ(mono[0], 0.4f);
}

TEST(RingReader, MutingRampsOverFiveMillisecondsOfTakenFrames) {
  Rig rig;
  rig.put(1000);
  rig.stats->muted = true;
  std::vector<float> buffer(2 * 300);
  rig.reader->fill(buffer, 2);
  // The gain steps before it is applied: frame 0 already has 239/240 and frame 239 has 0.
  for (std::size_t f = 0; f < 240; ++f)
    ASSERT_NEAR(buffer[2 * f], Rig::left_of(f) * (1.0f - static_cast<float>(f + 1) / 240.0f), 1e-6) << f;
  EXPECT_EQ(rig.reader->ramp_gain(), 0.0f);
  for (std::size_t f = 240; f < 300; ++f) ASSERT_EQ(buffer[2 * f], 0.0f);

  // Padding does not move the ramp: an empty ring leaves it where it is.
  rig.stats->muted = false;
  Rig empty;
  empty.stats->muted = true;
  empty.reader->fill(buffer, 2);
  EXPECT_EQ(empty.reader->ramp_gain(), 1.0f);

  // 700 frames are left in the ring, so both fills take real frames. 120 of them bring the gain
  // back to a half, and the next 200 need 120 more and then hold it at 1.
  rig.reader->fill(std::span<float>(buffer).first(2 * 120), 2);
  EXPECT_NEAR(rig.reader->ramp_gain(), 0.5f, 1e-5);
  rig.reader->fill(std::span<float>(buffer).first(2 * 200), 2);
  EXPECT_EQ(rig.reader->ramp_gain(), 1.0f);
}

TEST(RingReader, KeepsAtMost4096UnderrunPositionsAndCountsOn) {
  Rig rig;
  rig.stats->started = true;
  std::vector<float> buffer(2 * 10);
  for (int i = 0; i < 4100; ++i) rig.reader->fill(buffer, 2);
  EXPECT_EQ(rig.stats->underruns.load(), 4100u);
  ASSERT_EQ(rig.stats->underrun_at.size(), 4096u);
  // Every fill finds the ring empty, so underrun i stands at 10 * i. The list keeps the first 4096
  // positions, not the latest.
  EXPECT_EQ(rig.stats->underrun_at[4095], 4095u * 10);
  // A held list costs the position, never the count.
  {
    // The lock is held by the very thread that calls fill, so a fill that waited for it would
    // never return.
    std::lock_guard lock(rig.stats->underrun_mutex);
    rig.reader->fill(buffer, 2);
  }
  EXPECT_EQ(rig.stats->underruns.load(), 4101u);
}

TEST(RingReader, TheDeviceSizeIgnoresTheFirstTwoCycles) {
  Rig rig;
  std::vector<float> buffer(2 * 1024);
  for (const std::size_t frames : {1024u, 1024u, 480u, 100u, 480u})
    rig.reader->fill(std::span<float>(buffer).first(2 * frames), 2);
  EXPECT_EQ(rig.stats->device_frames.load(), 480u);
  EXPECT_EQ(rig.stats->cycles.load(), 5u);
}

}  // namespace
