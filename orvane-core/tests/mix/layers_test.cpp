#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "frame/params.hpp"
#include "mix/layers.hpp"
#include "rooms/room.hpp"

using namespace orvane_core;
using namespace orvane_core;
using namespace orvane_core::rooms;
using namespace orvane_core::mix;

namespace {

struct Heard {
  std::uint64_t frame;  // absolute frame the event takes effect at
  std::uint8_t channel;
  EventKind word;
};

// A small engine: a decaying sine per held note (pitch from the note,
// amplitude from the velocity), sustain holding released notes, every event
// it hears recorded with the absolute frame it lands on.
class ToyEngine final : public Engine {
 public:
  explicit ToyEngine(std::optional<TakenRoom> room = std::nullopt) : room_(std::move(room)) {}
  void event(std::size_t offset, EventKind word) override { event_on(offset, 0, word); }
  void event_on(std::size_t offset, std::uint8_t channel, EventKind word) override {
    pending_.push_back({frame_ + offset, channel, word});
    heard.push_back({frame_ + offset, channel, word});
  }
  void process(std::span<float> l, std::span<float> r) override {
    require_block(l, r);
    render(l.first(kBlock), r.first(kBlock));
  }
  void process_piece(std::span<float> l, std::span<float> r) override {
    const auto n = std::min({l.size(), r.size(), kBlock});
    render(l.first(n), r.first(n));
  }
  bool idle() const override {
    for (const auto& v : voices_)
      if (v.amp > 1e-6f) return false;
    return pending_.empty();
  }
  std::size_t active_voices() const override {
    std::size_t n = 0;
    for (const auto& v : voices_) n += v.amp > 1e-6f;
    return n;
  }
  std::optional<TakenRoom> take_room() override {
    auto r = std::move(room_);
    room_.reset();
    return r;
  }
  std::vector<Heard> heard;

 private:
  struct V {
    std::uint8_t note;
    float amp;
    bool held;
    double phase = 0;
  };
  void render(std::span<float> l, std::span<float> r) {
    for (std::size_t i = 0; i < l.size(); ++i, ++frame_) {
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->frame > frame_) {
          ++it;
          continue;
        }
        const EventKind w = it->word;
        if (w.is_press())
          voices_.push_back({w.note(), w.velocity() / 127.0f, true});
        else if (w.is_release())
          for (auto& v : voices_)
            if (v.note == w.note()) v.held = false;
        if (w.is(Kind::Sustain)) sustain_ = w.pedal_down();
        it = pending_.erase(it);
      }
      float s = 0;
      for (auto& v : voices_) {
        s += v.amp * static_cast<float>(std::sin(v.phase));
        v.phase += 0.001 * v.note;
        if (!v.held && !sustain_) v.amp *= 0.999f;
      }
      std::erase_if(voices_, [](const V& v) { return v.amp <= 1e-6f; });
      l[i] = s;
      r[i] = 0.5f * s;
    }
  }
  std::vector<Heard> pending_;
  std::vector<V> voices_;
  bool sustain_ = false;
  std::uint64_t frame_ = 0;
  std::optional<TakenRoom> room_;
};

std::vector<float> render_blocks(Engine& e, int blocks, bool pieces = false, std::size_t piece = 1024) {
  std::vector<float> out;
  std::vector<float> l(kBlock), r(kBlock);
  for (int b = 0; b < blocks; ++b) {
    if (pieces) {
      for (std::size_t done = 0; done < kBlock; done += piece) {
        e.process_piece(std::span(l).first(piece), std::span(r).first(piece));
        out.insert(out.end(), l.begin(), l.begin() + static_cast<long>(piece));
      }
    } else {
      e.process(l, r);
      out.insert(out.end(), l.begin(), l.end());
    }
  }
  return out;
}

TakenRoom room_of(double amount, double rate) {
  Params p;
  EXPECT_TRUE(p.set("reverb_amount", amount));
  auto room = Room::create(p, rate, 1);
  EXPECT_TRUE(room.has_value());
  return TakenRoom{key(p, rate, 1), box_room(std::move(*room)), 0.8f};
}

}  // namespace

