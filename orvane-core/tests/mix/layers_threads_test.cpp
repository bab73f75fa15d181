// Layer mixes that render on the layer pool, whose workers run beside the
// calling thread (the tsan preset runs these).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "frame/params.hpp"
#include "mix/layers.hpp"
#include "mix/offline.hpp"
#include "mix/toy_engine.hpp"
#include "rooms/room.hpp"

using namespace orvane_core;
using namespace orvane_core::rooms;
using namespace orvane_core::mix;

namespace {

TakenRoom room_of(double amount, double rate) {
  Params p;
  EXPECT_TRUE(p.set("reverb_amount", amount));
  auto room = Room::create(p, rate, 1);
  EXPECT_TRUE(room.has_value());
  return TakenRoom{key(p, rate, 1), box_room(std::move(*room)), 0.8f};
}

}  // namespace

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

namespace {

// A toy engine that takes a set time over each piece and remembers which
// thread rendered its latest piece.
class Busy final : public Engine {
 public:
  explicit Busy(std::chrono::microseconds cost) : cost_(cost) {}
  void event(std::size_t offset, EventKind word) override { toy_.event(offset, word); }
  void event_on(std::size_t offset, std::uint8_t channel, EventKind word) override {
    toy_.event_on(offset, channel, word);
  }
  void process(std::span<float> l, std::span<float> r) override { toy_.process(l, r); }
  void process_piece(std::span<float> l, std::span<float> r) override {
    const auto until = std::chrono::steady_clock::now() + cost_;
    toy_.process_piece(l, r);
    while (std::chrono::steady_clock::now() < until) {
    }
    last_thread = std::this_thread::get_id();
  }
  bool idle() const override { return toy_.idle(); }
  std::size_t active_voices() const override { return toy_.active_voices(); }
  std::thread::id last_thread;

 private:
  ToyEngine toy_;
  std::chrono::microseconds cost_;
};

}  // namespace

