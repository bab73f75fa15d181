// Note assignment of the singing voices: sustain hold-back, the lung, legato,
// chords, sections and choirs, steadiness and stealing.
#include "voices/plan/singers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "frame/params.hpp"
#include "voices/engine/voices_engine.hpp"
#include "voices/plan/voice_tables.hpp"
#include "voices/synth/chorus.hpp"
#include "voices/text/lyrics.hpp"
#include "voices_probe.hpp"

namespace oc = orvane_core;
namespace cons = orvane_core::voices::lyrics::cons;
namespace vc = orvane_core::voices;
using oc::EventKind;

namespace {

constexpr double kRate = 48000.0;

std::uint64_t at(double seconds) { return static_cast<std::uint64_t>(std::llround(seconds * kRate)); }

// An engine driven the way its block driver drives note assignment: a
// note-on runs the lung and `note_on_with`; a note-off is the engine's own.
struct Voices {
  std::unique_ptr<vc::VoicesEngine> engine;

  explicit Voices(std::initializer_list<std::pair<const char*, double>> settings) {
    oc::Params p;
    for (const auto& [name, value] : settings) EXPECT_TRUE(p.set(name, value)) << name;
    engine = std::make_unique<vc::VoicesEngine>(p, kRate, oc::QualityLevel::Regular, 7);
  }

  vc::EngineProbe e() const { return vc::EngineProbe(*engine); }
  std::vector<vc::Singer>& singers() const { return e().singers(); }

  void on(double seconds, std::uint8_t note, std::uint8_t velocity = 100, std::uint8_t channel = 0) {
    e().planning().now = at(seconds);
    e().note_on(channel, note, velocity);
  }

  void on_with(double seconds, std::uint8_t note, const vc::Syllable& syllable) {
    e().planning().now = at(seconds);
    e().note_on(0, note, 100, syllable);
  }

  void off(double seconds, std::uint8_t note, std::uint8_t channel = 0) {
    e().planning().now = at(seconds);
    e().note_off(channel, note);
  }

  // What a few control steps of synthesis leave: every singer sounds.
  void sound() {
    for (vc::Singer& s : singers()) {
      s.level = 0.5f;
      s.note_time += 0.01f;
    }
  }

  std::size_t held() const {
    return std::count_if(singers().begin(), singers().end(), [](const vc::Singer& s) { return s.held; });
  }
};

std::vector<std::pair<std::uint64_t, EventKind>> queued(const std::vector<vc::BlockEvent>& events) {
  std::vector<std::pair<std::uint64_t, EventKind>> out;
  for (const auto& b : events) out.emplace_back(b.offset, b.word);
  return out;
}

}  // namespace

TEST(SectionLayout, ObjectsAndMembers) {
  struct Case {
    std::uint64_t size;
    std::vector<std::uint64_t> members;
  };
  const Case cases[] = {{0, {1}},
                        {1, {1}},
                        {3, {1, 1, 1}},
                        {4, {1, 1, 1, 1}},
                        {5, {2, 1, 1, 1}},
                        {8, {2, 2, 2, 2}},
                        {9, {2, 2, 2, 1, 1, 1}},
                        {16, {3, 3, 3, 3, 2, 2}},
                        {40, {3, 3, 3, 3, 2, 2}}};
  for (const Case& c : cases) {
    const vc::SectionLayout l = vc::section_layout(c.size);
    ASSERT_EQ(l.objects, c.members.size()) << c.size;
    for (std::size_t j = 0; j < c.members.size(); ++j) EXPECT_EQ(l.members[j], c.members[j]) << c.size << " " << j;
  }
}