TEST(LayerMix, OneLayerAtUnityIsTheEngineItself) {
  for (bool pieces : {false, true}) {
    ToyEngine alone;
    auto inner = std::make_unique<ToyEngine>();
    LayerMix mix(48000);
    if (pieces) mix.pieces();
    mix.set(2, std::move(inner), Routing{});
    for (Engine* e : {static_cast<Engine*>(&alone), static_cast<Engine*>(&mix)}) {
      e->event_on(10, 3, EventKind::note_on(60, 100));
      e->event_on(500, 3, EventKind::note_on(72, 50));
    }
    auto a = render_blocks(alone, 3, pieces, 128);
    auto b = render_blocks(mix, 3, pieces, 128);
    EXPECT_EQ(a, b) << "pieces " << pieces;
  }
}

TEST(LayerMix, TrimFollowsItsTargetWithTheTwentyMillisecondRamp) {
  LayerMix mix(48000);
  mix.set(0, std::make_unique<ToyEngine>(), Routing{});
  mix.set_trim_target(0, 0.5f);
  std::vector<float> l(kBlock), r(kBlock);
  mix.process(l, r);
  EXPECT_NEAR(mix.trim(0), 1.0 - 0.5 * (1.0 - std::exp(-1024.0 / 960.0)), 1e-6);
  for (int i = 0; i < 200; ++i) mix.process(l, r);
  EXPECT_EQ(mix.trim(0), 0.5f);
}

TEST(LayerMix, DelayShiftsEventsAndKeepsTheirOrder) {
  LayerMix mix(48000);
  auto e = std::make_unique<ToyEngine>();
  auto* probe = e.get();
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
  EXPECT_TRUE(mix.hears(0x80));
  EXPECT_EQ(mix.hearers(1), 0b10);
  EXPECT_EQ(mix.hearers(0x80), 0b11);
  mix.event_on(0, 0, EventKind::note_on(100, 80));  // 112 for the +1 layer: dropped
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
  EXPECT_EQ(probe2->heard[0].word, EventKind::sustain(127));
}

TEST(LayerMix, RetiredEngineHeldBySustainRingsThenFadesWithinSixSeconds) {
  const double rate = 8000;  // a low rate keeps the test quick
  LayerMix mix(rate);
  mix.set(0, std::make_unique<ToyEngine>(), Routing{});
  mix.event_on(0, 0, EventKind::sustain(127));
  mix.event_on(0, 0, EventKind::note_on(60, 127));
  mix.event_on(0, 0, EventKind::note_off(60));
  std::vector<float> l(kBlock), r(kBlock);
  mix.process(l, r);
  mix.set(0, std::make_unique<ToyEngine>(), Routing{});  // the first one rings out
  EXPECT_EQ(mix.ringing(), 1u);
  // Held by the pedal: still at full level ten seconds later.
  for (int i = 0; i < static_cast<int>(10 * rate / kBlock); ++i) mix.process(l, r);
  EXPECT_EQ(mix.ringing(), 1u);
  float peak = 0;
  for (float x : l) peak = std::max(peak, std::abs(x));
  EXPECT_GT(peak, 0.9f);
  mix.event_on(0, 0, EventKind::sustain(0));
  int blocks = 0;
  while (mix.ringing() > 0 && blocks < 1000) {
    mix.process(l, r);
    ++blocks;
  }
  EXPECT_LE(blocks * kBlock, static_cast<std::size_t>(6 * rate) + kBlock);
  EXPECT_EQ(mix.ringing(), 0u);
}

TEST(LayerMix, AFourthRetiredEngineCutsTheOldestReleasedOne) {
  LayerMix mix(48000);
  std::vector<float> l(kBlock), r(kBlock);
  for (int i = 0; i < 5; ++i) {
    mix.set(0, std::make_unique<ToyEngine>(), Routing{});
    mix.event_on(0, 0, EventKind::note_on(static_cast<std::uint8_t>(60 + i), 100));
    mix.process(l, r);
  }
  EXPECT_EQ(mix.ringing(), 4u);                    // the first one was cut and faded, the others held
  for (int i = 0; i < 12; ++i) mix.process(l, r);  // a quarter second
  EXPECT_EQ(mix.ringing(), 3u);
}

