// The piano engine's events, blocks and segments: where events land in a
// block, what note-ons, note-offs and pedals do to the voices, the dampers'
// landing, the release cutoff, fades and restrikes, and how strongly the
// other strings answer a note with the pedal down or up.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <vector>

#include "piano/engine/synth_engine.hpp"
#include "piano/engine/synth_helpers.hpp"
#include "piano/model/sympathetic.hpp"

using namespace synth_test;
using oc::EventKind;
using oc::QualityLevel;

namespace {

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](float x, float y) {
           return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y);
         });
}

void block(pe::SynthEngine& e, std::size_t frames = oc::kBlock) {
  std::vector<float> l(oc::kBlock), r(oc::kBlock);
  if (frames == oc::kBlock)
    e.process(l, r);
  else
    e.process_piece(std::span(l).first(frames), std::span(r).first(frames));
}

// Plain voices: independent partials (no strand interaction, no drift).
const Sets kPlain{{"variation", 0}};

}  // namespace

TEST(SynthEvents, OffsetsAreClampedToTheBlock) {
  auto e = engine(QualityLevel::Draft, kPlain);
  e->event(5000, EventKind::note_on(60, 80));
  ASSERT_EQ(e->queue.size(), 1u);
  EXPECT_EQ(e->queue.back().offset, 1023u);
  // In a piece of 256 frames the note starts at its last frame, before that
  // frame is rendered.
  block(*e, 256);
  ASSERT_EQ(e->voices.size(), 1u);
  EXPECT_EQ(e->voices[0].clock, 1u);
  EXPECT_TRUE(e->queue.empty());
}

TEST(SynthEvents, AVoiceWritesNothingBeforeItsFrame) {
  auto e = engine(QualityLevel::Final);
  e->event(300, EventKind::note_on(60, 100));
  block(*e);
  // The voice's buses (the body's convolution, done by transforms, spreads
  // rounding dust over its whole block).
  for (const auto* bus : {&e->dry_left, &e->dry_right, &e->feed, &e->knock, &e->feed_fix})
    for (std::size_t i = 0; i < 300; ++i) ASSERT_EQ((*bus)[i], 0.0F) << i;
  double energy = 0.0;
  for (std::size_t i = 300; i < oc::kBlock; ++i) energy += static_cast<double>(e->dry_left[i]) * e->dry_left[i];
  EXPECT_GT(energy, 0.0);
  ASSERT_EQ(e->voices.size(), 1u);
  EXPECT_EQ(e->voices[0].clock, oc::kBlock - 300);
  EXPECT_EQ(e->voices[0].start, 0u);  // the next block begins at its frame 0
}

TEST(SynthEvents, SegmentsBetweenEventsInArrivalOrder) {
  oc::set_measuring(true);
  auto e = engine(QualityLevel::Draft, kPlain);
  block(*e);
  EXPECT_EQ(e->last_piece().work_a, 1u);  // no events: one segment
  e->event(0, EventKind::note_on(60, 80));
  e->event(0, EventKind::sustain(127));
  block(*e);
  EXPECT_EQ(e->last_piece().work_a, 1u);  // all at 0: one segment
  EXPECT_EQ(e->last_piece().work_b, 1u);
  e->event(700, EventKind::note_on(62, 80));
  e->event(200, EventKind::note_on(64, 80));
  e->event(200, EventKind::note_on(65, 0));  // a release, no note start
  block(*e);
  EXPECT_EQ(e->last_piece().work_a, 3u);
  EXPECT_EQ(e->last_piece().work_b, 2u);
  oc::set_measuring(false);
  // Sorted by offset: the voice at 200 was appended before the one at 700.
  ASSERT_EQ(e->voices.size(), 3u);
  EXPECT_EQ(e->voices[1].key, 64u - 21u);
  EXPECT_EQ(e->voices[2].key, 62u - 21u);

  // A note-off queued after its note-on at the same offset ends that note:
  // the key comes up before a frame is rendered.
  auto f = engine(QualityLevel::Draft, kPlain);
  f->event(100, EventKind::note_on(60, 80));
  f->event(100, EventKind::note_off(60));
  block(*f);
  ASSERT_EQ(f->voices.size(), 1u);
  EXPECT_EQ(f->dampers.held[60 - 21], 0u);
  EXPECT_EQ(f->voices[0].damp, 1.0F);
  EXPECT_LT(f->voices[0].land_target, 1.0F);
}

