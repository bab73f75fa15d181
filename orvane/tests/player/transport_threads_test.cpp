// The MIDI-file transport against a clock the test moves by hand (48 kHz,
// a 480-frame lead): what reaches the render thread and when, seeks, the
// position the play head reads, the pedal chase, and the end.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "player/transport.hpp"

namespace {

using namespace std::chrono_literals;
using namespace orvane::player;
using orvane_core::EventKind;
using orvane_core::TimedEvent;
using orvane_core::midi::Event;

// 10 ms at 48 kHz. A file started at clock A has its origin at A + 480; an event at t seconds is
// stamped A + 480 + 48000 * t and leaves once the clock reaches A + 48000 * t.
constexpr std::uint64_t kLead = 480;
constexpr double kRate = 48000.0;

struct Rig {
  explicit Rig(std::vector<Event> events, std::uint64_t at = 0) {
    // The clock is set before the transport starts, because the origin is taken from it there:
    // 1000 gives an origin of 1480.
    clock->played.store(at);
    auto [ctx, crx] = make_mpsc<Cmd>();
    auto [etx, erx] = make_mpsc<TimedEvent>();
    // The rig keeps the receiving ends and stands in for the render thread; the walk ends early if
    // the one for timed events goes away.
    commands = std::move(crx);
    timed = std::move(erx);
    transport.emplace(Transport::start(std::move(events), ctx, etx, clock, velocity, kLead));
  }
  void set_clock(std::uint64_t frames) { clock->played.store(frames); }
  // Waits, a few seconds at most, for the condition; a slow machine only
  // waits longer.
  static bool wait_for(const std::function<bool()>& ok) {
    for (int i = 0; i < 2500; ++i) {
      if (ok()) return true;
      std::this_thread::sleep_for(2ms);
    }
    // One more look, for a condition met during the last sleep.
    return ok();
  }
  // Gathers events over repeated looks until there are n. It can return more, if more were
  // waiting, or fewer after the time limit, so callers check the size before they index.
  std::vector<TimedEvent> take_events(std::size_t n) {
    std::vector<TimedEvent> got;
    wait_for([&] {
      while (auto e = timed.try_recv()) got.push_back(*e);
      return got.size() >= n;
    });
    return got;
  }
  // Takes what is there now without waiting. A test that expects nothing sleeps first, to give the
  // transport's thread time to send something wrong.
  std::vector<TimedEvent> drain() {
    std::vector<TimedEvent> got;
    while (auto e = timed.try_recv()) got.push_back(*e);
    return got;
  }

