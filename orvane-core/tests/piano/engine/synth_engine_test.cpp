// The piano engine as built and as it answers the Engine operations: what
// each quality has, the low split and feed limit, the body responses it
// convolves with, its room and room key, its counters, the spread factor
// from the environment, and the caller's floating-point mode around every
// render.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "piano/engine/synth_engine.hpp"
#include "piano/engine/synth_helpers.hpp"
#include "piano/tables/own_process.hpp"
#include "rooms/body.hpp"

using namespace synth_test;
using oc::EventKind;
using oc::QualityLevel;

TEST(SynthEngine, QualitiesDecideTheStagesAndNoteLimits) {
  // Whatever the knobs ask, Draft and Regular have no body response and no
  // string bank; Final has both when they ask.
  const Sets asking{{"even_keys", 1}, {"regulation", 1}, {"resonance", 1}, {"string_ring", 1}};
  struct Case {
    QualityLevel quality;
    unsigned partials, strings;
    std::uint8_t refined;
    bool stages;
  };
  for (const Case c : {Case{QualityLevel::Draft, 24, 2, 0, false}, Case{QualityLevel::Regular, 24, 2, 1, false},
                       Case{QualityLevel::Final, 160, 3, 1, true}}) {
    const auto e = engine(c.quality, asking);
    EXPECT_EQ(e->note_options.max_partials, c.partials);
    EXPECT_EQ(e->note_options.max_strings, c.strings);
    EXPECT_EQ(e->note_options.refined, c.refined);
    EXPECT_EQ(e->body != nullptr, c.stages);
    EXPECT_EQ(e->body_flag, c.stages);
    EXPECT_EQ(e->bank.has_value(), c.stages);
    EXPECT_EQ(e->level_law.has_value(), c.stages);  // the body is there and regulation_model asks
    EXPECT_FALSE(e->velocity_gain.has_value());     // `dynamics` is 0
  }
  // Final asks its knobs: no body response without even keys or regulation,
  // no bank without resonance or string ring.
  const auto plain =
      engine(QualityLevel::Final, {{"even_keys", 0}, {"regulation", 0}, {"resonance", 0}, {"string_ring", 0}});
  EXPECT_EQ(plain->body, nullptr);
  EXPECT_FALSE(plain->bank.has_value());
  const auto regulated = engine(QualityLevel::Final, {{"even_keys", 0}, {"regulation", 0.5}});
  EXPECT_NE(regulated->body, nullptr);
  EXPECT_FALSE(regulated->body_flag);
  EXPECT_TRUE(regulated->level_law.has_value());
  const auto unlawed = engine(QualityLevel::Final, {{"even_keys", 1}, {"regulation_model", 0}});
  EXPECT_NE(unlawed->body, nullptr);
  EXPECT_FALSE(unlawed->level_law.has_value());
}

TEST(SynthEngine, LowSplitAndFeedLimit) {
  const pe::Biquad q = pe::low_split_at(48000.0);
  EXPECT_NEAR(q.b0, 0.972614, 1e-6);
  EXPECT_NEAR(q.b1, -1.945228, 1e-6);
  EXPECT_NEAR(q.b2, 0.972614, 1e-6);
  EXPECT_NEAR(q.a1, -1.944478, 1e-6);
  EXPECT_NEAR(q.a2, 0.945978, 1e-6);
  EXPECT_EQ(q.b0, q.b2);
  const auto e = engine(QualityLevel::Draft);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(e->feed_weight), 0x3F9820D7U);
  EXPECT_EQ(e->low_split.a1, q.a1);
}