TEST(SynthEvents, VelocityZeroNoteOnIsAKeyComingUp) {
  auto e = engine(QualityLevel::Draft, kPlain);
  e->event(0, EventKind::note_on(60, 90));
  block(*e);
  e->event(10, EventKind::note_on(60, 0));
  block(*e);
  EXPECT_EQ(e->voices.size(), 1u);  // no voice of velocity 0
  EXPECT_EQ(e->notes_started, 1u);  // and no sequence number
  EXPECT_EQ(e->dampers.held[60 - 21], 0u);
  EXPECT_EQ(e->voices[0].damp, 1.0F);  // the first note's damper came down
}

TEST(SynthEvents, AnEmptyPieceKeepsItsEvents) {
  auto e = engine(QualityLevel::Draft, kPlain);
  e->event(0, EventKind::note_on(60, 90));
  std::vector<float> none;
  e->process_piece(none, none);
  EXPECT_EQ(e->queue.size(), 1u);
  EXPECT_TRUE(e->voices.empty());
  block(*e, 64);
  EXPECT_EQ(e->voices.size(), 1u);
}

// Any event starts a segment, and a segment restarts its partials' f32
// lanes from their exact phasors; so these events sit where segments begin
// anyway (at the notes and at block starts) to leave the same bits.
TEST(SynthEvents, ControllersBendAndChannelLevelsChangeNothing) {
  const std::vector<At> notes{
      {0, EventKind::note_on(60, 90)}, {5000, EventKind::note_on(67, 70)}, {9000, EventKind::note_off(60)}};
  std::vector<At> more = notes;
  for (const EventKind w : {EventKind::controller(1, 90), EventKind::controller(11, 20), EventKind::controller(121, 0),
                            EventKind::bend(-8000), EventKind::channel_level(-12.0F), EventKind(0xFFULL)})
    for (const std::uint64_t at :
         {std::uint64_t{0}, std::uint64_t{5000}, std::uint64_t{9000}, std::uint64_t{12 * oc::kBlock}})
      more.push_back({at, w});
  auto a = engine(QualityLevel::Final);
  auto b = engine(QualityLevel::Final);
  const Take x = render(*a, notes, seconds(0.5));
  const Take y = render(*b, more, seconds(0.5));
  EXPECT_TRUE(same_bits(x.left, y.left));
  EXPECT_TRUE(same_bits(x.right, y.right));
}

TEST(SynthEvents, NoVoiceIsStolenUnderTheBounds) {
  auto e = engine(QualityLevel::Draft, {{"restrike", 1}});
  for (int i = 0; i < 200; ++i)
    e->event(static_cast<std::size_t>(i * 5), EventKind::note_on(static_cast<std::uint8_t>(21 + i % 88), 64));
  block(*e);
  EXPECT_EQ(e->active_voices(), 200u);
  // Each lives 60 s at the longest.
  for (const pe::Voice& v : e->voices) EXPECT_EQ(v.end, seconds(60));
}