TEST(NoteAssignment, SectionsMakeTheirObjectsAndChoirsTheirParts) {
  Voices five({{"voice_singers", 5}, {"voice_mono", 0}});
  five.on(0.0, 60);
  ASSERT_EQ(five.singers().size(), 4u);
  std::vector<std::uint64_t> members;
  for (const vc::Singer& s : five.singers()) members.push_back(s.member_count);
  EXPECT_EQ(members, (std::vector<std::uint64_t>{2, 1, 1, 1}));
  // Sections spread over the stereo field, loudness kept by sqrt(size).
  EXPECT_LT(five.singers()[0].pan_gains[1], five.singers()[3].pan_gains[1]);
  for (const vc::Singer& s : five.singers()) {
    // Each object's tract is set up on its first vowel before it sounds.
    EXPECT_FALSE(std::isnan(s.filters.applied_nasal));
    EXPECT_NE(s.filters.formants[0].b, 0.0f);
    EXPECT_NE(s.mouth.air_reso_coef[0][0], 0.0f);
    EXPECT_FLOAT_EQ(s.level_norm, std::sqrt(5.0f));
    EXPECT_NEAR(s.pan_gains[0] * s.pan_gains[0] + s.pan_gains[1] * s.pan_gains[1], 2.0f, 1e-5f);
  }

  Voices sixteen({{"voice_singers", 16}, {"voice_mono", 0}});
  sixteen.on(0.0, 60);
  members.clear();
  for (const vc::Singer& s : sixteen.singers()) members.push_back(s.member_count);
  EXPECT_EQ(members, (std::vector<std::uint64_t>{3, 3, 3, 3, 2, 2}));

  Voices choir({{"voice_type", 6}, {"voice_mono", 0}});
  choir.on(0.0, 57);
  choir.on(0.5, 58);
  ASSERT_EQ(choir.singers().size(), 2u);
  EXPECT_EQ(choir.singers()[0].voice_type, 2u);  // Tenor
  EXPECT_EQ(choir.singers()[1].voice_type, 3u);  // Alto
  // A part other than the engine's own type is levelled by its level_db.
  EXPECT_FLOAT_EQ(choir.singers()[1].level_norm, 1.0f / std::pow(10.0f, -0.5f / 20.0f));
}

TEST(TakeEvent, SustainHoldsNoteOffsBackAndLetsThemGoInOrder) {
  vc::Planning planning = vc::planning(oc::Params{}.resolved(), 7);
  std::vector<vc::BlockEvent> queue;
  vc::take_event(planning, queue, 5000, 0, EventKind::note_on(60, 90));
  EXPECT_EQ(queue.back().offset, 1023u);
  vc::take_event(planning, queue, 10, 0, EventKind::sustain(127));
  vc::take_event(planning, queue, 20, 0, EventKind::note_off(64));
  vc::take_event(planning, queue, 21, 0, EventKind::note_on(62, 0));  // a velocity-0 note-on is an off
  vc::take_event(planning, queue, 22, 0, EventKind::note_off(64));    // not stored twice
  vc::take_event(planning, queue, 23, 1, EventKind::note_off(60));    // another channel: not held back
  EXPECT_EQ(planning.sustained_offs, (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{0, 64}, {0, 62}}));
  queue.clear();
  vc::take_event(planning, queue, 30, 0, EventKind::sustain(0));
  EXPECT_EQ(queued(queue),
            (std::vector<std::pair<std::uint64_t, EventKind>>{
                {30, EventKind::sustain(0)}, {30, EventKind::note_off(64)}, {30, EventKind::note_off(62)}}));
  EXPECT_TRUE(planning.sustained_offs.empty());

  // A new note with the pedal down releases the others at once; the same
  // note struck again cancels its own held-back release.
  queue.clear();
  vc::take_event(planning, queue, 40, 0, EventKind::sustain(100));
  vc::take_event(planning, queue, 41, 0, EventKind::note_off(60));
  vc::take_event(planning, queue, 42, 0, EventKind::note_off(67));
  vc::take_event(planning, queue, 43, 2, EventKind::sustain(100));
  vc::take_event(planning, queue, 44, 2, EventKind::note_off(50));
  vc::take_event(planning, queue, 45, 0, EventKind::note_on(67, 80));
  EXPECT_EQ(queued(queue), (std::vector<std::pair<std::uint64_t, EventKind>>{{40, EventKind::sustain(100)},
                                                                             {43, EventKind::sustain(100)},
                                                                             {45, EventKind::note_on(67, 80)},
                                                                             {45, EventKind::note_off(60)}}));
  EXPECT_EQ(planning.sustained_offs, (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{2, 50}}));
}

