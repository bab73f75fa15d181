// The block renderer driven by hand: where events land, what the commands do
// to the engines, how swapped engines ring out, the output stage, captures,
// and the wrapper for engines that render only whole blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "mix/layers.hpp"
#include "player/in_blocks.hpp"
#include "player/renderer.hpp"
#include "renderer_rig.hpp"
#include "test_engines.hpp"

namespace {

using namespace orvane::player;
using orvane::test::Heard;
using orvane::test::probe;
using orvane::test::ProbeLog;
using orvane::test::ProbeSettings;
using orvane::test::RendererRig;
using orvane_core::EventKind;
using orvane_core::mix::LayerMix;
using orvane_core::mix::Routing;

constexpr double kRate = 48000.0;

std::vector<Heard> heard_of(const ProbeLog& log, orvane_core::EventKind word) {
  std::vector<Heard> out;
  for (const auto& h : log.heard)
    if (h.word == word) out.push_back(h);
  return out;
}

// ---- where events land ---------------------------------------------------------

TEST(RendererEvents, LandInTheirBlockInTimeThenArrivalOrder) {
  auto log = std::make_shared<ProbeLog>();
  RendererRig rig(probe(log));
  rig.block();  // frames 0..127
  // Sent out of time order; the two at 200 keep the order they came in.
  rig.send(EventKind::controller(1, 9), 256);  // the next block's first frame: waits
  rig.send(EventKind::controller(1, 7), 255);  // the last frame of this block
  rig.send(EventKind::controller(1, 5), 200);
  rig.send(EventKind::controller(2, 5), 200);
  rig.block();  // frames 128..255
  EXPECT_EQ(log->heard, (std::vector<Heard>{{200, 0, EventKind::controller(1, 5)},
                                            {200, 0, EventKind::controller(2, 5)},
                                            {255, 0, EventKind::controller(1, 7)}}));
  EXPECT_EQ(rig.renderer->queued(), 1u);
  rig.block();
  EXPECT_EQ(log->heard.back(), (Heard{256, 0, EventKind::controller(1, 9)}));
  EXPECT_EQ(rig.stats->late.load(), 0u);
}

TEST(RendererEvents, APastEventPlaysAtTheBlockStartAndCountsAsLate) {
  auto log = std::make_shared<ProbeLog>();
  RendererRig rig(probe(log));
  rig.blocks(2);
  rig.send(EventKind::note_on(60, 90), 10);
  rig.block();
  ASSERT_EQ(log->heard.size(), 1u);
  EXPECT_EQ(log->heard[0].frame, 256u);
  EXPECT_EQ(rig.stats->late.load(), 1u);
  // The key shows at the block start, the time it was heard.
  EXPECT_FALSE(rig.keys->at(255).held.test(60));
  EXPECT_TRUE(rig.keys->at(256).held.test(60));
  // A note-on is announced to the engine as it arrives.
  EXPECT_EQ(log->prefetched, 1u);
}

TEST(RendererEvents, AFloodOfFarEventsIsCappedAndTheRestDropped) {
  auto log = std::make_shared<ProbeLog>();
  RendererRig rig(probe(log));
  for (std::size_t i = 0; i < Renderer::kQueueLimit + 100; ++i)
    rig.renderer->schedule(1'000'000'000 + i, 0, EventKind::controller(1, 1));
  EXPECT_EQ(rig.renderer->queued(), Renderer::kQueueLimit);
  rig.block();
  EXPECT_EQ(rig.renderer->queued(), Renderer::kQueueLimit);
  EXPECT_EQ(rig.stats->dropped.load(), 100u);
}

// A bounded channel holds its bound: a flood beyond it is dropped and
// counted, the sender is not told to stop, and taken values make room.
TEST(RendererEvents, ABoundedChannelDropsAndCountsAFlood) {
  auto [tx, rx] = orvane::player::make_mpsc<int>(3);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(tx.send(i));
  EXPECT_EQ(rx.dropped(), 2u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rx.try_recv(), i);
  EXPECT_FALSE(rx.try_recv());
  EXPECT_TRUE(tx.send(7));
  EXPECT_EQ(rx.try_recv(), 7);
  EXPECT_EQ(rx.dropped(), 2u);
}

// Two layers that hear only channels 5 and 6 respectively, the loaded file on
// channel 0: the file's notes play on every layer, and a note-off follows its
// note-on there even once a layer has started to hear the file's channel.
TEST(RendererEvents, AFileNoteOffGoesWhereItsNoteOnWent) {
  auto a = std::make_shared<ProbeLog>(), b = std::make_shared<ProbeLog>();
  auto mix = std::make_unique<LayerMix>(kRate);
  mix->set(0, probe(a), Routing{0.0f, 0.0f, 1u << 5, 0});
  mix->set(1, probe(b), Routing{0.0f, 0.0f, 1u << 6, 0});
  RendererRig rig(std::move(mix));
  rig.stats->file_channels.store(1u << 0);

  rig.send(EventKind::note_on(60, 100), 10, kFileEvent | 0);
  rig.block();
  ASSERT_EQ(heard_of(*a, EventKind::note_on(60, 100)).size(), 1u);
  EXPECT_EQ(heard_of(*a, EventKind::note_on(60, 100))[0].channel, kEveryLayer | 0);
  ASSERT_EQ(heard_of(*b, EventKind::note_on(60, 100)).size(), 1u);

  // Slot 0 now hears channel 0, the file's.
  rig.commands.send(OnLayers{[](LayerMix& m) { m.mix(0, Routing{0.0f, 0.0f, (1u << 5) | 1u, 0}); }});
  rig.send(EventKind::note_on(64, 100), 200, kFileEvent | 0);
  rig.send(EventKind::note_off(60), 210, kFileEvent | 0);
  rig.send(EventKind::note_off(64), 220, kFileEvent | 0);
  rig.block();
  rig.block();

  // The old note ends on both layers, marked for every layer.
  const auto off_b = heard_of(*b, EventKind::note_off(60));
  ASSERT_EQ(off_b.size(), 1u);
  EXPECT_EQ(off_b[0].channel, kEveryLayer | 0);
  EXPECT_EQ(off_b[0].frame, 210u);
  // The new one plays only where channel 0 is heard, and ends there.
  EXPECT_EQ(heard_of(*a, EventKind::note_on(64, 100)).size(), 1u);
  EXPECT_EQ(heard_of(*a, EventKind::note_on(64, 100))[0].channel, 0);
  EXPECT_TRUE(heard_of(*b, EventKind::note_on(64, 100)).empty());
  EXPECT_TRUE(heard_of(*b, EventKind::note_off(64)).empty());
}

TEST(RendererEvents, KeysShowHeardNotesSlotsAndPedals) {
  auto a = std::make_shared<ProbeLog>(), b = std::make_shared<ProbeLog>();
  auto mix = std::make_unique<LayerMix>(kRate);
  mix->set(0, probe(a), Routing{0.0f, 0.0f, 1u << 0, 0});
  mix->set(2, probe(b), Routing{0.0f, 0.0f, 1u << 1, 0});
  RendererRig rig(std::move(mix));
  rig.send(EventKind::note_on(60, 100), 10, 0);  // slot 0 hears it
  rig.send(EventKind::note_on(62, 100), 20, 1);  // slot 2
  rig.send(EventKind::note_on(64, 100), 30, 9);  // nobody listens: not shown
  rig.send(EventKind::sustain(100), 40, 9);      // not heard either: not shown
  rig.send(EventKind::soft(80), 50, 1);
  rig.blocks(2);
  const auto k = rig.keys->at(1000);
  EXPECT_TRUE(k.held.test(60));
  EXPECT_TRUE(k.held.test(62));
  EXPECT_FALSE(k.held.test(64));
  EXPECT_EQ(k.pedals, (std::array<std::uint8_t, 3>{0, 0, 80}));
  EXPECT_EQ(k.slots[0], std::optional<std::uint64_t>(10));
  EXPECT_FALSE(k.slots[1].has_value());
  EXPECT_EQ(k.slots[2], std::optional<std::uint64_t>(20));
}

// ---- commands ------------------------------------------------------------------

TEST(RendererCommands, AllSoundOffReleasesEveryChannelOfEveryEngineAndDropsTheQueue) {
  auto old_log = std::make_shared<ProbeLog>(), new_log = std::make_shared<ProbeLog>();
  RendererRig rig(probe(old_log));
  rig.send(EventKind::note_on(60, 100), 5, 3);
  rig.send(EventKind::sustain(127), 6, 3);
  rig.block();
  rig.commands.send(SetEngine{probe(new_log)});
  rig.block();
  rig.send(EventKind::note_on(72, 100), 100'000);  // waits far ahead
  rig.block();
  const std::size_t old_before = old_log->heard.size(), new_before = new_log->heard.size();
  rig.commands.send(AllSoundOff{});
  rig.block();
  EXPECT_EQ(rig.renderer->queued(), 0u);

  // Per channel the 88 note-offs rising, then the three pedals up, all marked
  // for every layer; then controller 121 on each channel.
  std::vector<Heard> expected;
  const std::uint64_t at = 3 * 128;
  for (std::uint8_t c = 0; c < 16; ++c) {
    const auto every = static_cast<std::uint8_t>(kEveryLayer | c);
    for (unsigned n = 21; n <= 108; ++n)
      expected.push_back({at, every, EventKind::note_off(static_cast<std::uint8_t>(n))});
    expected.push_back({at, every, EventKind::sustain(0)});
    expected.push_back({at, every, EventKind::sostenuto(0)});
    expected.push_back({at, every, EventKind::soft(0)});
  }
  for (std::uint8_t c = 0; c < 16; ++c) expected.push_back({at, c, EventKind::controller(121, 0)});
  for (const auto& [log, before] : {std::pair{old_log, old_before}, std::pair{new_log, new_before}}) {
    const std::vector<Heard> got(log->heard.begin() + static_cast<std::ptrdiff_t>(before), log->heard.end());
    // The new engine's frames count from its own start, a block later.
    std::vector<Heard> want = expected;
    if (log == new_log)
      for (auto& h : want) h.frame -= 128;
    EXPECT_EQ(got, want);
    EXPECT_EQ(log->forgotten, 1u);
  }
  EXPECT_TRUE(rig.keys->at(10'000).held.none());
  rig.render_to(110'000);
  EXPECT_TRUE(heard_of(*new_log, EventKind::note_on(72, 100)).empty());
}

// A note held on a layer that does not listen to channel 0 ends too.
TEST(RendererCommands, AllSoundOffEndsNotesOnEveryChannel) {
  auto log = std::make_shared<ProbeLog>();
  auto mix = std::make_unique<LayerMix>(kRate);
  mix->set(0, probe(log, ProbeSettings{.never_idle = false, .sines = true}), Routing{0.0f, 0.0f, 1u << 2, 0});
  RendererRig rig(std::move(mix));
  rig.send(EventKind::note_on(60, 100), 0, 2);
  rig.blocks(4);
  ASSERT_EQ(rig.stats->voices.load(), 1u);
  rig.commands.send(AllSoundOff{});
  rig.render_to(48'000);
  EXPECT_EQ(rig.stats->voices.load(), 0u);
  EXPECT_TRUE(rig.renderer->current().idle());
}

TEST(RendererCommands, SetEngineCatchesTheNewEngineUpInOrder) {
  auto old_log = std::make_shared<ProbeLog>(), new_log = std::make_shared<ProbeLog>();
  RendererRig rig(probe(old_log));
  rig.send(EventKind::sustain(100), 1, 3);
  rig.send(EventKind::sostenuto(70), 2, 3);
  rig.send(EventKind::soft(30), 3, 1);
  rig.send(EventKind::soft(0), 3, 5);  // up: nothing to replay
  rig.send(EventKind::channel_level(-6.0f), 4, 2);
  rig.send(EventKind::channel_level(-3.0f), 5, 5);
  rig.send(EventKind::channel_level(-4.0f), 6, 2);  // channel 2 again: now the latest
  rig.send(EventKind::controller(11, 90), 7, 4);
  rig.send(EventKind::controller(1, 50), 8, 4);
  rig.send(EventKind::bend(1000), 9, 4);
  rig.send(EventKind::controller(2, 10), 10, 7);
  rig.send(EventKind::bend(-300), 11, 7);
  rig.send(EventKind::controller(121, 0), 12, 7);  // resets channel 7's controllers and bend
  rig.block();
  rig.commands.send(SetEngine{probe(new_log)});
  rig.block();
  EXPECT_EQ(new_log->heard, (std::vector<Heard>{{0, 1, EventKind::soft(30)},
                                                {0, 3, EventKind::sustain(100)},
                                                {0, 3, EventKind::sostenuto(70)},
                                                {0, 5, EventKind::channel_level(-3.0f)},
                                                {0, 2, EventKind::channel_level(-4.0f)},
                                                {0, 4, EventKind::controller(1, 50)},
                                                {0, 4, EventKind::controller(11, 90)},
                                                {0, 4, EventKind::bend(1000)}}));
  EXPECT_EQ(rig.stats->channel_db[2].load(), -4.0f);
  EXPECT_EQ(rig.stats->ringing.load(), 1u);
}

// A new engine hears of the note-ons already queued before they play, in
// the order they will play, so that what it builds ahead is ready for them.
TEST(RendererCommands, SetEngineAnnouncesTheQueuedNotesInTheirOrder) {
  auto old_log = std::make_shared<ProbeLog>(), new_log = std::make_shared<ProbeLog>();
  RendererRig rig(probe(old_log));
  rig.block();
  // Sent out of time order, with note-offs and pedals between.
  const std::pair<std::uint64_t, std::uint8_t> notes[] = {{9000, 64}, {3000, 60},  {5000, 62}, {3000, 61},
                                                          {700, 59},  {12000, 65}, {5000, 63}};
  for (const auto& [time, note] : notes) {
    rig.send(EventKind::note_on(note, 90), time);
    rig.send(EventKind::note_off(note), time + 500);
  }
  rig.send(EventKind::sustain(127), 4000);
  rig.block();
  EXPECT_EQ(old_log->announced, (std::vector<std::uint8_t>{64, 60, 62, 61, 59, 65, 63}));  // as they came
  rig.commands.send(SetEngine{probe(new_log)});
  rig.block();
  EXPECT_EQ(new_log->announced, (std::vector<std::uint8_t>{59, 60, 61, 62, 63, 64, 65}));
  // Only what is still to play.
  auto later_log = std::make_shared<ProbeLog>();
  rig.render_to(6000);
  rig.commands.send(SetEngine{probe(later_log)});
  rig.block();
  EXPECT_EQ(later_log->announced, (std::vector<std::uint8_t>{64, 65}));
}

TEST(RendererCommands, AnEngineThatRendersOnlyBlocksIsWrappedInSmallMode) {
  auto log = std::make_shared<ProbeLog>();
  RendererRig rig(probe(std::make_shared<ProbeLog>()));
  rig.commands.send(SetEngine{probe(log, ProbeSettings{.pieces = false})});
  rig.blocks(9);
  EXPECT_EQ(log->pieces, 0u);
  EXPECT_EQ(log->blocks, 2u);  // a block ahead at the first piece, the next at the ninth
}

TEST(RendererCommands, OnLayersRunsOnAMixOnly) {
  int runs = 0;
  RendererRig plain(probe(std::make_shared<ProbeLog>()));
  plain.commands.send(OnLayers{[&](LayerMix&) { ++runs; }});
  plain.block();
  EXPECT_EQ(runs, 0);
  RendererRig mixed(std::make_unique<LayerMix>(kRate));
  mixed.commands.send(OnLayers{[&](LayerMix&) { ++runs; }});
  mixed.block();
  EXPECT_EQ(runs, 1);
}

// Engines A, B, C, D of levels 1, 2, 4 and 8 (x 0.001) swapped in turn, B
// and C in the two blocks after B: A, the oldest, fades from the gain it has
// at the third swap to silence within a quarter second; B and C keep two
// seconds of full level and four of fade. Once right after A's swap, so A
// still stands at full level, and once three seconds later, when A's own fade
// has begun. The output (through the limiter at unity volume: the mix 240
// frames late) is checked against the gains worked out in f64, block by block.
TEST(RendererCommands, QuickSwapsFadeTheOldestWithinAQuarterSecond) {
  for (const std::uint64_t gap : {0u, 144'000u}) {
    SCOPED_TRACE(gap);
    std::array<std::shared_ptr<ProbeLog>, 4> logs;
    for (auto& l : logs) l = std::make_shared<ProbeLog>();
    const std::array<float, 4> level = {0.001f, 0.002f, 0.004f, 0.008f};
    RendererRig rig(probe(logs[0], ProbeSettings{.level_left = level[0]}));
    rig.keep_output = true;
    rig.blocks(10);
    std::array<std::uint64_t, 4> swapped{};
    for (std::size_t k = 1; k < 4; ++k) {
      if (k == 2) rig.render_to(rig.renderer->rendered() + gap);
      swapped[k] = rig.renderer->rendered();
      rig.commands.send(SetEngine{probe(logs[k], ProbeSettings{.level_left = level[k]})});
      rig.block();
    }
    rig.render_to(swapped[3] + 6 * 48'000 + 2 * 128);

    // Each engine's fade (deadline, length) begins when the next one takes
    // over; A's is cut short at the third swap.
    const auto t = [](std::uint64_t f) { return static_cast<double>(f); };
    const auto along = [](std::pair<double, double> f, double at) {
      return std::min(std::max(f.first - at, 0.0) / f.second, 1.0);
    };
    const std::pair<double, double> a_first{t(swapped[1]) + 288'000.0, 192'000.0};
    const double a_then = along(a_first, t(swapped[3]));
    const std::array<std::pair<double, double>, 3> fade = {
        std::pair{t(swapped[3]) + std::floor(a_then * 12'000.0), 12'000.0},
        std::pair{t(swapped[2]) + 288'000.0, 192'000.0}, std::pair{t(swapped[3]) + 288'000.0, 192'000.0}};
    const auto gain = [&](std::size_t e, double at) {
      if (e == 3 || at < t(swapped[e + 1])) return 1.0;
      if (e == 0 && at < t(swapped[3])) return along(a_first, at);
      return along(fade[e], at);
    };
    double worst = 0.0;
    for (std::uint64_t b = 0; b + 128 <= rig.left.size() - 240; b += 128) {
      for (std::size_t i = 0; i < 128; ++i) {
        double want = 0.0;
        for (std::size_t e = 0; e < 4; ++e) {
          if (b < (e == 0 ? 0 : swapped[e])) continue;
          // Retired at the first block starting at or after its deadline.
          if (e < 3 && t(b) >= fade[e].first) continue;
          const double g0 = gain(e, t(b)), g1 = gain(e, t(b) + 128.0);
          want += level[e] * (g0 + (g1 - g0) * static_cast<double>(i) / 128.0);
        }
        worst = std::max(worst, std::fabs(rig.left[b + i + 240] - want));
      }
    }
    EXPECT_LT(worst, 1e-6);
    EXPECT_TRUE(logs[0]->destroyed && logs[1]->destroyed && logs[2]->destroyed);
    EXPECT_EQ(rig.renderer->engines(), 1u);
  }
}

// A silent engine whose pools and queues have overflowed as it is told.
class Overflowing final : public orvane_core::Engine {
 public:
  explicit Overflowing(orvane_core::Overflows full) : full_(full) {}
  void event(std::size_t, EventKind) override {}
  void process(std::span<float> l, std::span<float> r) override { process_piece(l, r); }
  void process_piece(std::span<float> l, std::span<float> r) override {
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
  }
  bool idle() const override { return true; }
  std::size_t active_voices() const override { return 0; }
  orvane_core::Overflows overflows() const override { return full_; }

 private:
  orvane_core::Overflows full_;
};

// What the engines' full pools and queues left to their fallbacks reaches the
// statistics every block, and what a retired engine had counted stays; an
// engine destroyed on the render thread for want of a reaper counts as a
// full pool too.
TEST(RendererCommands, OverflowsOfEveryEngineAreShownAndKept) {
  RendererRig rig(std::make_unique<Overflowing>(orvane_core::Overflows{2, 1}));
  rig.block();
  EXPECT_EQ(rig.stats->pool_full.load(), 2u);
  EXPECT_EQ(rig.stats->queue_full.load(), 1u);
  rig.commands.send(SetEngine{std::make_unique<Overflowing>(orvane_core::Overflows{5, 0})});
  rig.blocks(3);
  ASSERT_EQ(rig.renderer->engines(), 1u);  // the first, quiet, retired at once
  EXPECT_EQ(rig.stats->pool_full.load(), 2u + 5u + 1u);
  EXPECT_EQ(rig.stats->queue_full.load(), 1u);
}

// ---- the output stage ----------------------------------------------------------

TEST(RendererOutput, DrivesTheLimiterSixDecibelsAboveTheVolume) {
  RendererRig flat(probe(std::make_shared<ProbeLog>(), ProbeSettings{.level_left = 0.25f, .level_right = 0.25f}), true,
                   0.0f);
  flat.keep_output = true;
  flat.blocks(4);
  EXPECT_EQ(flat.left[239], 0.0f);  // the limiter's 5 ms look-ahead
  EXPECT_NEAR(flat.left[240], 0.25 * std::pow(10.0, 6.0 / 20.0), 1e-5);
  EXPECT_NEAR(flat.right[511], 0.4988, 1e-4);
  EXPECT_EQ(flat.stats->reduction_db.load(), 0.0f);

  RendererRig loud(probe(std::make_shared<ProbeLog>(), ProbeSettings{.tone_amplitude = 1.0}), true, 0.0f);
  loud.keep_output = true;
  loud.render_to(48'000);
  float top = 0.0f;
  for (std::size_t i = 24'000; i < loud.left.size(); ++i) top = std::max(top, std::fabs(loud.left[i]));
  EXPECT_LE(top, 0.8911f);
  EXPECT_GT(top, 0.885f);
  EXPECT_NEAR(loud.stats->reduction_db.load(), 7.0f, 0.05f);
  EXPECT_NEAR(loud.stats->reduction_db_2.load(), 7.0f, 0.05f);
  EXPECT_GT(loud.stats->peak_left.load(), 0.885f);
}

TEST(RendererOutput, AChannelLevelScalesAnEngineWithoutLayers) {
  RendererRig rig(probe(std::make_shared<ProbeLog>(), ProbeSettings{.level_left = 0.01f}));
  rig.keep_output = true;
  rig.send(EventKind::channel_level(-20.0f), 128, 3);
  rig.blocks(6);
  // The first block after the level ramps from 1 to 0.1, then it holds.
  EXPECT_NEAR(rig.left[240 + 127], 0.01, 1e-7);
  EXPECT_NEAR(rig.left[240 + 128 + 64], 0.01 * (1.0 - 0.9 * 64.0 / 128.0), 1e-7);
  EXPECT_NEAR(rig.left[240 + 300], 0.001, 1e-7);
}

TEST(RendererOutput, CountsFramesAndStartsAfter2048) {
  auto log = std::make_shared<ProbeLog>();
  RendererRig rig(probe(log, ProbeSettings{.never_idle = false, .sines = true}));
  rig.send(EventKind::note_on(60, 100), 0);
  rig.blocks(15);
  EXPECT_FALSE(rig.stats->started.load());
  rig.block();
  EXPECT_TRUE(rig.stats->started.load());
  EXPECT_EQ(rig.stats->rendered.load(), 2048u);
  EXPECT_EQ(rig.stats->voices.load(), 1u);
  EXPECT_EQ(rig.stats->ringing.load(), 0u);
}

// ---- captures ------------------------------------------------------------------

struct Take {
  std::vector<float> preroll;
  std::vector<float> audio;
  std::vector<Event> events;
  std::optional<std::uint64_t> end;
  std::size_t starts = 0;
};

Take collect(std::vector<Rec> recs) {
  Take t;
  for (auto& r : recs) {
    if (auto* s = std::get_if<Start>(&r)) {
      t.preroll = s->preroll;
      ++t.starts;
    } else if (auto* a = std::get_if<Audio>(&r)) {
      t.audio.insert(t.audio.end(), a->samples.begin(), a->samples.end());
    } else if (auto* e = std::get_if<Event>(&r)) {
      t.events.push_back(*e);
    } else if (auto* d = std::get_if<End>(&r)) {
      t.end = d->trim;
    }
  }
  return t;
}

TEST(RendererCapture, ArmedThenStoppedSendsNothing) {
  RendererRig rig(probe(std::make_shared<ProbeLog>(), ProbeSettings{.level_left = 0.5f}));
  rig.commands.send(capture_start(8.0));
  rig.blocks(10);
  EXPECT_EQ(rig.stats->capture.load(), kCaptureArmed);
  rig.commands.send(capture_stop());
  rig.send(EventKind::note_on(60, 100), 2000);
  rig.blocks(20);
  EXPECT_EQ(rig.stats->capture.load(), kCaptureOff);
  EXPECT_TRUE(rig.drain().empty());
}

// Arming ten blocks before a note at frame 1000: the take's pre-roll is the
// second before the note's block, zeros where nothing was rendered yet, and
// the take's frame 0 lies before the player's: the note is at 48,000 + (1000 -
// 896) = 48,104 frames into the take.
TEST(RendererCapture, AnEarlyNoteGetsAZeroPaddedPrerollAndAnExactTime) {
  RendererRig rig(probe(std::make_shared<ProbeLog>(), ProbeSettings{.level_left = 0.5f, .level_right = -0.25f}));
  rig.commands.send(capture_start(std::nullopt));
  rig.send(EventKind::sustain(100), 100, 2);  // down before the note: replayed at time 0
  rig.send(EventKind::note_on(60, 100), 1000);
  rig.render_to(1024);
  const Take t = collect(rig.drain());
  ASSERT_EQ(t.starts, 1u);
  ASSERT_EQ(t.preroll.size(), 96'000u);
  const std::size_t rendered = 2 * 896;  // the blocks before the note's
  for (std::size_t i = 0; i < t.preroll.size() - rendered; ++i) ASSERT_EQ(t.preroll[i], 0.0f) << i;
  for (std::size_t i = t.preroll.size() - rendered; i < t.preroll.size(); i += 2) {
    ASSERT_EQ(t.preroll[i], 0.5f);
    ASSERT_EQ(t.preroll[i + 1], -0.25f);
  }
  ASSERT_EQ(t.events.size(), 2u);
  EXPECT_EQ(t.events[0].time, 0u);
  EXPECT_EQ(t.events[0].channel, 2);
  EXPECT_EQ(t.events[0].word, EventKind::sustain(100));
  EXPECT_EQ(t.events[1].time, 48'104u);
  EXPECT_EQ(t.events[1].word, EventKind::note_on(60, 100));
  EXPECT_EQ(t.audio.size(), 2u * 128);
  EXPECT_EQ(rig.stats->capture.load(), kCaptureRecording);
  EXPECT_EQ(rig.stats->captured.load(), 48'000u + 128);
}

// Three seconds at or below 3.2e-5 with no key held end the take, keeping
// 1.5 s of the silence.
TEST(RendererCapture, ThreeQuietSecondsEndTheTake) {
  RendererRig rig(probe(std::make_shared<ProbeLog>(), ProbeSettings{.level_left = 3.2e-5f}));
  rig.commands.send(capture_start(std::nullopt));
  rig.send(EventKind::note_on(60, 100), 5000);
  rig.send(EventKind::note_off(60), 5200);
  rig.render_to(5 * 48'000);
  const Take t = collect(rig.drain());
  ASSERT_TRUE(t.end.has_value());
  EXPECT_EQ(*t.end, 72'000u);
  // Quiet counts from the first block with no key held.
  const std::uint64_t first_quiet = 5120;
  EXPECT_EQ(t.audio.size(), 2 * (first_quiet + 144'000 - 4992));
  EXPECT_EQ(rig.stats->capture.load(), kCaptureOff);
}

TEST(RendererCapture, AnIdleLimitEndsTheTakeUnlessAKeyIsHeld) {
  for (const bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "key held" : "key released");
    RendererRig rig(probe(std::make_shared<ProbeLog>(), ProbeSettings{.level_left = 0.1f}));
    rig.commands.send(capture_start(8.0));
    rig.send(EventKind::note_on(60, 100), 1000);
    if (!hold) rig.send(EventKind::note_off(60), 2000);
    rig.render_to(12 * 48'000);
    const Take t = collect(rig.drain());
    if (hold) {
      EXPECT_FALSE(t.end.has_value());
      EXPECT_EQ(rig.stats->capture.load(), kCaptureRecording);
    } else {
      ASSERT_TRUE(t.end.has_value());
      EXPECT_EQ(*t.end, 0u);
      // Eight seconds counted from the block after the note-off's.
      const std::uint64_t off_block = 1920, ended = off_block + 384'000;
      EXPECT_EQ(t.audio.size(), 2 * (ended - 896));
    }
  }
}

TEST(RendererCapture, AStopEndsFourSecondsLaterAndASecondStopAtOnce) {
  for (const int stops : {1, 2}) {
    SCOPED_TRACE(stops);
    RendererRig rig(probe(std::make_shared<ProbeLog>(), ProbeSettings{.level_left = 0.1f}));
    rig.commands.send(capture_start(std::nullopt));
    rig.send(EventKind::note_on(60, 100), 0);
    rig.blocks(10);
    for (int i = 0; i < stops; ++i) rig.commands.send(capture_stop());
    rig.render_to(10 * 48'000);
    const Take t = collect(rig.drain());
    ASSERT_TRUE(t.end.has_value());
    EXPECT_EQ(*t.end, 0u);
    // Ten blocks before the stop; then none, or four seconds.
    EXPECT_EQ(t.audio.size() / 2, stops == 2 ? 10u * 128 : 10u * 128 + 192'000);
  }
}

// ---- the wrapper ---------------------------------------------------------------

TEST(InBlocks, RendersItsEngineOnceEveryEightPieces) {
  auto log = std::make_shared<ProbeLog>();
  InBlocks wrapped(probe(log, ProbeSettings{.pieces = false, .level_left = 0.5f}));
  std::vector<float> l(128), r(128);
  for (int i = 0; i < 16; ++i) {
    wrapped.process_piece(l, r);
    EXPECT_EQ(log->blocks, static_cast<std::uint64_t>(i / 8 + 1)) << i;
  }
  EXPECT_EQ(log->pieces, 0u);
  EXPECT_EQ(l[0], 0.5f);
  // Events reach the inner engine at the start of its next block.
  wrapped.event_on(100, 3, EventKind::note_on(60, 1));
  EXPECT_EQ(log->heard.back(), (Heard{2048, 3, EventKind::note_on(60, 1)}));
  EXPECT_TRUE(wrapped.pieces());
  EXPECT_EQ(wrapped.lookahead(4800), 0u);
}

}  // namespace