// Beyond the bounds the quietest voice is taken back with the release fade
// (of the key when the key is full, else of the whole piano), and once the
// fading voices fill their room too, notes are left out: a flood of note-ons
// at one frame holds no more than the bounds, and nothing is cut. A block's
// events past the queue's room are left out before they reach the voices.
TEST(SynthEvents, FloodsKeepToTheVoiceBounds) {
  struct Case {
    const char* name;
    std::size_t notes;
    int keys;  // note-ons cycle over this many keys from 21
  };
  const Case cases[] = {{"one key", 2000, 1}, {"every key", 20000, 88}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = engine(QualityLevel::Draft, {{"restrike", 1}});
    e->event(0, EventKind::sustain(127));
    for (std::size_t i = 0; i < c.notes; ++i)
      e->event(0, EventKind::note_on(static_cast<std::uint8_t>(21 + static_cast<int>(i) % c.keys), 90));
    block(*e);
    const std::size_t cap = pe::SynthEngine::kMostVoices + pe::SynthEngine::kMostFading;
    EXPECT_EQ(e->voices.size(), cap);
    // The pedal takes one place in the queue.
    const std::size_t queued = std::min(c.notes + 1, pe::SynthEngine::kQueueRoom) - 1;
    EXPECT_EQ(e->notes_left_out + e->voices.size(), queued);
    EXPECT_EQ(e->events_left_out, c.notes - queued);
    // The player shows those left out as a full pool, and those the queue
    // had no room for as a full queue.
    EXPECT_EQ(e->overflows().pool_full, e->notes_left_out);
    EXPECT_EQ(e->overflows().queue_full, e->events_left_out);
    std::array<std::size_t, 88> sounding{};
    std::size_t fading = 0;
    for (const pe::Voice& v : e->voices) {
      if (v.fade_target == 0.0F) {
        ++fading;
        // Taken back, not cut: the fade has begun and not ended.
        EXPECT_GT(v.fade, 0.0F);
        EXPECT_LT(v.fade, 1.0F);
        EXPECT_FALSE(v.partials.empty());
      } else {
        ++sounding[v.key];
      }
    }
    EXPECT_EQ(e->voices_taken_back, fading);
    EXPECT_EQ(fading, c.keys == 1 ? cap - pe::SynthEngine::kMostVoicesPerKey : pe::SynthEngine::kMostFading);
    for (const std::size_t n : sounding) EXPECT_LE(n, pe::SynthEngine::kMostVoicesPerKey);
    // The faded voices leave and make room again.
    for (int b = 0; b < 60; ++b) block(*e);
    EXPECT_LT(e->voices.size(), cap);
    e->event(0, EventKind::note_on(60, 90));
    const std::uint64_t left_out = e->notes_left_out;
    block(*e);
    EXPECT_EQ(e->notes_left_out, left_out);
  }
}

// The quietest is taken: of the key when the key is full (its first and
// softest strike), of the whole piano when the piano is (the one soft note
// among loud ones), never one already fading.
TEST(SynthEvents, TheQuietestVoiceIsTakenBack) {
  using pe::SynthEngine;
  auto e = engine(QualityLevel::Draft, {{"restrike", 1}});
  e->event(0, EventKind::sustain(127));
  for (std::size_t i = 0; i < SynthEngine::kMostVoicesPerKey; ++i) {
    e->event(0, EventKind::note_on(60, static_cast<std::uint8_t>(40 + 4 * i)));
    block(*e);
  }
  e->event(0, EventKind::note_on(55, 20));  // another key, and softer: not the key's to give
  block(*e);
  EXPECT_EQ(e->voices_taken_back, 0u);
  e->event(0, EventKind::note_on(60, 100));
  block(*e);
  ASSERT_EQ(e->voices_taken_back, 1u);
  EXPECT_EQ(e->voices[0].fade_target, 0.0F);
  for (std::size_t i = 1; i < e->voices.size(); ++i) EXPECT_NE(e->voices[i].fade_target, 0.0F) << i;

  // Fill the piano with loud notes on the other keys: 17 sound now.
  std::uint8_t note = 21;
  for (std::size_t i = 0; i < SynthEngine::kMostVoices - 17; ++i) {
    if (i % 8 == 0 && ++note == 60) note = 61;
    e->event(0, EventKind::note_on(note, 110));
  }
  block(*e);
  ASSERT_EQ(e->voices_taken_back, 1u);
  e->event(0, EventKind::note_on(100, 110));
  block(*e);
  ASSERT_EQ(e->voices_taken_back, 2u);
  for (const pe::Voice& v : e->voices)
    EXPECT_EQ(v.fade_target == 0.0F, v.key == 60 - 21 ? &v == &e->voices[0] : v.key == 55 - 21) << v.key;
}