TEST(NoteAssignment, ASoloLineMovesItsSingerWithAnOvershoot) {
  struct Case {
    int interval;
    float variation;
    float overshoot;
  };
  const Case cases[] = {{2, 1.0f, 0.0f},    {3, 1.0f, 5.0f},          {7, 1.0f, 24.0f},
                        {-7, 1.0f, -13.2f}, {12, 2.0f, 24.0f * 1.5f}, {7, 0.0f, 0.0f}};
  for (const Case& c : cases) {
    Voices v({{"voice_mono", 1}, {"voice_variation", c.variation}});
    v.on(0.0, 60);
    v.sound();
    v.on(0.3, static_cast<std::uint8_t>(60 + c.interval));
    ASSERT_EQ(v.singers().size(), 1u) << c.interval;
    const vc::Singer& s = v.singers()[0];
    EXPECT_EQ(s.note, 60 + c.interval);
    EXPECT_TRUE(s.held);
    EXPECT_EQ(s.level, 0.5f);  // no new onset
    EXPECT_FLOAT_EQ(s.members[0].overshoot, c.overshoot) << c.interval << " " << c.variation;
    EXPECT_EQ(s.members[0].pitch_target, 60.0f + static_cast<float>(c.interval));
    EXPECT_FLOAT_EQ(s.members[0].pitch_k,
                    1.0f - std::pow(std::exp(-16.0f / (v.e().values().portamento * 48000.0f)), 1.55f));
    EXPECT_EQ(v.e().planning().held_keys.size(), 2u);
  }
}

TEST(NoteAssignment, AQuickReattackGlidesAndALateOneStartsAnew) {
  for (const auto& [gap, singers] : {std::pair{0.1, 1u}, std::pair{0.2, 2u}}) {
    Voices v({{"voice_mono", 1}});
    v.on(0.0, 60);
    v.sound();
    v.off(0.5, 60);
    v.on(0.5 + gap, 64);
    EXPECT_EQ(v.singers().size(), singers) << gap;
    EXPECT_EQ(v.singers().back().note, 64);
    EXPECT_TRUE(v.singers().back().held);
    if (singers == 2) {
      EXPECT_FALSE(v.singers()[0].held);
    }
  }
}

TEST(NoteAssignment, AQuickReattackTakesTheWholeSection) {
  // Sixteen singers are six objects; all six glide to the re-attacked note,
  // none is left behind fading and none is added.
  Voices v({{"voice_mono", 1}, {"voice_singers", 16}});
  v.on(0.0, 60);
  v.sound();
  v.off(0.5, 60);
  v.sound();
  v.on(0.55, 64);
  ASSERT_EQ(v.singers().size(), 6u);
  for (const vc::Singer& s : v.singers()) {
    EXPECT_TRUE(s.held);
    EXPECT_EQ(s.note, 64);
  }
}

TEST(NoteAssignment, ChordModeAddsSingersAndReleasesNothing) {
  Voices v({{"voice_mono", 0}});
  v.on(0.0, 60);
  v.on(0.01, 64);
  v.sound();
  v.on(0.02, 67);
  EXPECT_EQ(v.singers().size(), 3u);
  EXPECT_EQ(v.held(), 3u);
  // Striking a held note again lets its sounding singer go. It is the same
  // key: its one note off, however soon, ends the new note.
  v.on(0.5, 64);
  EXPECT_EQ(v.singers().size(), 4u);
  EXPECT_EQ(v.held(), 3u);
  EXPECT_FALSE(v.singers()[1].held);
  EXPECT_EQ(v.e().planning().octave_marks[0][64], 0u);
  v.off(0.55, 64);
  EXPECT_EQ(v.held(), 2u);
  // Another key folded onto a held note (88 above the tenor's 76) is an
  // octave doubling: the first key's note off just after it is not taken for
  // the doubling's, which ends the note.
  v.on(1.0, 76);
  v.on(1.1, 88);
  EXPECT_NE(v.e().planning().octave_marks[0][76], 0u);
  EXPECT_EQ(v.held(), 3u);
  v.off(1.15, 76);
  EXPECT_EQ(v.held(), 3u);
  v.off(1.5, 88);
  EXPECT_EQ(v.held(), 2u);
}

