/*
 * Drives a LayerMix with small engines and checks the samples, gains and events that come of it. A
 * test that looks inside an engine takes a raw pointer before moving the engine into the mix; the
 * mix then owns it, so the pointer holds while the engine stays in its slot. Events are handed in
 * with a frame offset, and rendering a block or piece moves time on. In the Routing values spelled
 * out here, the last three are the delay in milliseconds, the channel mask and the octave shift.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "mix/layers.hpp"
#include "mix/toy_engine.hpp"

using namespace orvane_core;
using namespace orvane_core;
using namespace orvane_core::rooms;
using namespace orvane_core::mix;

TEST(LayerMix, OneLayerAtUnityIsTheEngineItself) {
  for (bool pieces : {false, true}) {
    ToyEngine alone;
    auto inner = std::make_unique<ToyEngine>();
    LayerMix mix(48000);
    // Piece mode is chosen while the mix is still empty, so the engine joins a mix that already
    // has its mode.
    if (pieces) mix.pieces();
    mix.set(2, std::move(inner), Routing{});
    for (Engine* e : {static_cast<Engine*>(&alone), static_cast<Engine*>(&mix)}) {
      e->event_on(10, 3, EventKind::note_on(60, 100));
      // With 128-frame pieces, offset 500 falls in the fourth piece (384 to 511), well past the
      // first one rendered.
      e->event_on(500, 3, EventKind::note_on(72, 50));
    }
    auto a = render_blocks(alone, 3, pieces, 128);
    auto b = render_blocks(mix, 3, pieces, 128);
    // Equality is exact: a default routing may not add even a rounding error to the engine's
    // samples.
    EXPECT_EQ(a, b) << "pieces " << pieces;
  }
}

TEST(LayerMix, TrimFollowsItsTargetWithTheTwentyMillisecondRamp) {
  LayerMix mix(48000);
  mix.set(0, std::make_unique<ToyEngine>(), Routing{});
  // Setting the target does not move the trim by itself; rendering does. The time constant is 20
  // ms * 48000 = 960 frames, so one 1024-frame block takes the trim from 1 to about 0.672.
  mix.set_trim_target(0, 0.5f);
  std::vector<float> l(kBlock), r(kBlock);
  mix.process(l, r);
  EXPECT_NEAR(mix.trim(0), 1.0 - 0.5 * (1.0 - std::exp(-1024.0 / 960.0)), 1e-6);
  for (int i = 0; i < 200; ++i) mix.process(l, r);
  // An exponential approach alone might stop just short, but the trim has to end exactly on its
  // target.
  EXPECT_EQ(mix.trim(0), 0.5f);
}

TEST(LayerMix, DelayShiftsEventsAndKeepsTheirOrder) {
  LayerMix mix(48000);
  auto e = std::make_unique<ToyEngine>();
  auto* probe = e.get();
  // 100 ms at 48 kHz is 4800 frames, so the press at 7 is due at 4807, in the fifth block. The six
  // blocks below cover it.
  mix.set(0, std::move(e), Routing{0, 100, 0xFFFF, 0});
  mix.event_on(7, 0, EventKind::note_on(60, 90));
  mix.event_on(8, 0, EventKind::note_off(60));
  std::vector<float> l(kBlock), r(kBlock);
  for (int i = 0; i < 6; ++i) mix.process(l, r);
  ASSERT_EQ(probe->heard.size(), 2u);
  EXPECT_EQ(probe->heard[0].frame, 7u + 4800u);
  EXPECT_EQ(probe->heard[1].frame, 8u + 4800u);
  EXPECT_TRUE(probe->heard[1].word.is_release());
  // A 400 ms delay acts as 250 ms, a negative one as none.
  LayerMix far(48000), near(48000);
  auto f = std::make_unique<ToyEngine>();
  auto* fp = f.get();
  far.set(0, std::move(f), Routing{0, 400, 0xFFFF, 0});
  auto g = std::make_unique<ToyEngine>();
  auto* gp = g.get();
  near.set(0, std::move(g), Routing{0, -5, 0xFFFF, 0});
  far.event_on(0, 0, EventKind::note_on(60, 90));
  near.event_on(0, 0, EventKind::note_on(60, 90));
  // 250 ms is 12000 frames, which lies in the twelfth block; 13 blocks render 13312 frames. The
  // near mix is never rendered, so its undelayed event must reach the engine within event_on
  // itself.
  for (int i = 0; i < 13; ++i) far.process(l, r);
  ASSERT_EQ(fp->heard.size(), 1u);
  EXPECT_EQ(fp->heard[0].frame, 12000u);
  ASSERT_EQ(gp->heard.size(), 1u);
  EXPECT_EQ(gp->heard[0].frame, 0u);
  // A zero-frame piece leaves delayed events where they are.
  LayerMix held(48000);
  held.pieces();
  auto h = std::make_unique<ToyEngine>();
  auto* hp = h.get();
  held.set(0, std::move(h), Routing{0, 10, 0xFFFF, 0});
  held.event_on(0, 0, EventKind::note_on(60, 90));
  held.process_piece(std::span<float>{}, std::span<float>{});
  EXPECT_TRUE(hp->heard.empty());
  // The engine has heard nothing yet, but a waiting event keeps the mix from being idle; otherwise
  // a caller that stops on idle would lose the note.
  EXPECT_FALSE(held.idle());
}

TEST(LayerMix, ChannelsAndOctaveShiftDecideWhatALayerHears) {
  LayerMix mix(48000);
  EXPECT_TRUE(mix.hears(5));  // an empty mix hears everything
  auto up = std::make_unique<ToyEngine>();
  auto* up_probe = up.get();
  auto plain = std::make_unique<ToyEngine>();
  auto* plain_probe = plain.get();
  mix.set(0, std::move(up), Routing{0, 0, 0x0001, 1});
  mix.set(1, std::move(plain), Routing{0, 0, 0x0002, 0});
  EXPECT_TRUE(mix.hears(0));
  EXPECT_FALSE(mix.hears(2));
  // 0x80 addresses all channels at once, so it passes whatever the masks are.
  EXPECT_TRUE(mix.hears(0x80));
  // The result has one bit per slot, not per channel: channel 1 is heard by slot 1 alone, hence
  // 0b10.
  EXPECT_EQ(mix.hearers(1), 0b10);
  EXPECT_EQ(mix.hearers(0x80), 0b11);
  mix.event_on(0, 0, EventKind::note_on(100, 80));  // 112 for the +1 layer: dropped
  // The release is shifted to 112 as well and dropped with its press, so the engine gets no
  // release for a note it never started.
  mix.event_on(0, 0, EventKind::note_off(100));
  mix.event_on(0, 0x80, EventKind::note_on(60, 80));  // everyone
  mix.event_on(0, 0, EventKind(0x09));                // no event
  ASSERT_EQ(up_probe->heard.size(), 1u);
  EXPECT_EQ(up_probe->heard[0].word.note(), 72);
  ASSERT_EQ(plain_probe->heard.size(), 1u);
  EXPECT_EQ(plain_probe->heard[0].word.note(), 60);
  // Channel levels set the layer's gain and never reach engines.
  mix.event_on(0, 1, EventKind::channel_level(-6.0f));
  EXPECT_EQ(plain_probe->heard.size(), 1u);
  // band_level takes a channel mask, not a channel number: 0x0002 is channel 1, now at about
  // 0.501. Channel 0 keeps gain 1, and so does an empty mask.
  EXPECT_NEAR(mix.band_level(0x0002), std::pow(10.0f, -6.0f / 20.0f), 1e-7);
  EXPECT_EQ(mix.band_level(0x0001), 1.0f);
  EXPECT_EQ(mix.band_level(0), 1.0f);
}

TEST(LayerMix, ChannelLevelsThatAreNotFiniteAreIgnoredAndTheRestKeptToTheOscRange) {
  // Kind 7 comes from the network; whatever its f32 holds, the mix's gains
  // stay finite.
  LayerMix mix(48000);
  mix.set(0, std::make_unique<ToyEngine>(), Routing{0, 0, 0x0001, 0});
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float db;
    float gain;  // the channel's gain afterwards
  };
  const float minus_6 = std::pow(10.0f, -6.0f / 20.0f);
  // The rows run in order on one mix, so the ignored ones expect the gain left by the first.
  // Infinity is ignored, while a huge finite value is clamped to -60 or 12 dB: 1e30 gives a gain
  // of about 3.98.
  const Case cases[] = {
      {-6.0f, minus_6},
      {nan, minus_6},  // ignored: the level before stays
      {inf, minus_6},
      {-inf, minus_6},
      {1e30f, std::pow(10.0f, 12.0f / 20.0f)},
      {-1e30f, std::pow(10.0f, -60.0f / 20.0f)},
      {12.0f, std::pow(10.0f, 12.0f / 20.0f)},
      {-60.0f, std::pow(10.0f, -60.0f / 20.0f)},
      {-3.5f, std::pow(10.0f, -3.5f / 20.0f)},
  };
  for (const auto& c : cases) {
    mix.event_on(0, 0, EventKind::channel_level(c.db));
    EXPECT_EQ(mix.band_level(0x0001), c.gain) << c.db;
  }
  // Rendered: every sample finite while a note sounds under the levels.
  mix.event_on(0, 0, EventKind::note_on(60, 127));
  std::vector<float> l(kBlock), r(kBlock);
  // The note keeps sounding across these blocks, so a bad gain would show up in the samples.
  for (const float db : {nan, inf, 1e30f, -inf, 1e38f}) {
    mix.event_on(0, 0, EventKind::channel_level(db));
    mix.process(l, r);
    for (std::size_t i = 0; i < kBlock; ++i) ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << db;
  }
}

TEST(LayerMix, NewEnginesHearThePedalsAndControllersOfTheirChannels) {
  LayerMix mix(48000);
  mix.event_on(0, 3, EventKind::controller(1, 40));
  mix.event_on(0, 3, EventKind::sustain(127));
  mix.event_on(0, 3, EventKind::bend(-100));
  mix.event_on(0, 5, EventKind::controller(11, 10));  // not in the mask
  auto e = std::make_unique<ToyEngine>();
  auto* probe = e.get();
  // set() itself passes on the stored channel state, before any rendering. The order is fixed as
  // sustain, controllers, bend, although the controller was sent before the pedal here.
  mix.set(0, std::move(e), Routing{0, 0, 1u << 3, 0});
  ASSERT_EQ(probe->heard.size(), 3u);
  EXPECT_EQ(probe->heard[0].word, EventKind::sustain(127));
  EXPECT_EQ(probe->heard[1].word, EventKind::controller(1, 40));
  EXPECT_EQ(probe->heard[2].word, EventKind::bend(-100));
  for (const auto& h : probe->heard) EXPECT_EQ(h.channel, 3);
  // Controller 121 resets what a later engine is told.
  mix.event_on(0, 3, EventKind::controller(121, 0));
  auto e2 = std::make_unique<ToyEngine>();
  auto* probe2 = e2.get();
  mix.set(1, std::move(e2), Routing{0, 0, 1u << 3, 0});
  ASSERT_EQ(probe2->heard.size(), 1u);
  // The reset clears the stored controller and bend but leaves the pedal, so an engine added while
  // it is down still learns of it.
  EXPECT_EQ(probe2->heard[0].word, EventKind::sustain(127));
}

TEST(LayerMix, PiecesStopsAtTheFirstLayerThatCannot) {
  struct Whole final : Engine {
    int asked = 0;
    void event(std::size_t, EventKind) override {}
    void process(std::span<float> l, std::span<float> r) override {
      std::fill_n(l.begin(), kBlock, 0.0f), std::fill_n(r.begin(), kBlock, 0.0f);
    }
    // Counts the question, then declines; the comma operator makes false the result.
    bool pieces() override { return ++asked, false; }
    void process_piece(std::span<float>, std::span<float>) override {}
    bool idle() const override { return true; }
    std::size_t active_voices() const override { return 0; }
  };
  LayerMix mix(48000);
  auto w = std::make_unique<Whole>();
  auto w2 = std::make_unique<Whole>();
  auto* second = w2.get();
  mix.set(0, std::move(w), Routing{});
  mix.set(1, std::move(w2), Routing{});
  EXPECT_FALSE(mix.pieces());
  // Zero shows that the search ended at slot 0, and also that set() did not ask.
  EXPECT_EQ(second->asked, 0);
}

TEST(LayerMix, PrefetchReachesLayersByMaskAndOctave) {
  struct Asked final : Engine {
    std::vector<int>* log;
    int slot;
    void event(std::size_t, EventKind) override {}
    void process(std::span<float> l, std::span<float> r) override {
      std::fill_n(l.begin(), kBlock, 0.0f), std::fill_n(r.begin(), kBlock, 0.0f);
    }
    void process_piece(std::span<float>, std::span<float>) override {}
    bool idle() const override { return true; }
    std::size_t active_voices() const override { return 0; }
    // Packs slot and note into one number, so a single list shows who was asked, for what and in
    // which order: 172 is slot 1 with note 72.
    void prefetch(std::uint8_t note, std::uint8_t) override { log->push_back(100 * slot + note); }
  };
  // Declared before the mix, so it outlives the engines that point to it.
  std::vector<int> log;
  LayerMix mix(48000);
  auto put = [&](int slot, std::uint16_t mask, std::int8_t octave) {
    auto e = std::make_unique<Asked>();
    e->log = &log, e->slot = slot;
    mix.set(static_cast<std::size_t>(slot), std::move(e), Routing{0, 0, mask, octave});
  };
  put(0, 0x0001, 0);
  put(1, 0x0002, 1);
  put(2, 0x0002, -1);
  mix.prefetch(60, 90);  // every layer, whatever its mask
  // Slots answer in ascending order with the shifted note: 60, 60 + 12 and 60 - 12.
  EXPECT_EQ(log, (std::vector<int>{60, 172, 248}));
  log.clear();
  mix.prefetch_on(1, 100, 90);  // channel 1's layers; +1 octave leaves the keyboard
  // Slot 0 is masked out and slot 1 would need note 112, which leaves slot 2 with 100 - 12 = 88.
  EXPECT_EQ(log, (std::vector<int>{288}));
  log.clear();
  mix.prefetch_on(kAllChannels, 21, 90);  // -1 octave leaves it at the bottom
  // Slot 2 would need note 9 and is skipped, while slot 0 gets 21 and slot 1 gets 33.
  EXPECT_EQ(log, (std::vector<int>{21, 133}));
}