  std::shared_ptr<Clock> clock = std::make_shared<Clock>(kRate, true);
  std::shared_ptr<VelocityMap> velocity = std::make_shared<VelocityMap>();
  MpscReceiver<Cmd> commands;
  MpscReceiver<TimedEvent> timed;
  // Declared last and so destroyed first, while the clock and the receivers are still there.
  std::optional<Transport> transport;
};

TEST(TransportThreads, TheFilesOwnCases) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::function<void(Rig&)> check;
  };
  const std::vector<Event> two_notes{{1.0, 0, EventKind::note_on(60, 90)}, {2.0, 0, EventKind::note_off(60)}};
  const Case cases[] = {
      {"an empty file finishes once the clock reaches the origin",
       {},
       [](Rig& rig) {
         EXPECT_EQ(rig.transport->length(), 0.0);
         std::this_thread::sleep_for(30ms);
         // The clock stands at 1000 and the origin is 1480, so even a file of no length is not
         // over yet.
         EXPECT_FALSE(rig.transport->finished());
         EXPECT_EQ(rig.transport->position(), 0.0);
         rig.set_clock(1000 + kLead);
         EXPECT_TRUE(Rig::wait_for([&] { return rig.transport->finished(); }));
         EXPECT_EQ(rig.transport->position(), 0.0);
       }},
      {"a seek past the end is kept to the length", two_notes,
       [](Rig& rig) {
         rig.transport->seek(100.0);
         // The position answers with the target at once, whereas from() changes when the thread
         // carries out the seek: 2 s * 48000 = 96000.
         EXPECT_EQ(rig.transport->position(), 2.0);
         EXPECT_TRUE(Rig::wait_for([&] { return rig.transport->from() == 96000; }));
       }},
      {"of two seeks within 30 ms the later is carried out", two_notes,
       [](Rig& rig) {
         rig.transport->seek(0.5);
         std::this_thread::sleep_for(5ms);
         rig.transport->seek(1.5);
         EXPECT_TRUE(Rig::wait_for([&] { return rig.transport->from() == 72000 && rig.transport->position() == 1.5; }));
         // Time for the earlier seek to show itself if it were still pending; it would set from()
         // to 24000.
         std::this_thread::sleep_for(50ms);
         EXPECT_EQ(rig.transport->from(), 72000u);
       }},
      {"after a seek the position stays at the target until the audio gets there", two_notes,
       [](Rig& rig) {
         rig.transport->seek(1.5);
         ASSERT_TRUE(Rig::wait_for([&] { return rig.transport->from() == 72000; }));
         std::this_thread::sleep_for(10ms);
         EXPECT_EQ(rig.transport->position(), 1.5);
         // Nothing from the new place can be heard until the clock reaches 1480, so there is no
         // audible position.
         EXPECT_FALSE(rig.transport->audible());
         rig.set_clock(1000 + kLead + 4800);
         // 4800 frames past 1480 are 0.1 s, added to the target of 1.5.
         EXPECT_NEAR(rig.transport->position(), 1.6, 1e-9);
         EXPECT_NEAR(rig.transport->audible().value_or(0), 1.6, 1e-9);
       }},
      {"a seek chases the pedals in force before any note",
       {{5.0, 3, EventKind::soft(50)},
        {8.0, 3, EventKind::soft(0)},
        {10.0, 2, EventKind::sustain(100)},
        {20.5, 2, EventKind::note_on(60, 90)},
        {30.0, 2, EventKind::sustain(0)}},
       [](Rig& rig) {
         rig.transport->seek(20.0);
         // Two pedal events are due: sustain 100 from 10 s, and soft 0 from 8 s, which replaces
         // the soft 50 of 5 s. The sustain 0 at 30 s lies after the target and is not chased.
         const auto got = rig.take_events(2);
         ASSERT_EQ(got.size(), 2u);
         EXPECT_TRUE(std::holds_alternative<AllSoundOff>(rig.commands.try_recv().value()));
         const std::uint64_t c = 1000 + kLead;
         // Events leave with 0x40 set in the channel, so channel 2 becomes 0x42. The chased pedals
         // are stamped with the first frame of the new place.
         EXPECT_EQ(got[0], (TimedEvent{c, 0x42, EventKind::sustain(100)}));
         EXPECT_EQ(got[1], (TimedEvent{c, 0x43, EventKind::soft(0)}));
         // The note lies half a second after the target and so at frame 1480 + 24000. With the
         // lead it leaves at clock 25000; this is one frame short of that.
         rig.set_clock(1000 + 24000 - 1);
         std::this_thread::sleep_for(20ms);
         EXPECT_TRUE(rig.drain().empty());
         rig.set_clock(1000 + 24000);
         const auto note = rig.take_events(1);
         ASSERT_EQ(note.size(), 1u);
         EXPECT_EQ(note[0], (TimedEvent{c + 24000, 0x42, EventKind::note_on(60, 90)}));
       }},
      {"with to_engine clear nothing reaches the engine, yet the end comes", two_notes,
       [](Rig& rig) {
         rig.transport->set_to_engine(false);
         // Frame 97480, where the last event at 2 s falls.
         rig.set_clock(1000 + 2 * 48000 + kLead);
         EXPECT_TRUE(Rig::wait_for([&] { return rig.transport->finished(); }));
         EXPECT_TRUE(rig.drain().empty());
       }},
      {"a seek to 60 s a second after the start plays from 60 s",
       {{60.5, 1, EventKind::note_on(64, 70)}, {61.0, 1, EventKind::note_off(64)}},
       [](Rig& rig) {
         rig.set_clock(1000 + 48000);
         rig.transport->seek(60.0);
         ASSERT_TRUE(Rig::wait_for([&] { return rig.transport->from() == 60 * 48000; }));
         // Signed, because the origin goes below zero: 49480 - 2880000 = -2830520.
         const std::int64_t c = 1000 + 48000 + kLead;
         EXPECT_EQ(rig.transport->origin(), c - 60 * 48000);
         EXPECT_EQ(rig.transport->position(), 60.0);
         rig.set_clock(1000 + 48000 + 24000);
         const auto note = rig.take_events(1);
         ASSERT_EQ(note.size(), 1u);
         EXPECT_EQ(note[0], (TimedEvent{static_cast<std::uint64_t>(c) + 24000, 0x41, EventKind::note_on(64, 70)}));
         // The note has been sent, but the position follows the clock and is still a lead, 0.01 s,
         // short of it.
         EXPECT_NEAR(rig.transport->position(), 60.5 - kLead / kRate, 1e-9);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.events, 1000);
    c.check(rig);
    rig.transport->stop();
  }
}

TEST(TransportThreads, EventsLeaveALeadAheadShapedAndStopFreezesThePosition) {
  Rig rig(
      {{0.5, 4, EventKind::note_on(60, 64)}, {0.5, 4, EventKind::note_on(62, 64)}, {1.0, 4, EventKind::note_off(60)}});
  // Both notes come in at velocity 64 and must leave at 100.
  rig.velocity->table[64].store(100);
  rig.velocity->all_notes.store(true);
  const std::uint64_t origin = kLead;
  EXPECT_EQ(rig.transport->origin(), static_cast<std::int64_t>(origin));
  rig.set_clock(24000 - 1);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(rig.drain().empty());
  rig.set_clock(24000);  // clock + lead reaches the notes' frame
  const auto got = rig.take_events(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (TimedEvent{origin + 24000, 0x44, EventKind::note_on(60, 100)}));
  EXPECT_EQ(got[1], (TimedEvent{origin + 24000, 0x44, EventKind::note_on(62, 100)}));
  // The bits from 16 up have counted the two note-ons.
  EXPECT_EQ(rig.velocity->last.load() >> 16, 2u);
  const auto copy = rig.transport->clone();
  rig.set_clock(24000 + 4800);
  // Stopping the clone stops the transport it was made from, as the two share their state.
  copy.stop();
  const double frozen = rig.transport->position();
  // (28800 - 480) / 48000 = 0.59 s.
  EXPECT_NEAR(frozen, (24000.0 + 4800 - kLead) / kRate, 1e-9);
  rig.set_clock(96000);
  EXPECT_EQ(rig.transport->position(), frozen);
  EXPECT_TRUE(Rig::wait_for([&] { return rig.transport->finished(); }));
}

TEST(TransportThreads, ALostRenderThreadEndsTheWalk) {
  Rig rig({{0.0, 0, EventKind::note_on(60, 90)}, {0.5, 0, EventKind::note_off(60)}});
  // Assigning an empty receiver destroys the old one, which is how the sending side learns of the
  // loss.
  rig.timed = MpscReceiver<TimedEvent>();  // the render thread is gone
  rig.set_clock(48000);
  EXPECT_TRUE(Rig::wait_for([&] { return rig.transport->finished(); }));
  // The walk ended by itself, so it counts as finished but not as stopped.
  EXPECT_FALSE(rig.transport->stopped());
}

}  // namespace