// The body convolvers answer an impulse with the body response of the
// quality's size (80 modes, 320 under Final), scaled by body x 0.8; with
// stereo spread 0 the two sides are seeded apart.
TEST(SynthEngine, BodyResponsesHaveTheQualitysSize) {
  for (const auto& [quality, size] : {std::pair{QualityLevel::Draft, 80}, std::pair{QualityLevel::Regular, 80},
                                      std::pair{QualityLevel::Final, 320}}) {
    const std::uint64_t seed = 21;
    auto e = engine(quality, {{"soundboard", 0}, {"stereo_spread", 0}, {"body", 0.5}, {"size", 0.8}}, seed);
    std::vector<float> impulse(oc::kBlock, 0.0F), out(oc::kBlock);
    impulse[0] = 1.0F;
    for (unsigned side = 0; side < 2; ++side) {
      const auto want =
          oc::rooms::body::body_ir(kRate, static_cast<std::size_t>(size), 0.8, 1.0, 1.0, (side + 0xB0D1) ^ seed);
      e->body_convolvers[side].process(impulse, out);
      double peak = 0.0;
      for (double x : want) peak = std::max(peak, std::abs(x));
      for (std::size_t i = 0; i < oc::kBlock; ++i)
        ASSERT_NEAR(out[i], static_cast<float>(want[i] * 0.5 * 0.8), 1e-5 * peak) << size << " side " << side;
    }
  }
}

TEST(SynthEngine, RoomKeysAndTakingTheRoom) {
  EXPECT_EQ(engine(QualityLevel::Draft)->room_key, "off");
  EXPECT_FALSE(engine(QualityLevel::Draft)->room.has_value());
  const Sets hall{{"reverb_amount", 0.3}};
  auto a = engine(QualityLevel::Draft, hall, 5);
  EXPECT_EQ(a->room_key, engine(QualityLevel::Regular, hall, 5)->room_key);
  EXPECT_NE(a->room_key, engine(QualityLevel::Draft, hall, 6)->room_key);
  EXPECT_NE(a->room_key, pe::SynthEngine(params_with(hall), 44100.0, QualityLevel::Draft, 5).room_key);
  EXPECT_NE(a->room_key, engine(QualityLevel::Draft, {{"reverb_amount", 0.3}, {"reverb_size", 0.9}}, 5)->room_key);
  ASSERT_TRUE(a->room.has_value());

  // A note and its tail in the room; then the room is taken.
  (void)render(*a, {{0, EventKind::note_on(60, 90)}, {seconds(0.2), EventKind::note_off(60)}}, seconds(0.5));
  auto taken = a->take_room();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->key, a->room_key);
  EXPECT_NE(taken->room, nullptr);
  EXPECT_EQ(taken->level, a->out_gain);
  EXPECT_TRUE(a->room_taken);
  EXPECT_FALSE(a->room.has_value());
  auto again = a->take_room();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->key, taken->key);
  EXPECT_EQ(again->room, nullptr);
  EXPECT_EQ(again->level, taken->level);

  // Without the room the engine no longer waits for it, and its output is
  // the dry sum without the output gain: the same samples as an engine that
  // never had a room, divided by the gain.
  auto dry = engine(QualityLevel::Draft);
  auto took = engine(QualityLevel::Draft, hall);
  (void)took->take_room();
  const std::vector<At> note{{0, EventKind::note_on(64, 100)}, {seconds(0.1), EventKind::note_off(64)}};
  const Take with_gain = render(*dry, note, seconds(3));
  const Take without = render(*took, note, seconds(3));
  for (std::size_t i = 0; i < with_gain.left.size(); i += 97)
    ASSERT_EQ(with_gain.left[i], without.left[i] * dry->out_gain) << i;
  EXPECT_TRUE(took->idle());
}

TEST(SynthEngine, IdleAfterEverythingHasRungOut) {
  auto e = engine(QualityLevel::Final, {{"mic_ambient", 0.5}, {"reverb_amount", 0.2}});
  EXPECT_TRUE(e->idle());
  std::vector<float> l(oc::kBlock), r(oc::kBlock);
  e->event(0, EventKind::note_on(70, 80));
  e->process(l, r);
  EXPECT_FALSE(e->idle());
  EXPECT_EQ(e->active_voices(), 1u);
  e->event(0, EventKind::note_off(70));
  int blocks = 0;
  while (!e->idle() && blocks < 2000) {
    e->process(l, r);
    ++blocks;
  }
  EXPECT_TRUE(e->idle());
  EXPECT_EQ(e->active_voices(), 0u);
  EXPECT_EQ(e->bank->size(), 0u);
  e->process(l, r);
  for (float x : l) ASSERT_EQ(x, 0.0F);
}