TEST(NoteAssignment, SteadinessBlendsTheVelocityWithTheLinesLevel) {
  Voices loose({{"voice_steady", 0}, {"voice_mono", 0}});
  loose.on(0.0, 60, 100);
  loose.on(0.5, 62, 40);
  EXPECT_EQ(loose.e().planning().held_keys.back().velocity, 40);

  Voices steady({{"voice_steady", 1}, {"voice_mono", 0}});
  steady.on(0.0, 60, 100);
  EXPECT_EQ(steady.e().planning().held_keys.back().velocity, 100);
  steady.on(0.5, 62, 40);
  // The line's level moves 1 - e^(-0.5/4) of the way toward the new velocity.
  const double level = 100.0 + (40.0 - 100.0) * (1.0 - std::exp(-0.5 / 4.0));
  EXPECT_EQ(steady.e().planning().held_keys.back().velocity, std::lround(level));
}

TEST(NoteAssignment, AFullEngineKeepsEveryNoteOfANewChord) {
  Voices v({{"voice_mono", 0}, {"voice_singers", 16}});
  // 27 notes of six objects: 162 singers asked, the list stays at 160.
  for (int i = 0; i < 27; ++i) {
    v.on(0.1 * i, static_cast<std::uint8_t>(40 + i));
    v.sound();
    v.singers().back().level = 0.2f;  // one quieter tail
  }
  ASSERT_EQ(v.singers().size(), vc::kMaxSingers);
  v.on(5.0, 80);
  v.on(5.0, 84);
  v.on(5.0, 87);
  ASSERT_EQ(v.singers().size(), vc::kMaxSingers);
  for (std::uint8_t note : std::initializer_list<std::uint8_t>{80, 84, 87}) {
    const auto sounding = std::count_if(v.singers().begin(), v.singers().end(), [&](const vc::Singer& s) {
      return s.note == vc::fold_note(v.e().values().voice_type, note) && s.level == 0.0f;
    });
    EXPECT_EQ(sounding, 6) << int(note);
  }
}

TEST(Stealing, TakesTheQuietestThatHasSounded) {
  std::vector<vc::Singer> s(4);
  s[0].level = 0.0f;  // just started
  s[1].level = 0.4f;
  s[1].note_time = 1.0f;
  s[2].level = 0.1f;
  s[2].note_time = 1.0f;
  s[3].level = 0.1f;
  s[3].note_time = 2.0f;
  EXPECT_EQ(vc::steal_victim(s), 2u);
  // A singer silenced after it sounded (level 0, its clock run) goes first.
  s[1].level = 0.0f;
  EXPECT_EQ(vc::steal_victim(s), 1u);
  // Only new singers: the first of them.
  for (auto& x : s) x = vc::Singer{};
  EXPECT_EQ(vc::steal_victim(s), 0u);
}

