// The render-ahead worker against the render thread: which note starts take
// a NoteSpec built ahead, how announcements line up with note-ons, what
// forgetting drops, that nothing piles up, and that a song announced ahead
// plays exactly as the same song unannounced.
//
// Not under the threads label: every case builds a piano engine, whose body
// responses are rendered by oneTBB, and oneTBB (not built with
// ThreadSanitizer) stalls under it; these run in the dev and asan builds.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "piano/engine/synth_engine.hpp"
#include "piano/engine/synth_helpers.hpp"

using namespace synth_test;
using oc::EventKind;
using oc::QualityLevel;

namespace {

// Long enough that a NoteSpec announced is always ready when its note-on
// comes, so served counts do not hang on how busy the machine is.
constexpr std::chrono::nanoseconds kPatient = std::chrono::seconds(30);

void block(pe::SynthEngine& e) {
  std::vector<float> l(oc::kBlock), r(oc::kBlock);
  e.process(l, r);
}

void play(pe::SynthEngine& e, std::uint8_t note, std::uint8_t velocity) {
  e.event(0, EventKind::note_on(note, velocity));
  block(e);
}

std::unique_ptr<pe::SynthEngine> patient_engine() {
  auto e = engine(QualityLevel::Draft);
  e->ahead_wait = kPatient;
  return e;
}

struct Announce {
  std::uint8_t note, velocity;
};
struct Play {
  std::uint8_t note, velocity;
};
struct Soft {
  std::uint8_t value;
};
using Step = std::variant<Announce, Play, Soft>;

struct Case {
  std::string name;
  std::vector<Step> steps;
  std::size_t served;  // notes_ahead at the end
  std::size_t queued;  // announcements still waiting at the end
};

}  // namespace