TEST(LayerMix, PoolRendersOnlyWhenTwoLayersSoundAndMatchesTheSerialSum) {
  auto& pool = layer_pool();
  EXPECT_GE(pool.size(), 1u);
  EXPECT_LE(pool.size(), 3u);
  EXPECT_EQ(layer_pool_size(0), 1u);
  EXPECT_EQ(layer_pool_size(3), 2u);
  EXPECT_EQ(layer_pool_size(64), 3u);

  LayerMix mix(48000);
  mix.pieces();
  for (std::size_t s = 0; s < 3; ++s)
    mix.set(s, std::make_unique<ToyEngine>(), Routing{0, 0, static_cast<std::uint16_t>(1u << s), 0});
  mix.event_on(0, 0, EventKind::note_on(60, 100));
  const auto before = pool.jobs_run();
  render_blocks(mix, 4, true, 128);
  EXPECT_EQ(pool.jobs_run(), before);

  // Two sounding layers on the pool equal the two engines rendered one by one.
  ToyEngine a, b;
  a.event_on(0, 0, EventKind::note_on(60, 100));
  b.event_on(0, 1, EventKind::note_on(67, 70));
  mix.event_on(0, 1, EventKind::note_on(67, 70));
  const auto ra = render_blocks(a, 4, true, 128);  // continue both from where the mix is
  (void)ra;
  LayerMix fresh(48000);
  fresh.pieces();
  fresh.set(0, std::make_unique<ToyEngine>(), Routing{0, 0, 1, 0});
  fresh.set(1, std::make_unique<ToyEngine>(), Routing{0, 0, 2, 0});
  fresh.event_on(0, 0, EventKind::note_on(60, 100));
  fresh.event_on(0, 1, EventKind::note_on(67, 70));
  ToyEngine solo_a, solo_b;
  solo_a.event_on(0, 0, EventKind::note_on(60, 100));
  solo_b.event_on(0, 1, EventKind::note_on(67, 70));
  const auto before2 = pool.jobs_run();
  const auto mixed = render_blocks(fresh, 4, true, 128);
  EXPECT_GT(pool.jobs_run(), before2);
  const auto sa = render_blocks(solo_a, 4, true, 128);
  const auto sb = render_blocks(solo_b, 4, true, 128);
  ASSERT_EQ(mixed.size(), sa.size());
  for (std::size_t i = 0; i < mixed.size(); ++i) ASSERT_EQ(mixed[i], sa[i] + sb[i]) << i;
}

TEST(LayerMix, RoomsAreSharedByKeyAndTheBandHearsTheRoomSlot) {
  const double rate = 48000;
  LayerMix mix(rate);
  mix.set(0, std::make_unique<ToyEngine>(room_of(0.3, rate)), Routing{});
  EXPECT_EQ(mix.halls(), 1u);
  // The same room key in the same slot keeps the hall for old and new.
  mix.set(0, std::make_unique<ToyEngine>(room_of(0.3, rate)), Routing{});
  EXPECT_EQ(mix.halls(), 1u);
  mix.set(1, std::make_unique<ToyEngine>(room_of(0.5, rate)), Routing{0, 0, 2, 0});
  EXPECT_EQ(mix.halls(), 2u);
  EXPECT_FALSE(mix.take_room().has_value());

  // A note through the room: the dry sound plus a tail that rings on.
  mix.event_on(0, 0, EventKind::note_on(60, 100));
  mix.event_on(100, 0, EventKind::note_off(60));
  std::vector<float> l(kBlock), r(kBlock);
  for (int i = 0; i < 20; ++i) mix.process(l, r);
  EXPECT_FALSE(mix.idle());
  // Both slots in the band room, slot 1's room: one hall takes both.
  mix.set_band_room(0b11, 1);
  mix.event_on(0, 0x80, EventKind::note_on(64, 100));
  for (int i = 0; i < 4; ++i) mix.process(l, r);
  for (float x : l) ASSERT_TRUE(std::isfinite(x));
  Parts p = mix.take_parts();
  EXPECT_GE(p.rooms_busy, 1u);
}

