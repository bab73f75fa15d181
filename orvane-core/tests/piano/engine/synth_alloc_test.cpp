// The piano engine's blocks allocate only for what needs new storage: a
// note-on (its note, voice and strings) and a sustain-pedal press (the
// strings it lifts). Every other block, the note-offs, pedal releases,
// landings, fades, retirements and tails included, allocates nothing.
#include <gtest/gtest.h>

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