// A key held with the pedal up: the undamped step, no landing. Released:
// the damped step, and the landing target falls once by the damper drop
// raised to the note's damper weight; with no damper drop nothing ramps.
TEST(SynthSegments, ReleasedKeysLandOnce) {
  for (const double drop : {11.0, 0.0}) {
    auto e = engine(QualityLevel::Draft, {{"variation", 0}, {"damper_drop", drop}, {"release_cutoff", -90}});
    e->event(0, EventKind::note_on(48, 90));
    block(*e);
    ASSERT_EQ(e->voices.size(), 1u);
    pe::Voice& v = e->voices[0];
    ASSERT_EQ(v.mode, 2);
    EXPECT_EQ(v.land_target, 1.0F);
    const pe::Osc held = v.partials[0];
    block(*e);
    // Undamped: the phasor moved by the free step's power.
    const pe::C64 free = held.z * pe::power(held.free_step, oc::kBlock);
    EXPECT_NEAR(e->voices[0].partials[0].z.re, free.re, 1e-12);

    e->event(0, EventKind::note_off(48));
    const pe::Osc before = e->voices[0].partials[0];
    block(*e);
    const pe::Voice& w = e->voices[0];
    const pe::C64 damped = before.z * pe::power(before.damped_step, oc::kBlock);
    EXPECT_NEAR(w.partials[0].z.re, damped.re, 1e-12);
    EXPECT_NEAR(w.partials[0].z.im, damped.im, 1e-12);
    const float drop_gain = static_cast<float>(std::pow(10.0, -drop / 20.0));
    const float want = std::pow(drop_gain, w.drop_weight);
    EXPECT_GT(w.drop_weight, 0.0F);
    EXPECT_EQ(w.land_target, want);
    EXPECT_EQ(w.damp, 1.0F);
    if (drop == 0.0) {
      EXPECT_EQ(w.land_gain, 1.0F);
    }
    // Later segments do not land again; the gain reaches its target.
    for (int i = 0; i < 60; ++i) block(*e);
    EXPECT_EQ(e->voices[0].land_target, want);
    EXPECT_EQ(e->voices[0].land_gain, want);
  }
}

// The release cutoff: a damped voice that falls below its peak by the
// cutoff fades out over 8 ms and its partials are dropped in the segment
// the fade ends; at -90 dB there is no cutoff and the voice rings down.
TEST(SynthSegments, ReleaseCutoffFadesOnlyAboveMinus90) {
  for (const double cutoff : {-34.0, -90.0}) {
    auto e = engine(QualityLevel::Draft, {{"variation", 0}, {"release_cutoff", cutoff}});
    e->event(0, EventKind::note_on(60, 100));
    block(*e);
    e->event(0, EventKind::note_off(60));
    bool faded = false;
    for (int i = 0; i < 200 && !e->voices.empty(); ++i) {
      block(*e);
      for (const pe::Voice& v : e->voices) {
        faded = faded || v.fade_target == 0.0F;
        if (v.fade == 0.0F) {
          EXPECT_TRUE(v.partials.empty());
        }
      }
    }
    EXPECT_EQ(faded, cutoff > -90.0) << cutoff;
    if (cutoff > -90.0) {
      EXPECT_TRUE(e->voices.empty());
    }
  }
}