TEST(LayerMix, PiecesStopsAtTheFirstLayerThatCannot) {
  struct Whole final : Engine {
    int asked = 0;
    void event(std::size_t, EventKind) override {}
    void process(std::span<float> l, std::span<float> r) override {
      std::fill_n(l.begin(), kBlock, 0.0f), std::fill_n(r.begin(), kBlock, 0.0f);
    }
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
  EXPECT_EQ(second->asked, 0);
}

TEST(LayerMix, AHallStaysWhileALayerFadesOutOfIt) {
  // Slot 1 hears the band in slot 0's hall; slot 0 is cleared and its silent
  // engine is dropped at once, so nothing but slot 1's 40 ms fade away from
  // that hall still names it. The hall must last until the fade is over.
  const double rate = 48000;
  LayerMix mix(rate);
  mix.set(0, std::make_unique<ToyEngine>(room_of(0.3, rate)), Routing{});
  mix.set(1, std::make_unique<ToyEngine>(room_of(0.5, rate)), Routing{});
  mix.set_band_room(0b11, 0);
  std::vector<float> l(kBlock), r(kBlock);
  mix.process(l, r);
  mix.clear(0);
  mix.process(l, r);
  EXPECT_EQ(mix.ringing(), 0u);
  EXPECT_EQ(mix.halls(), 2u);
  for (int i = 0; i < 4; ++i) {
    mix.process(l, r);
    for (std::size_t k = 0; k < kBlock; ++k) ASSERT_TRUE(std::isfinite(l[k]) && std::isfinite(r[k]));
  }
  EXPECT_EQ(mix.ringing(), 0u);
  EXPECT_EQ(mix.halls(), 1u);  // the fade is over and the silent room gone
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
    void prefetch(std::uint8_t note, std::uint8_t) override { log->push_back(100 * slot + note); }
  };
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
  EXPECT_EQ(log, (std::vector<int>{60, 172, 248}));
  log.clear();
  mix.prefetch_on(1, 100, 90);  // channel 1's layers; +1 octave leaves the keyboard
  EXPECT_EQ(log, (std::vector<int>{288}));
  log.clear();
  mix.prefetch_on(kAllChannels, 21, 90);  // -1 octave leaves it at the bottom
  EXPECT_EQ(log, (std::vector<int>{21, 133}));
}

TEST(LayerMix, AMixInsideAMixRendersOnThePoolWithoutWaitingForever) {
  // Four sounding inner mixes keep every worker busy; each inner mix then
  // queues a job of its own that only a helping caller can run.
  auto inner = [] {
    auto m = std::make_unique<LayerMix>(48000);
    m->pieces();
    m->set(0, std::make_unique<ToyEngine>(), Routing{0, 0, 1, 0});
    m->set(1, std::make_unique<ToyEngine>(), Routing{0, 0, 2, 0});
    return m;
  };
  LayerMix outer(48000);
  outer.pieces();
  for (std::size_t s = 0; s < 5; ++s) outer.set(s, inner(), Routing{});
  outer.event_on(0, 0, EventKind::note_on(60, 100));
  outer.event_on(0, 1, EventKind::note_on(64, 100));
  const auto out = render_blocks(outer, 3, true, 256);
  ToyEngine a, b;
  a.event_on(0, 0, EventKind::note_on(60, 100));
  b.event_on(0, 1, EventKind::note_on(64, 100));
  const auto sa = render_blocks(a, 3, true, 256), sb = render_blocks(b, 3, true, 256);
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_FLOAT_EQ(out[i], 5 * (sa[i] + sb[i])) << i;
}