TEST(LayerMix, TheCallingThreadRendersTheCostliestSoundingLayerItself) {
  // Live, the calling thread is the render thread and the pool's workers run
  // below it: it keeps the longest layer so that it does not wait for a
  // worker to finish one. Slot 0 sounds first but costs less.
  LayerMix mix(48000);
  mix.pieces();
  auto cheap = std::make_unique<Busy>(std::chrono::microseconds(100));
  auto costly = std::make_unique<Busy>(std::chrono::microseconds(400));
  const Busy* c = costly.get();
  mix.set(0, std::move(cheap), Routing{0, 0, 1, 0});
  mix.set(1, std::move(costly), Routing{0, 0, 2, 0});
  mix.set(2, std::make_unique<ToyEngine>(), Routing{0, 0, 4, 0});  // silent: stays here
  mix.event_on(0, 0, EventKind::note_on(60, 100));
  mix.event_on(0, 1, EventKind::note_on(67, 100));
  ToyEngine solo_a, solo_b;
  solo_a.event_on(0, 0, EventKind::note_on(60, 100));
  solo_b.event_on(0, 1, EventKind::note_on(67, 100));
  const auto before = layer_pool().jobs_run();
  std::vector<float> l(128), r(128), al(128), ar(128), bl(128), br(128);
  int kept_here = 0;
  for (int i = 0; i < 128; ++i) {
    mix.process_piece(l, r);
    solo_a.process_piece(al, ar);
    solo_b.process_piece(bl, br);
    // Whoever rendered which, the same samples as the layers one by one.
    for (std::size_t k = 0; k < l.size(); ++k) ASSERT_EQ(l[k], al[k] + bl[k]) << "piece " << i << ", frame " << k;
    if (i >= 64) kept_here += c->last_thread == std::this_thread::get_id();  // once the costs are learnt
  }
  // The costs are wall times, so a piece that a loaded machine held up may
  // swap the two for a few pieces; as a rule the costly one stays here.
  EXPECT_GE(kept_here, 56);
  // The cheaper layer was given to the pool all the while: every piece after
  // the first, whose notes start in it.
  EXPECT_GE(layer_pool().jobs_run() - before, 127u);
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

namespace {

// Mixes to render both ways: a band of two in one room (its room runs on
// the pool), one layer in its own room (run in place), two rooms of their
// own, no rooms, and a retired engine ringing on (the rooms then run on the
// calling thread, the output still a block later).
enum class Band { Shared, OneRoom, OwnRooms, Dry, Ringing };

std::unique_ptr<LayerMix> band_of(Band band) {
  const double rate = 48000;
  auto mix = std::make_unique<LayerMix>(rate);
  const bool rooms = band != Band::Dry;
  mix->set(0, std::make_unique<ToyEngine>(rooms ? std::optional(room_of(0.3, rate)) : std::nullopt), Routing{});
  if (band != Band::OneRoom)
    mix->set(1, std::make_unique<ToyEngine>(rooms ? std::optional(room_of(0.5, rate)) : std::nullopt),
             Routing{-3.0f, 0, 2, 1});
  if (band == Band::Shared || band == Band::Ringing) mix->set_band_room(0b11, 1);
  if (band == Band::Ringing) {
    mix->event_on(0, 0, EventKind::sustain(127));
    mix->event_on(0, 0, EventKind::note_on(50, 90));
    std::vector<float> l(kBlock), r(kBlock);
    mix->process(l, r);
    mix->set(0, std::make_unique<ToyEngine>(room_of(0.3, rate)), Routing{});
  }
  return mix;
}

void events_of(LayerMix& mix, int block) {
  if (block == 0) {
    mix.event_on(10, 0, EventKind::note_on(60, 100));
    mix.event_on(500, 1, EventKind::note_on(67, 80));
  }
  if (block == 3) {
    mix.event_on(5, 0, EventKind::note_off(60));
    mix.event_on(6, 1, EventKind::note_off(67));
    mix.event_on(7, 0, EventKind::sustain(0));
  }
  if (block == 5) mix.event_on(0, 1, EventKind::channel_level(-6.0f));
}

}  // namespace

// Pipelined, every block comes out one call later with the same bits, and
// idleness is read as it stood after the block handed out.
TEST(LayerMix, APipelinedRenderIsTheSameBlocksOneCallLater) {
  for (const Band band : {Band::Shared, Band::OneRoom, Band::OwnRooms, Band::Dry, Band::Ringing}) {
    SCOPED_TRACE(static_cast<int>(band));
    auto plain = band_of(band);
    auto piped = band_of(band);
    ASSERT_TRUE(piped->start_pipeline());
    std::vector<float> l(kBlock), r(kBlock), pl(kBlock), pr(kBlock);
    std::vector<std::vector<float>> want_l, want_r;
    std::vector<bool> want_idle;
    for (int k = 0; k < 120; ++k) {
      events_of(*plain, k);
      events_of(*piped, k);
      plain->process(l, r);
      want_l.push_back(l);
      want_r.push_back(r);
      want_idle.push_back(plain->idle());
      const bool given = piped->process_pipelined(pl, pr);
      ASSERT_EQ(given, k > 0);
      if (!given) continue;
      const auto j = static_cast<std::size_t>(k - 1);
      ASSERT_EQ(pl, want_l[j]) << "block " << j;
      ASSERT_EQ(pr, want_r[j]) << "block " << j;
      ASSERT_EQ(piped->pipeline_idle(), want_idle[j]) << "block " << j;
    }
    EXPECT_FALSE(want_idle[10]);
    piped->stop_pipeline();
    EXPECT_FALSE(piped->pipeline_idle());
  }
}

// The offline driver renders a mix pipelined unless block costs are asked:
// both ways give the same samples and stop at the same block.
TEST(LayerMix, TheOfflineDriverGivesTheSameRenderPipelined) {
  std::vector<midi::Event> events{{0.01, 0, EventKind::note_on(60, 100)},
                                  {0.02, 1, EventKind::note_on(64, 90)},
                                  {0.3, 0, EventKind::note_off(60)},
                                  {0.31, 1, EventKind::note_off(64)}};
  for (const Band band : {Band::Shared, Band::OneRoom, Band::Dry}) {
    SCOPED_TRACE(static_cast<int>(band));
    auto plain = band_of(band);
    auto piped = band_of(band);
    std::vector<BlockCost> costs;
    const Channels want = render_offline_timed(*plain, events, 48000.0, 30.0, &costs);
    const Channels got = render_offline_timed(*piped, events, 48000.0, 30.0, nullptr);
    EXPECT_LT(want.left.size(), 30u * 48000u);  // ended by falling idle
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.right, want.right);
    EXPECT_FALSE(piped->pipeline_idle());  // the pipeline is stopped
    EXPECT_TRUE(piped->idle());
  }
}