TEST(Lung, RestsLinesAndGaps) {
  Voices v({{"voice_breaths", 0.5}, {"voice_mono", 0}});  // 5 s of singing on a breath
  auto& cs = v.e().channel(0);
  v.on(0.0, 60);
  EXPECT_EQ(cs.note_at, 1u);  // a note at time 0 still counts as recorded
  EXPECT_TRUE(cs.line_start);
  v.on(1.0, 62);
  EXPECT_FALSE(cs.line_start);
  EXPECT_NEAR(cs.lung, 1.0f - 1.0f * (100.0f / 127.0f * 0.6f + 0.7f) / 5.0f, 1e-5f);
  v.off(1.5, 60);
  v.off(1.5, 62);
  v.on(1.6, 64);  // 0.1 s of silence: no rest
  EXPECT_FALSE(cs.line_start);
  EXPECT_EQ(cs.line_count, 0u);
  v.off(2.0, 64);
  v.on(3.0, 65);  // a whole second: a new line
  EXPECT_TRUE(cs.line_start);
  EXPECT_EQ(cs.line_count, 1u);
  v.on(3.01, 67);  // under 0.03 s: not a spacing
  EXPECT_FLOAT_EQ(cs.gap_history[0], 1.4f);
  EXPECT_FLOAT_EQ(cs.gap_history[1], 0.6f);
  EXPECT_NEAR(cs.gap_history[2], 1.0f, 1e-4f);
  EXPECT_EQ(cs.gap_history[3], 0.0f);
}

TEST(ChannelRhythm, MedianGapPaceAndNearNext) {
  const vc::VoiceValues values = vc::voice_values(oc::Params{}.resolved(), kRate, 7);
  vc::Planning planning = vc::planning(oc::Params{}.resolved(), 7);
  auto& cs = planning.channels[3];
  EXPECT_EQ(vc::quick_k(cs), 1.0f);
  cs.gap_history = {0.2f, 0, 0, 0, 0, 0};
  EXPECT_FALSE(vc::median_gap(cs));  // one spacing is no median
  cs.gap_history = {0.3f, 0.2f, 0.4f, 0, 0.35f, 0};
  ASSERT_TRUE(vc::median_gap(cs));
  EXPECT_EQ(*vc::median_gap(cs), 0.35f);
  EXPECT_FLOAT_EQ(vc::quick_k(cs), 0.7f);
  cs.gap_history = {0.1f, 0.1f, 0, 0, 0, 0};
  EXPECT_EQ(vc::quick_k(cs), 0.5f);

  cs.gap_history = {0.5f, 0.5f, 0.5f, 0, 0, 0};
  EXPECT_FALSE(vc::near_next(values, planning, 3, at(10.0)));  // no note recorded
  cs.note_at = at(1.0);
  planning.lookahead = at(0.1);
  EXPECT_FALSE(vc::near_next(values, planning, 3, at(1.1 + 0.39)));
  EXPECT_TRUE(vc::near_next(values, planning, 3, at(1.1 + 0.41)));
  EXPECT_TRUE(vc::near_next(values, planning, 3, at(1.1 + 0.54)));
  EXPECT_FALSE(vc::near_next(values, planning, 3, at(1.1 + 0.56)));
}