// Striking a key again fades its sounding voices to `restrike` times their
// level (at 0, out: the fade reaching 0 empties their partials at once).
TEST(SynthSegments, RestrikesFadeTheKeysVoices) {
  auto half = engine(QualityLevel::Draft, {{"variation", 0}, {"restrike", 0.5}});
  half->event(0, EventKind::note_on(60, 90));
  half->event(10, EventKind::note_on(64, 90));
  half->event(100, EventKind::note_on(60, 90));
  half->event(200, EventKind::note_on(60, 90));
  block(*half);
  ASSERT_EQ(half->voices.size(), 4u);
  EXPECT_EQ(half->voices[0].fade_target, 0.25F);
  EXPECT_EQ(half->voices[1].fade_target, 1.0F);
  EXPECT_EQ(half->voices[2].fade_target, 0.5F);
  EXPECT_EQ(half->voices[3].fade_target, 1.0F);

  auto out = engine(QualityLevel::Draft, {{"variation", 0}, {"restrike", 0}});
  out->event(0, EventKind::note_on(60, 90));
  block(*out);
  out->event(0, EventKind::note_on(60, 90));
  // The old voice keeps its partials while it fades and has none from the
  // segment its fade reaches 0; it leaves once its residual, noise and knock
  // are over.
  int blocks = 0;
  for (; out->voices.size() == 2 && blocks < 100; ++blocks) {
    block(*out);
    if (out->voices.size() < 2) break;
    const pe::Voice& old = out->voices[0];
    EXPECT_EQ(old.fade_target, 0.0F);
    EXPECT_EQ(old.fade == 0.0F, old.partials.empty()) << blocks;
  }
  EXPECT_EQ(out->voices.size(), 1u);
  EXPECT_EQ(out->voices[0].fade, 1.0F);
}

// A pedal pressed between two segments by more than a tenth of its depth
// lets the lifted strings answer the sounding voices, once; a smaller press
// does nothing, and the top strings (no dampers) are never struck by it.
TEST(SynthSegments, PedalPressesExciteTheLiftedStringsOnce) {
  struct Item {
    double amp;
    pe::Hold hold;
  };
  using Items = std::map<std::pair<std::uint64_t, std::uint64_t>, Item>;
  const auto items = [](const pe::Bank& bank) {
    Items out;
    for (std::size_t p = 0; p < bank.parts(); ++p)
      for (std::size_t i = 0; i < bank.items(p).size(); ++i)
        out[bank.keys(p)[i]] = {std::sqrt(bank.items(p)[i].osc.z.norm()), bank.items(p)[i].hold};
    return out;
  };
  const auto run = [&](std::uint8_t press) {
    auto e = engine(QualityLevel::Final, {{"stereo_spread", 0}});
    e->event(0, EventKind::note_on(45, 100));
    block(*e);
    block(*e);
    e->event(0, EventKind::sustain(press));
    block(*e);
    return e;
  };
  auto light = run(1);  // depth 0.05
  auto full = run(127);
  const Items a = items(*light->bank), b = items(*full->bank);
  std::size_t lifted = 0;
  for (const auto& [key, item] : a) EXPECT_NE(item.hold.kind, pe::Hold::Kind::key) << "a light press rings nothing";
  for (const auto& [key, item] : b) {
    if (item.hold.kind == pe::Hold::Kind::key) {
      EXPECT_LT(item.hold.key, oc::piano::sympathetic::kFirstUndamped);
      ++lifted;
      continue;
    }
    // The undamped strings were rung by the note alone, as with a light press.
    const auto it = a.find(key);
    ASSERT_NE(it, a.end());
    EXPECT_EQ(item.amp, it->second.amp);
  }
  EXPECT_GT(lifted, 0u);
  // Once: the next segments only let them ring down.
  block(*full);
  for (const auto& [key, item] : items(*full->bank)) {
    if (item.hold.kind != pe::Hold::Kind::key) continue;
    const auto it = b.find(key);
    ASSERT_NE(it, b.end()) << "no new strings after the press";
    EXPECT_LE(item.amp, it->second.amp);
  }
}