TEST(SynthEngine, CountersAreTakenOnceAndKeptWhileNotMeasuring) {
  auto e = engine(QualityLevel::Final, {{"mic_ambient", 0.5}});
  oc::set_measuring(true);
  (void)render(*e, {{10, EventKind::note_on(60, 90)}, {10, EventKind::note_on(67, 80)}}, 4 * oc::kBlock);
  const oc::Parts first = e->take_parts();
  EXPECT_EQ(first.pieces, 4u);
  EXPECT_EQ(first.pieces_done, 1u);
  EXPECT_EQ(first.work_b, 2u);  // note starts
  EXPECT_EQ(first.work_c, 2u);  // both built here
  EXPECT_EQ(first.peak_count, 2u);
  EXPECT_GT(first.partials, 100u);
  EXPECT_GT(first.sympathetic_partials, 0u);
  EXPECT_GT(first.voice_ns, 0u);
  EXPECT_GT(first.note_here_ns, 0u);
  EXPECT_EQ(first.voices_sounding, 1u);  // the body still rings
  EXPECT_EQ(first.tails_sounding, 1u);   // and the ambient microphone's reflections
  EXPECT_EQ(first.rooms_busy, 0u);       // no room
  // The second take has nothing but the three tail flags.
  const oc::Parts second = e->take_parts();
  oc::Parts flags;
  flags.voices_sounding = second.voices_sounding;
  flags.tails_sounding = second.tails_sounding;
  flags.rooms_busy = second.rooms_busy;
  EXPECT_EQ(second, flags);
  EXPECT_EQ(second.voices_sounding, 1u);

  const oc::Parts last = e->last_piece();
  EXPECT_EQ(last.pieces, 1u);
  EXPECT_EQ(last.work_a, 1u);  // one segment in a block without events
  oc::set_measuring(false);
  (void)render(*e, {{0, EventKind::note_on(72, 70)}}, 2 * oc::kBlock);
  EXPECT_EQ(e->last_piece(), last);
  // Only the count of notes not built ahead goes on growing.
  oc::Parts grown;
  grown.work_c = 1;
  grown.voices_sounding = 1;
  grown.tails_sounding = 1;
  EXPECT_EQ(e->take_parts(), grown);
}

TEST(SynthEngine, WithoutTheWorkerNothingIsAnnounced) {
  auto e = engine(QualityLevel::Draft);
  e->prefetch(60, 80);
  e->forget_announced();
  EXPECT_EQ(e->notes_ahead(), 0u);
  EXPECT_TRUE(e->pieces());
  EXPECT_EQ(e->lookahead(4800), 0u);
}

TEST(SynthEngine, ApartFollowsTheMovementModel) {
  EXPECT_EQ(pe::apart_of(params_with({{"movement_model", 0}})), 0.0);
  struct Case {
    const char* text;
    double want;
  };
  // Each reads the variable once per process, so each runs in its own.
  for (const Case c : {Case{"abc", 1.0}, Case{"inf", 1.0}, Case{"nan", 1.0}, Case{"0.25", 0.25}, Case{"", 1.0}}) {
    in_own_process([c](const Overrides&) {
      ::setenv("ORVANE_APART", c.text, 1);
      if (pe::apart_of(params_with({{"movement_model", 0}})) != 0.0) return 1;
      if (pe::apart_of(params_with({})) != c.want) return 2;
      return 0;
    });
  }
}

// Every render call sets flush-to-zero for itself and hands the caller's
// mode back, whichever it was.
TEST(SynthEngine, RendersHandBackTheCallersFloatingPointMode) {
  auto e = engine(QualityLevel::Final, {{"reverb_amount", 0.2}});
  std::vector<float> l(oc::kBlock), r(oc::kBlock);
  const unsigned saved = _mm_getcsr();
  for (const unsigned mode : {saved & ~0x8040U, saved | 0x8040U}) {
    _mm_setcsr(mode);
    e->event(3, EventKind::note_on(50, 100));
    e->process(l, r);
    EXPECT_EQ(_mm_getcsr(), mode);
    e->event(3, EventKind::note_on(55, 100));
    e->process_piece(std::span(l).first(300), std::span(r).first(300));
    EXPECT_EQ(_mm_getcsr(), mode);
  }
  _mm_setcsr(saved);
}