TEST(NoteAssignment, ASoloLineCarriesTheRestOfTheOldSyllable) {
  auto syllable = [](float vowel, std::optional<std::uint8_t> onset, std::uint8_t coda,
                     std::optional<std::uint8_t> coda_last) {
    vc::Syllable s;
    s.vowel = vowel;
    if (onset) s.consonant_slots[vc::kSlotOnset] = *onset;
    s.consonant_slots[vc::kSlotCoda] = coda;
    if (coda_last) s.consonant_slots[vc::kSlotCodaLast] = *coda_last;
    return s;
  };
  const vc::Syllable mat = syllable(0, cons::m, cons::t, std::nullopt);
  const vc::Syllable ost = syllable(3, std::nullopt, cons::s, cons::t);
  const vc::Syllable sin = syllable(2, cons::s, cons::n, std::nullopt);

  for (const vc::Syllable& old : {mat, ost}) {
    Voices v({{"voice_mono", 1}, {"voice_lyrics", 0}});
    v.on_with(0.0, 60, old);
    const vc::Plan before = vc::segments(v.e().values(), v.e().planning().syllables, 2, old);
    const vc::Plan next = vc::segments(v.e().values(), v.e().planning().syllables, 2, sin);
    ASSERT_TRUE(before.coda_at && !before.release_at && next.coda_at);
    v.on_with(0.3, 64, sin);
    ASSERT_EQ(v.singers().size(), 1u);
    const vc::Singer& s = v.singers()[0];

    // The closing segments carried: each lasts from the previous end to its
    // own; a held closing segment without voicing or noise is left out; all
    // of them squeezed into 55 ms, none under 8 ms.
    std::vector<float> lengths;
    float e = 0.0f;
    for (std::uint64_t i = *before.coda_at; i < before.count; ++i) {
      const float d = before.segments[i].dur;
      if (d > 0.0f) {
        if (d - e > 0.0f) lengths.push_back(d - e);
        e = d;
      }
    }
    float total = 0.0f;
    for (float l : lengths) total += l;
    if (total > 0.055f) {
      const float k = 0.055f / total;
      total = 0.0f;
      for (float& l : lengths) total += (l = std::max(l * k, 0.008f));
    }
    const std::size_t n = lengths.size();
    ASSERT_EQ(s.plan_len, n + next.count);
    float end = 0.0f;
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(s.plan[i].dur, end += lengths[i], 1e-6f) << i;
    // The new syllable's opening is pushed back by the carried time; its
    // marks move up by the segments carried.
    for (std::uint64_t i = 0; i < next.count; ++i) {
      const float d = next.segments[i].dur;
      EXPECT_NEAR(s.plan[n + i].dur, d > 0.0f && i < *next.coda_at ? d + total : d, 1e-6f) << i;
    }
    EXPECT_EQ(s.coda_at, *next.coda_at + n);
    EXPECT_EQ(s.vowel_at, n + next.vowel_at());
    EXPECT_EQ(s.seg_index, 0u);
    EXPECT_EQ(s.seg_applied, -1);
    EXPECT_EQ(s.coda_due, total + std::numeric_limits<float>::infinity());  // no coda delay outside lyrics
  }

  // Lyrics in chord mode: a note beside a held key adds a singer.
  Voices lyric({{"voice_mono", 0}, {"voice_lyrics", 1}});
  lyric.on_with(0.0, 60, mat);
  lyric.on_with(0.3, 64, sin);
  EXPECT_EQ(lyric.singers().size(), 2u);
}

TEST(NoteAssignment, APauseMovesTheLyricsToTheNextLine) {
  struct Case {
    double pause;
    std::uint64_t sung;  // index of the syllable the second note takes
  };
  for (const Case c : {Case{0.2, 1}, Case{0.7, 3}}) {
    oc::Params p;
    ASSERT_TRUE(p.set("voice_lyrics", 1));
    p.set_lyrics("one two three\nfour five six");
    Voices v({});
    v.engine = std::make_unique<vc::VoicesEngine>(p, kRate, oc::QualityLevel::Regular, 7);
    ASSERT_TRUE(v.e().planning().syllables.singing && v.e().planning().syllables.singing->lyrics);
    v.on(0.0, 60);
    v.off(0.3, 60);
    v.on(0.3 + c.pause, 62);
    EXPECT_EQ(v.e().planning().syllables.singing->last_syl[0], c.sung) << c.pause;
  }
}

TEST(NoteAssignment, ConsonantsNudgeTheOnsetPitch) {
  struct Case {
    std::uint8_t onset;
    float cents;
  };
  for (const Case c : {Case{cons::t, 1.0f}, Case{cons::d, -0.85f}, Case{cons::m, 0.0f}}) {
    Voices v({{"voice_mono", 0}, {"voice_language", 2}, {"voice_accent", 0}});
    vc::Syllable s;
    s.consonant_slots[vc::kSlotOnset] = c.onset;
    v.on_with(0.0, 60, s);
    EXPECT_FLOAT_EQ(v.singers()[0].glide_cents, c.cents * v.e().values().art.micro) << int(c.onset);
  }
}