// How strongly each other string answers a note (the rings at its start):
// with the pedal down every damped key at the full resonance, with it up
// only held and latched ones, and the top keys always at string ring x 0.24.
TEST(SynthSegments, StringsAnswerNotesByTheirDampers) {
  struct Case {
    const char* name;
    std::vector<EventKind> before;
    double pedal;                // P: 1 up, 0 down
    std::vector<unsigned> open;  // keys whose damper is off
  };
  const Case cases[] = {
      {"pedal down", {EventKind::sustain(127)}, 0.0, {}},
      {"pedal up, 40 held", {EventKind::note_on(61, 50)}, 1.0, {40}},
      {"pedal up, 52 latched",
       {EventKind::note_on(73, 50), EventKind::sostenuto(127), EventKind::note_off(73)},
       1.0,
       {52}},
      {"half pedal", {EventKind::sustain(64)}, pe::pedal_damper_depth(64), {}},
  };
  const unsigned played = 57;  // note 78
  for (const Case& c : cases) {
    auto e = engine(QualityLevel::Final, {{"stereo_spread", 0}, {"resonance", 0.5}, {"string_ring", 0.7}});
    for (const EventKind w : c.before) e->apply(0, w);
    const pe::Bank reference_start = *e->bank;
    e->apply(0, EventKind::note_on(static_cast<std::uint8_t>(played + 21), 90));

    // The same note's rings at the levels the dampers give.
    pe::Bank want = reference_start;
    const auto spec = e->model->note(static_cast<std::uint8_t>(played + 21), 90, false, e->note_options,
                                     e->seed * 0x100000001B3ULL + (e->notes_started - 1));
    std::vector<oc::piano::sympathetic::DriveInput> in;
    for (const auto& p : spec.partials) in.push_back({p.freq, p.amp, p.decay, p.phase});
    const auto drives = oc::piano::sympathetic::drives(in);
    const auto level = [&](unsigned j) {
      if (j >= 68) return 0.7 * 0.24;
      const bool open = std::find(c.open.begin(), c.open.end(), j) != c.open.end();
      return (1.0 - (open ? 0.0 : c.pedal)) * 0.5;
    };
    const auto rings = want.table().ring(drives, played, e->tone_hz, level);
    pe::ring_strings(
        want, rings, e->dampers,
        pe::Placement{e->seed, e->character_share.first, e->character_share.second, 0.0, e->stereo_low, e->even_keys},
        kRate);
    ASSERT_EQ(e->bank->size(), want.size()) << c.name;
    for (std::size_t p = 0; p < want.parts(); ++p) {
      ASSERT_EQ(e->bank->items(p).size(), want.items(p).size()) << c.name;
      for (std::size_t i = 0; i < want.items(p).size(); ++i) {
        EXPECT_EQ(e->bank->keys(p)[i], want.keys(p)[i]) << c.name;
        EXPECT_EQ(e->bank->items(p)[i].osc.z, want.items(p)[i].osc.z) << c.name;
      }
    }
  }
}

// Without the sympathetic model a note excites the strings directly: the
// damped keys' partials held by the pedal, the top keys' free, and the
// diffuse wash beside them, all at the neutral weights.
TEST(SynthEvents, WithoutTheSympatheticModelNotesExciteTheStringsDirectly) {
  auto e = engine(QualityLevel::Final, {{"resonance_model", 0}, {"resonance_wash", 0.6}});
  e->apply(0, EventKind::note_on(60, 100));
  pe::Bank want(e->bank->table(), e->bank->strength(), e->bank->parts());
  const auto spec = e->model->note(60, 100, false, e->note_options, e->seed * 0x100000001B3ULL);
  std::vector<oc::piano::sympathetic::NotePartial> offered;
  for (const auto& p : spec.partials) offered.emplace_back(p.freq, p.amp);
  const auto add = [&](const oc::piano::sympathetic::Groups& g) {
    for (const auto& p : g.damped) want.add(p, pe::Hold::pedal(), {}, 0.0F, kRate);
    for (const auto& p : g.undamped) want.add(p, pe::Hold::free(), {}, 0.0F, kRate);
  };
  add(want.table().excite(39, offered, e->resonance, e->string_ring));
  add(want.table().wash(39, offered, e->resonance * 0.03, e->string_ring * 0.03, e->seed * 0x100000001B3ULL));
  ASSERT_GT(want.size(), 0u);
  ASSERT_EQ(e->bank->size(), want.size());
  for (std::size_t p = 0; p < want.parts(); ++p) {
    ASSERT_EQ(e->bank->items(p).size(), want.items(p).size());
    for (std::size_t i = 0; i < want.items(p).size(); ++i) {
      EXPECT_EQ(e->bank->items(p)[i].osc.z, want.items(p)[i].osc.z);
      EXPECT_EQ(e->bank->items(p)[i].hold, want.items(p)[i].hold);
    }
  }
}

