// The piano engine's blocks allocate only for what needs new storage: a
// note-on (its note, voice and strings) and a sustain-pedal press (the
// strings it lifts). Every other block, the note-offs, pedal releases,
// landings, fades, retirements and tails included, allocates nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "piano/engine/synth_engine.hpp"
#include "piano/engine/synth_helpers.hpp"

#include "alloc_count.hpp"

using namespace synth_test;
using oc::EventKind;

TEST(SynthAllocations, BlocksWithoutNoteOnsOrPedalPressesAllocateNothing) {
  if (!kCounting) GTEST_SKIP() << "allocations are not counted under AddressSanitizer";
  for (const bool measured : {false, true}) {
    auto e = engine(oc::QualityLevel::Final, {{"reverb_amount", 0.2}, {"mic_ambient", 0.4}, {"rattle", 0.5}});
    oc::set_measuring(measured);
    // Two bars of chords: pedal down with the chord, up before the next,
    // keys released in other blocks than they were struck, and a sostenuto
    // and soft pedal on the way.
    std::vector<std::vector<EventKind>> blocks(400);
    for (std::size_t bar = 0; bar < 4; ++bar) {
      const std::size_t b = bar * 60;
      for (const int n : {48, 55, 64, 67, 72, 100})
        blocks[b].push_back(EventKind::note_on(static_cast<std::uint8_t>(n + bar), 90));
      blocks[b + 2].push_back(EventKind::sustain(127));
      blocks[b + 20].push_back(EventKind::sostenuto(bar % 2 == 0 ? 127 : 0));
      blocks[b + 25].push_back(EventKind::soft(bar % 2 == 0 ? 127 : 0));
      for (const int n : {48, 55, 64, 67, 72, 100})
        blocks[b + 30].push_back(EventKind::note_off(static_cast<std::uint8_t>(n + bar)));
      blocks[b + 50].push_back(EventKind::sustain(0));
      blocks[b + 52].push_back(EventKind::controller(7, 100));
    }
    std::vector<float> l(oc::kBlock), r(oc::kBlock);
    long counted = 0;
    std::size_t quiet_blocks = 0;
    for (const auto& events : blocks) {
      bool allowed = false;
      for (const EventKind w : events) allowed = allowed || w.is_press() || (w.is(oc::Kind::Sustain) && w.pedal_down());
      g_allocations = 0;
      g_counting = !allowed;
      for (std::size_t i = 0; i < events.size(); ++i) e->event(i * 100, events[i]);
      e->process(l, r);
      g_counting = false;
      counted += g_allocations.load();
      if (!allowed) ++quiet_blocks;
    }
    oc::set_measuring(false);
    EXPECT_EQ(counted, 0) << (measured ? "measuring" : "not measuring");
    EXPECT_GT(quiet_blocks, 380u);
  }
}