TEST(AheadThreads, WhichNoteStartsAreServed) {
  const std::vector<Case> cases{
      {"A then B announced and played", {Announce{60, 100}, Announce{64, 90}, Play{60, 100}, Play{64, 90}}, 2, 0},
      {"another note played", {Announce{60, 100}, Play{61, 100}}, 0, 1},
      {"another velocity played", {Announce{60, 100}, Play{60, 90}}, 0, 1},
      {"the soft pedal moved", {Announce{60, 100}, Soft{127}, Play{60, 100}}, 0, 1},
      {"a later start passes the stale entry", {Announce{60, 100}, Play{61, 100}, Play{60, 100}}, 0, 0},
      {"more played than announced line up again",
       {Play{60, 100}, Play{62, 100}, Announce{64, 80}, Play{64, 80}},
       1,
       0},
      {"announced behind notes played", {Announce{60, 100}, Play{61, 100}, Announce{62, 70}, Play{62, 70}}, 1, 0},
      {"velocity 0 announces nothing", {Announce{60, 0}, Announce{60, 100}, Play{60, 100}}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = patient_engine();
    for (const Step& s : c.steps) {
      if (const auto* a = std::get_if<Announce>(&s)) e->prefetch(a->note, a->velocity);
      if (const auto* p = std::get_if<Play>(&s)) play(*e, p->note, p->velocity);
      if (const auto* f = std::get_if<Soft>(&s)) {
        e->event(0, EventKind::soft(f->value));
        block(*e);
      }
    }
    EXPECT_EQ(e->notes_ahead(), c.served);
    ASSERT_TRUE(e->ahead.has_value());
    EXPECT_EQ(e->ahead->queued().size(), c.queued);
  }
}

TEST(AheadThreads, NothingBeforeTheFirstAnnouncement) {
  auto e = patient_engine();
  EXPECT_EQ(e->notes_ahead(), 0U);
  e->forget_announced();  // nothing to forget
  e->prefetch(60, 0);     // a key coming up starts no worker
  EXPECT_FALSE(e->ahead.has_value());
  play(*e, 60, 100);
  EXPECT_EQ(e->notes_ahead(), 0U);
}

TEST(AheadThreads, ForgettingDropsTheOldGeneration) {
  auto e = patient_engine();
  for (std::uint8_t n = 40; n < 50; ++n) e->prefetch(n, 100);
  e->forget_announced();
  EXPECT_TRUE(e->ahead->queued().empty());
  EXPECT_EQ(e->ahead->kept_count(), 0U);
  // Replies of the old generation still in flight never reach the kept
  // results, and the note announced before is built here.
  play(*e, 40, 100);
  EXPECT_EQ(e->notes_ahead(), 0U);
  e->prefetch(41, 100);
  play(*e, 41, 100);
  EXPECT_EQ(e->notes_ahead(), 1U);
  EXPECT_EQ(e->ahead->kept_count(), 0U);
}

TEST(AheadThreads, The129thPendingAnnouncementIsIgnored) {
  auto e = engine(QualityLevel::Draft);
  for (int i = 0; i < 129; ++i) e->prefetch(static_cast<std::uint8_t>(21 + i % 88), 100);
  ASSERT_EQ(e->ahead->queued().size(), pe::Ahead::kMostQueued);
  EXPECT_EQ(e->ahead->queued().back().sequence, 127U);
  // The player shows it as a full queue.
  EXPECT_EQ(e->overflows().queue_full, 1U);
}

TEST(AheadThreads, UnmatchedAnnouncementsDoNotPileUp) {
  auto e = engine(QualityLevel::Draft);
  e->ahead_wait = std::chrono::nanoseconds(0);
  for (int i = 0; i < 400; ++i) {
    // Announced at one velocity, played at another: every built NoteSpec is
    // left over.
    e->prefetch(60, 100);
    e->prefetch(62, 100);
    play(*e, 60, 99);
    play(*e, 62, 99);
    EXPECT_LE(e->ahead->kept_count(), pe::Ahead::kMostQueued);
    EXPECT_LE(e->ahead->queued().size(), 2U);
  }
  EXPECT_EQ(e->notes_ahead(), 0U);
}

TEST(AheadThreads, ASongAnnouncedAheadPlaysAsTheSongUnannounced) {
  // A phrase with the pedal, each note-on announced a block before it plays;
  // in the Final case (with its level law, whose early levels the workers
  // work out) the soft pedal goes down in block 8, so the two notes of block
  // 9, announced before it, are built here, and the later ones are built
  // ahead soft, with the level of the same notes unsoft.
  struct Note {
    std::size_t block;
    std::uint8_t note, velocity;
  };
  const std::vector<Note> song{{0, 60, 90},  {2, 64, 70}, {2, 67, 70},  {5, 72, 110},  {7, 48, 60},
                               {9, 60, 127}, {9, 61, 20}, {12, 84, 80}, {14, 36, 100}, {15, 60, 90}};
  struct Case {
    QualityLevel quality;
    bool soft;
    std::size_t served;
  };
  for (const Case& c : {Case{QualityLevel::Draft, false, song.size() - 1}, Case{QualityLevel::Final, true, 7}}) {
    SCOPED_TRACE(static_cast<int>(c.quality));
    const auto run = [&](bool announce) {
      auto e = engine(c.quality);
      e->ahead_wait = kPatient;
      if (c.quality == QualityLevel::Final) {
        EXPECT_TRUE(e->level_law.has_value());
      }
      std::vector<float> out, l(oc::kBlock), r(oc::kBlock);
      e->event(0, EventKind::sustain(127));
      for (std::size_t b = 0; b < 24; ++b) {
        if (announce)
          for (const Note& n : song)
            if (n.block == b + 1) e->prefetch(n.note, n.velocity);
        if (c.soft && b == 8) e->event(0, EventKind::soft(127));
        for (const Note& n : song)
          if (n.block == b) e->event(100, EventKind::note_on(n.note, n.velocity));
        e->process(l, r);
        out.insert(out.end(), l.begin(), l.end());
        out.insert(out.end(), r.begin(), r.end());
      }
      return std::pair{out, e->notes_ahead()};
    };
    const auto [plain, none] = run(false);
    const auto [ahead, served] = run(true);
    EXPECT_EQ(none, 0U);
    EXPECT_EQ(served, c.served);  // the first note is not announced
    ASSERT_EQ(plain.size(), ahead.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < plain.size(); ++i)
      differ += std::bit_cast<std::uint32_t>(plain[i]) != std::bit_cast<std::uint32_t>(ahead[i]) ? 1 : 0;
    EXPECT_EQ(differ, 0U);
  }
}

TEST(AheadThreads, DroppingTheEngineMidNoteIsClean) {
  for (int round = 0; round < 4; ++round) {
    auto e = engine(QualityLevel::Final);
    for (std::uint8_t n = 30; n < 60; ++n) e->prefetch(n, 100);
    e.reset();  // the workers are still building
  }
}