// A voice as a note-on makes it, from its note and the engine's knobs.
TEST(SynthEvents, NoteOnsMakeVoicesFromTheirNotes) {
  auto e = engine(QualityLevel::Regular, {{"stereo_spread", 0}, {"rattle", 0.5}, {"variation", 0}});
  e->apply(0, EventKind::sustain(100));
  e->apply(17, EventKind::note_on(30, 64));
  ASSERT_EQ(e->voices.size(), 1u);
  const pe::Voice& v = e->voices[0];
  const auto spec = e->model->note(30, 64, false, e->note_options, e->seed * 0x100000001B3ULL);
  EXPECT_EQ(v.key, 9u);
  EXPECT_EQ(v.start, 17u);
  EXPECT_EQ(v.partials.size(), spec.partials.size());
  EXPECT_FALSE(v.stereo);  // no spread, no stereo voices
  EXPECT_EQ(v.mode, 1);    // the rattle drifts
  EXPECT_DOUBLE_EQ(v.strands.flutter_gain, 0.35 * 0.5 * 64.0 / 127.0);
  EXPECT_FLOAT_EQ(v.pedal_seen, static_cast<float>(1.0 - pe::pedal_damper_depth(100)));
  const double theta = (spec.pan + 0.5) * std::acos(-1.0) / 2.0;
  EXPECT_FLOAT_EQ(v.gain_left, static_cast<float>(std::sqrt(2.0) * std::cos(theta)));
  EXPECT_FLOAT_EQ(v.gain_right, static_cast<float>(std::sqrt(2.0) * std::sin(theta)));
  EXPECT_FLOAT_EQ(v.drop_weight, static_cast<float>(std::clamp(spec.damper, 0.0, 1.0)));
  EXPECT_EQ(v.knock_len, std::max<std::uint64_t>(static_cast<std::uint64_t>(std::round(spec.knock_time * kRate)), 2));
  EXPECT_EQ(v.noise_on, spec.noise.has_value());
  EXPECT_EQ(v.noise.end, static_cast<std::uint64_t>(8.0 * spec.noise_time * kRate));
  EXPECT_EQ(v.residual_left.size(), spec.residual_left ? spec.residual_left->size() : 0u);
  EXPECT_FALSE(v.fix_on);  // no body response below Final: every share is 1
  for (std::size_t i = 0; i < v.partials.size(); ++i) {
    const pe::Osc want = pe::Osc::of(spec.partials[i], kRate, {}, 0.0F, spec.strands[i]);
    EXPECT_EQ(v.partials[i].z, want.z);
    EXPECT_EQ(v.partials[i].free_step, want.free_step);
    EXPECT_EQ(v.partials[i].strand, want.strand);
  }
}

// With a body response and no level law a note is evened by the body's
// ratio, raised to `regulation`: none at 0, half the correction in dB at 0.5.
TEST(SynthEvents, TheBodyRatioEvensNotesByRegulation) {
  const auto first_z = [](double regulation) {
    auto e = engine(QualityLevel::Final, {{"regulation", regulation}, {"even_keys", 1}});
    e->apply(0, EventKind::note_on(52, 90));
    const auto spec = e->model->note(52, 90, false, e->note_options, e->seed * 0x100000001B3ULL);
    const auto& p = spec.partials[0];
    return std::hypot(e->voices[0].partials[0].z.re, e->voices[0].partials[0].z.im) / p.amp;
  };
  const double none = first_z(0.0), half = first_z(0.5), full = first_z(1.0);
  EXPECT_DOUBLE_EQ(none, 1.0);
  EXPECT_NE(full, 1.0);
  EXPECT_GE(full, 0.4);
  EXPECT_LE(full, 2.5);
  EXPECT_NEAR(half, std::sqrt(full), 1e-12);
}