// With its render-ahead workers running (as the live player starts them),
// notes announced ahead start, take their strings (by either resonance
// model), meet pedal presses, are taken back on a crowded key, end and
// retire without one allocation or free on the engine's thread: what a block
// lets go of goes to the workers.
TEST(SynthAllocations, WithItsWorkersTheEngineThreadNeitherAllocatesNorFrees) {
  if (!kCounting) GTEST_SKIP() << "allocations are not counted under AddressSanitizer";
  struct Case {
    const char* name;
    Sets sets;
  };
  const Case cases[] = {
      {"sympathetic model", {{"release_cutoff", -20.0}, {"restrike", 1.0}}},
      {"first resonance model",
       {{"release_cutoff", -20.0}, {"restrike", 1.0}, {"resonance_model", 0.0}, {"resonance_wash", 0.5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = engine(oc::QualityLevel::Final, c.sets);
    e->start_threads();
    // Every note comes ready: the wait only ends once it has.
    e->ahead_wait = std::chrono::seconds(30);
    // Three bars of chords under a changing pedal, then one key struck
    // twenty times (past its sixteen voices), every note announced first.
    std::vector<std::vector<EventKind>> blocks(420);
    std::vector<std::pair<std::uint8_t, std::uint8_t>> notes;
    for (std::size_t bar = 0; bar < 3; ++bar) {
      const std::size_t b = bar * 40;
      blocks[b].push_back(EventKind::sustain(0));
      for (const int n : {36, 48, 55, 64, 67, 72, 100}) {
        const auto note = static_cast<std::uint8_t>(n + 2 * bar);
        const auto velocity = static_cast<std::uint8_t>(60 + 10 * bar);
        blocks[b + 1].push_back(EventKind::note_on(note, velocity));
        blocks[b + 12].push_back(EventKind::note_off(note));
        notes.emplace_back(note, velocity);
      }
      blocks[b + 3].push_back(EventKind::sustain(127));
    }
    blocks[125].push_back(EventKind::sustain(0));
    for (std::size_t i = 0; i < 20; ++i) {
      blocks[130 + 2 * i].push_back(EventKind::note_on(60, 90));
      notes.emplace_back(60, 90);
    }
    blocks[172].push_back(EventKind::note_off(60));
    for (const auto& [note, velocity] : notes) e->prefetch(note, velocity);

    std::vector<float> l(oc::kBlock), r(oc::kBlock);
    const Counted before = own_counts();
    g_per_thread = true;
    std::size_t most = 0;
    for (const auto& events : blocks) {
      for (std::size_t i = 0; i < events.size(); ++i) e->event(i * 100, events[i]);
      e->process(l, r);
      most = std::max(most, e->voices.size());
    }
    g_per_thread = false;
    const Counted after = own_counts();
    EXPECT_EQ(after.allocations - before.allocations, 0);
    EXPECT_EQ(after.frees - before.frees, 0);
    // What was counted happened: every note served ahead, taken back on
    // the crowded key, and most voices gone again.
    EXPECT_EQ(e->notes_ahead(), notes.size());
    EXPECT_GT(e->voices_taken_back, 0u);
    EXPECT_GE(most, 16u);
    EXPECT_LT(e->voices.size(), most / 2);
    EXPECT_EQ(e->remains_freed_here, 0u);
  }
}

// A pedal press works out the strings of every sounding voice in room kept
// for the most partials a note holds: loud Final notes of more than 512
// partials (the room it once kept, which the first such press grew on the
// engine's thread) meet presses without an allocation.
TEST(SynthAllocations, PedalPressesOnTheFullestVoicesAllocateNothing) {
  if (!kCounting) GTEST_SKIP() << "allocations are not counted under AddressSanitizer";
  auto e = engine(oc::QualityLevel::Final, {});
  e->start_threads();
  e->ahead_wait = std::chrono::seconds(30);
  const std::uint8_t keys[] = {40, 43, 47, 50, 52, 55, 59, 62};
  for (const std::uint8_t k : keys) e->prefetch(k, 127);
  // Struck together, the pedal pressed in the next block and again every
  // other block, while the voices still hold their partials.
  std::vector<std::vector<EventKind>> blocks(16);
  for (const std::uint8_t k : keys) blocks[0].push_back(EventKind::note_on(k, 127));
  for (std::size_t b = 1; b + 1 < blocks.size(); b += 2) {
    blocks[b].push_back(EventKind::sustain(127));
    blocks[b + 1].push_back(EventKind::sustain(0));
  }
  std::size_t fullest = 0;
  std::vector<float> l(oc::kBlock), r(oc::kBlock);
  const Counted before = own_counts();
  g_per_thread = true;
  for (const auto& events : blocks) {
    for (std::size_t i = 0; i < events.size(); ++i) e->event(i * 100, events[i]);
    e->process(l, r);
    if (events.size() == 1 && events[0].pedal_down())
      for (const auto& v : e->voices) fullest = std::max(fullest, v.partials.size());
  }
  g_per_thread = false;
  const Counted after = own_counts();
  EXPECT_EQ(after.allocations - before.allocations, 0);
  EXPECT_EQ(after.frees - before.frees, 0);
  EXPECT_GT(fullest, 512u);
  EXPECT_EQ(e->notes_ahead(), std::size(keys));
  EXPECT_EQ(e->rings_grown, 0u);
}
