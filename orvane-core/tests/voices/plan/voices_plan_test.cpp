// Syllable choice and the articulation segments of the singing voices.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "frame/params.hpp"
#include "voices/plan/segments.hpp"
#include "voices/plan/syllables.hpp"
#include "voices/plan/voice_values.hpp"
#include "voices/text/language.hpp"
#include "voices/text/lyrics.hpp"

namespace oc = orvane_core;
namespace vx = orvane_core::voices;
namespace cons = orvane_core::voices::lyrics::cons;

namespace {

// The planner's parts as a new engine has them: the voice values and the
// syllable state, with the sample time of the note being planned and the
// engine's lookahead.
struct Planner {
  // Tests write to this directly after the planner is made (`locus_on`, `lyrics_mode`, `accent`),
  // which changes one planning input without resolving a new set of parameters.
  vx::VoiceValues values;
  // Carries over from one call to the next: the random stream, the last vowel, whether the last
  // note was slurred and the stream being sung. The order of calls within a test therefore
  // matters.
  vx::SyllableState syllables;
  // Counted in samples. It does not move by itself: a test that depends on the time between notes
  // has to advance it before the next call.
  std::uint64_t now = 0;
  std::uint64_t lookahead = 0;

  // Const, so planning leaves the syllable state alone: a test can plan many syllables in a row
  // without one affecting the next.
  vx::Plan segments(std::size_t type, const vx::Syllable& s) const { return vx::segments(values, syllables, type, s); }
  vx::Syllable make_syllable_after(bool joined, std::uint8_t note, bool slur) {
    return vx::make_syllable_after(values, syllables, now, joined, note, slur);
  }
  // The last three arguments belong to the caller and are updated in place, so a singer can go on
  // through a note apart from the planner's own state.
  vx::Syllable syllable_within(std::uint8_t note, std::uint64_t& word, std::uint64_t& syl, std::uint64_t& rng) {
    return vx::syllable_within(values, syllables, note, word, syl, rng);
  }
  // On a channel whose lung is full.
  float patter_time_for(bool stressed, bool word_end) {
    return vx::patter_time_for(values, syllables, 1.0f, stressed, word_end);
  }
  std::string syllable_log_line(std::string_view kind, std::uint8_t channel, std::uint8_t note, std::uint64_t time,
                                const vx::Syllable& s, const vx::Plan& plan) const {
    return vx::syllable_log_line(values, lookahead, kind, channel, note, time, s, plan);
  }
};

// The parameters are resolved once and both parts are built from that result, so values and
// syllable state agree. The rate is fixed at 48000, which makes 960 samples 20 ms throughout these
// tests.
Planner make(const oc::Params& p) {
  const oc::Params resolved = p.resolved();
  // Filled in the order of the fields; `now` and `lookahead` keep their zeros. Moving a field in
  // `Planner` means changing this line too.
  return Planner{vx::voice_values(resolved, 48000.0, 0), vx::syllable_state(resolved, 0)};
}

Planner make_with(std::initializer_list<std::pair<std::string_view, double>> values) {
  oc::Params p;
  // A name or value that `set` refuses fails the test here under its own name, rather than later
  // as a puzzling difference in a plan.
  for (const auto& [name, value] : values) EXPECT_TRUE(p.set(name, value)) << name;
  return make(p);
}

// Slots that are not listed stay empty, and `stressed` keeps its default, so a test names just the
// consonants it is about.
vx::Syllable syllable(std::initializer_list<std::pair<vx::Slot, std::uint64_t>> slots, float vowel,
                      bool flag2 = false) {
  vx::Syllable s;
  for (const auto& [slot, code] : slots) s.consonant_slots[slot] = code;
  s.vowel = vowel;
  s.flag2 = flag2;
  return s;
}

// Singer types as `segments` takes them. The tests compare the tenor with `vowel_table(false)` and
// the alto with `vowel_table(true)`.
constexpr std::size_t kTenor = 2, kAlto = 3;

}  // namespace

TEST(Segments, FreeVowelsAndBlends) {
  Planner e = make(oc::Params{});
  // With no consonants the plan is the vowel alone. Its duration of 0 means that it has no end of
  // its own: the singer stays in it.
  const vx::Plan bare = e.segments(kTenor, syllable({}, 0.0f));
  ASSERT_EQ(bare.count, 1u);
  EXPECT_EQ(bare.vowel_at(), 0u);
  EXPECT_EQ(bare.segments[0].dur, 0.0f);
  EXPECT_EQ(bare.segments[0].formant_set, vx::vowel_table(false)[0]);
  EXPECT_FALSE(bare.coda_at);
  EXPECT_FALSE(bare.release_at);

  const auto men = vx::vowel_table(false);
  // A vowel number with a fraction lies between two table entries: 2.5 is entries 2 and 3 mixed
  // half and half.
  EXPECT_EQ(e.segments(kTenor, syllable({}, 2.5f)).segments[0].formant_set, vx::blend(men[2], men[3], 0.5f));
  // Up here the fraction no longer blends: 6.7 gives entry 7 exactly, not seven tenths of the way
  // from 6 to 7.
  EXPECT_EQ(e.segments(kTenor, syllable({}, 6.7f)).segments[0].formant_set, men[7]);
  EXPECT_EQ(e.segments(kAlto, syllable({}, 6.0f)).segments[0].formant_set, vx::vowel_table(true)[6]);
}

TEST(Segments, FricationBandsOfWomensVoices) {
  Planner e = make(oc::Params{});
  struct Case {
    std::uint64_t consonant;
    std::size_t type;
    float freq, bw;
  };
  // The alto's bands are the tenor's moved up by 1.15 in both centre and width: 7000 to 8050 and
  // 2500 to 2875 for the /s/. The /sh/ figures likewise come from 4900 and 1000.
  const Case cases[] = {{cons::s, kAlto, 8050.0f, 2875.0f},
                        {cons::sh, kAlto, 5635.0f, 1150.0f},
                        {cons::s, kTenor, 7000.0f, 2500.0f},
                        {cons::z, kTenor, 7000.0f, 2500.0f},
                        {cons::f, kTenor, 4900.0f, 1000.0f}};
  for (const Case& c : cases) {
    const vx::Plan p = e.segments(c.type, syllable({{vx::kSlotOnset, c.consonant}}, 0.0f));
    EXPECT_FLOAT_EQ(p.segments[0].fric_freq, c.freq) << c.consonant;
    EXPECT_FLOAT_EQ(p.segments[0].fric_bw, c.bw) << c.consonant;
    // The voiced /z/ has the weaker noise, 0.316 against 1.0 for the voiceless fricatives. These
    // are the strengths outside lyrics.
    EXPECT_FLOAT_EQ(p.segments[0].frication, c.consonant == cons::z ? 0.316f : 1.0f);
  }
  // A women's voice plans its consonants on formants 15 to 24 per cent higher.
  e.values.locus_on = false;
  // Both plans are made with the locus off. With it on, the second and third formants of an /n/
  // would depend on the vowel after it, and the plain factors below would not hold.
  const vx::Plan men = e.segments(kTenor, syllable({{vx::kSlotOnset, cons::n}}, 0.0f));
  const vx::Plan women = e.segments(kAlto, syllable({{vx::kSlotOnset, cons::n}}, 0.0f));
  // One factor for each formant, first to fifth; they are not equal, so a single scale for the
  // whole set would fail.
  constexpr float factor[5] = {1.15f, 1.17f, 1.15f, 1.24f, 1.22f};
  for (int i = 0; i < 5; ++i)
    EXPECT_FLOAT_EQ(women.segments[0].formant_set.freq[i], men.segments[0].formant_set.freq[i] * factor[i]);
}

TEST(Segments, OnsetClusterSt) {
  Planner e = make(oc::Params{});
  const vx::Plan p = e.segments(kTenor, syllable({{vx::kSlotFirst, cons::s}, {vx::kSlotOnset, cons::t}}, 0.0f));
  ASSERT_EQ(p.count, 4u);  // s, t closure, t burst, vowel: no aspiration after s
  // The cap is applied before the scale: the /s/ is cut to `pre_cap` if that is below 90 ms, and
  // the result is then multiplied by `fric_len`.
  const float s_len = std::min(0.09f, e.values.art.pre_cap) * e.values.art.fric_len;
  // After an /s/ the closure of the stop has its own factor on the basic 42 ms.
  const float t_len = 0.042f * e.values.art.s_closure;
  EXPECT_FLOAT_EQ(p.segments[0].dur, s_len);
  // Durations add up from the start of the plan: each of these is the time at which its segment
  // ends, so the closure's figure contains the /s/ before it and the burst's contains both.
  EXPECT_FLOAT_EQ(p.segments[1].dur, s_len + t_len);
  EXPECT_FLOAT_EQ(p.segments[2].dur, s_len + t_len + 0.011f);
  EXPECT_EQ(p.segments[2].aspiration, 0.0f);
  EXPECT_EQ(p.segments[3].dur, 0.0f);
  // The vowel's index equals the number of onset segments before it, here three.
  EXPECT_EQ(p.vowel_at(), 3u);
  // A lone t is aspirated.
  const vx::Plan t = e.segments(kTenor, syllable({{vx::kSlotOnset, cons::t}}, 0.0f));
  // The same count as for "st", but with other parts: there is no /s/, and a voiceless, aspirated
  // segment stands between burst and vowel.
  ASSERT_EQ(t.count, 4u);
  EXPECT_GT(t.segments[1].aspiration, 0.0f);
  EXPECT_EQ(t.segments[2].voicing, 0.0f);
  EXPECT_GT(t.segments[2].aspiration, 0.0f);
}

TEST(Segments, ClosingConsonants) {
  Planner e = make(oc::Params{});
  // The last argument sets `flag2`, which makes the difference between this plan and `released`
  // below: with it the /t/ stays closed, without it the /t/ is let go.
  const vx::Plan held = e.segments(kTenor, syllable({{vx::kSlotCoda, cons::t}}, 0.0f, true));
  ASSERT_EQ(held.count, 3u);  // vowel, closure, second closure
  ASSERT_TRUE(held.coda_at);
  // `coda_at` is the index of the first closing segment, where the plan goes on once the vowel is
  // over.
  EXPECT_EQ(*held.coda_at, 1u);
  EXPECT_FLOAT_EQ(held.segments[1].dur, 0.045f * e.values.cons_len * e.values.art.coda_close);
  // A duration of 0 again marks the segment that lasts. It has neither voice nor noise, so the
  // syllable ends in silence without a burst.
  EXPECT_EQ(held.segments[2].dur, 0.0f);
  EXPECT_EQ(held.segments[2].voicing, 0.0f);
  EXPECT_EQ(held.segments[2].frication, 0.0f);

  const vx::Plan released = e.segments(kTenor, syllable({{vx::kSlotCoda, cons::t}}, 0.0f));
  ASSERT_EQ(released.count, 4u);  // vowel, closure, release, silent end
  // Closing durations add up as the onset's do, but from the start of the closing part: the
  // release ends at closure plus release.
  EXPECT_FLOAT_EQ(released.segments[2].dur, 0.045f * e.values.art.coda_close + 0.014f * e.values.art.coda_rel);
  EXPECT_FLOAT_EQ(released.segments[2].frication, e.values.art.coda_burst);
  EXPECT_GT(released.segments[2].aspiration, 0.0f);
  // The release must not be the last segment, or its noise would be the one that is held; a silent
  // segment takes that place.
  EXPECT_EQ(released.segments[3].dur, 0.0f);
  EXPECT_EQ(released.segments[3].voicing, 0.0f);

  // Set to a value chosen here, so that the amplitude checked below can be traced to this setting.
  e.values.art.l_amp = 0.5f;
  const vx::Plan l = e.segments(kTenor, syllable({{vx::kSlotCoda, cons::l}, {vx::kSlotCodaLast, cons::m}}, 0.0f));
  ASSERT_EQ(l.count, 3u);
  EXPECT_FLOAT_EQ(l.segments[1].formant_set.amp, 0.5f);
  // The /l/ is not the last consonant, so it has a length, 70 ms times `cons_len`, after which the
  // /m/ takes over.
  EXPECT_FLOAT_EQ(l.segments[1].dur, 0.07f * e.values.cons_len);
  EXPECT_EQ(l.segments[2].dur, 0.0f);  // the last closing m is held

  // Outside lyrics a second vowel begins the closing part.
  const vx::Plan second = e.segments(kTenor, syllable({{vx::kSlotSecond, 2}, {vx::kSlotCoda, cons::n}}, 0.0f));
  // Vowel, second vowel, /n/.
  ASSERT_EQ(second.count, 3u);
  EXPECT_EQ(*second.coda_at, 1u);
  // Outside lyrics the second vowel lasts 90 ms, and there is no separate release point; compare
  // the 50 ms in lyrics below.
  EXPECT_FLOAT_EQ(second.segments[1].dur, 0.09f);
  EXPECT_FALSE(second.release_at);
  e.values.lyrics_mode = true;
  // In lyrics it is where the release goes and begins the closing part too,
  // lasting 50 ms from the release before the closing consonants.
  const vx::Plan lyric = e.segments(kTenor, syllable({{vx::kSlotSecond, 2}, {vx::kSlotCoda, cons::n}}, 0.0f));
  // Both indices name the second vowel, so the plan reaches the same segment whichever of the two
  // it is sent to.
  EXPECT_EQ(*lyric.release_at, 1u);
  EXPECT_EQ(*lyric.coda_at, 1u);
  EXPECT_FLOAT_EQ(lyric.segments[1].dur, 0.05f);
}

TEST(Segments, LocusOfTheOnset) {
  Planner e = make(oc::Params{});
  // The figures below hold with the locus on; if that default changed, the test would stop here
  // and not at a formant.
  ASSERT_TRUE(e.values.locus_on);
  const vx::Plan p = e.segments(kTenor, syllable({{vx::kSlotOnset, cons::b}}, 2.0f));
  // The closure and the burst both lean towards the vowel. For vowel 2 the second formant is 0.78
  // × 2290 + 180 = 1966.2 Hz and the third 0.84 × 3010 + 180 = 2708.4 Hz.
  for (int j : {0, 1}) {
    EXPECT_FLOAT_EQ(p.segments[j].formant_set.freq[1], 0.78f * 2290.0f + 180.0f);
    EXPECT_FLOAT_EQ(p.segments[j].formant_set.freq[2], 0.84f * 3010.0f + 180.0f);
  }
  EXPECT_EQ(p.segments[2].formant_set, vx::vowel_table(false)[2]);  // the vowel itself stays
  e.values.locus_on = false;
  // With the locus off the /b/ falls back to its own 900 Hz, whatever the vowel.
  EXPECT_EQ(e.segments(kTenor, syllable({{vx::kSlotOnset, cons::b}}, 2.0f)).segments[0].formant_set.freq[1], 900.0f);
}

// The approximants /l/, /w/ and /y/ keep their table's formants (their F2
// is what makes them heard), as the approximant r does; a nasal's and a
// stop's follow the locus of the vowel.
TEST(Segments, ApproximantsKeepTheirOwnFormants) {
  Planner e = make(oc::Params{});
  ASSERT_TRUE(e.values.locus_on);
  struct Case {
    std::uint8_t cons;
    float f2;
  };
  for (const Case c : {Case{cons::l, 1050.0f}, Case{cons::w, 650.0f}, Case{cons::y, 2150.0f}, Case{cons::r, 1060.0f}}) {
    const vx::Plan p = e.segments(kTenor, syllable({{vx::kSlotOnset, c.cons}}, 2.0f));
    // The code is a byte, which a stream would print as a character; the cast makes the message
    // show its number.
    EXPECT_FLOAT_EQ(p.segments[0].formant_set.freq[1], c.f2) << int(c.cons);
  }
  const vx::Plan m = e.segments(kTenor, syllable({{vx::kSlotOnset, cons::m}}, 2.0f));
  // The same 1966.2 Hz as the /b/ before this vowel.
  EXPECT_FLOAT_EQ(m.segments[0].formant_set.freq[1], 0.78f * 2290.0f + 180.0f);
}

TEST(Segments, TrilledR) {
  Planner e = make(oc::Params{});
  // The planner gets just a pointer to this row, so the row has to live until the last call to
  // `segments` in this test.
  oc::voices::language::Accent trill{};
  trill.trill = 1;
  trill.colour_f1 = trill.colour_f2 = trill.colour_f3 = 1.0f;
  trill.aspiration = 1.0f;
  e.values.accent_row = &trill;
  e.values.accent = 1.0f;
  const vx::Plan p = e.segments(kTenor, syllable({{vx::kSlotOnset, cons::tap_r}}, 0.0f));
  // Five trill segments and the vowel. After a /t/ the count is 7: three segments for the /t/,
  // three for the shorter trill, and the vowel.
  ASSERT_EQ(p.count, 6u);
  // The end of the fifth segment is the length of the whole trill, 84 ms, since durations add up.
  EXPECT_NEAR(p.segments[4].dur, 0.084f, 1e-6f);
  EXPECT_FLOAT_EQ(p.segments[0].voicing, 0.2f);
  EXPECT_FLOAT_EQ(p.segments[1].voicing, 1.0f);
  // After another consonant a trill has three segments; at half the accent, one tap.
  EXPECT_EQ(e.segments(kTenor, syllable({{vx::kSlotOnset, cons::t}, {vx::kSlotGlide, cons::tap_r}}, 0.0f)).count, 7u);
  e.values.accent = 0.4f;
  // The row still asks for a trill, but at this accent what remains is one tap and the vowel.
  EXPECT_EQ(e.segments(kTenor, syllable({{vx::kSlotOnset, cons::tap_r}}, 0.0f)).count, 2u);
}

TEST(FreeSyllables, VowelChangeAndConsonants) {
  Planner always = make_with({{"voice_vowel_change", 1}, {"voice_consonants", 1}});
  // The first syllable gives the loop something to differ from; without it the first comparison
  // would have no earlier vowel.
  float previous = always.make_syllable_after(false, 60, false).vowel;
  int m_count = 0;
  constexpr int n = 2000;
  for (int i = 0; i < n; ++i) {
    const vx::Syllable s = always.make_syllable_after(false, 60, false);
    EXPECT_NE(s.vowel, previous);
    previous = s.vowel;
    // Fatal on failure, since the next line reads the slot's value and an empty slot has none.
    ASSERT_TRUE(s.consonant_slots[vx::kSlotOnset]);
    if (*s.consonant_slots[vx::kSlotOnset] == cons::m) ++m_count;
    EXPECT_FALSE(s.stressed);
  }
  // About 520 of the 2000 onsets should be /m/. The margin of 0.04 is some four standard
  // deviations of such a share (about 0.01), so ordinary scatter stays inside it.
  EXPECT_NEAR(m_count / double(n), 0.26, 0.04);

  Planner never = make_with({{"voice_vowel", 2.5}, {"voice_vowel_change", 0}, {"voice_consonants", 0}});
  for (int i = 0; i < 200; ++i) {
    const vx::Syllable s = never.make_syllable_after(false, 60, false);
    // The vowel set by the parameter comes through with its fraction, not rounded to a table
    // entry.
    EXPECT_EQ(s.vowel, 2.5f);
    EXPECT_FALSE(s.consonant_slots[vx::kSlotOnset]);
  }
}

TEST(FreeSyllables, SlursKeepTheVowel) {
  Planner e = make_with({{"voice_vowel_change", 1}, {"voice_melisma", 1}});
  const float first = e.make_syllable_after(false, 60, false).vowel;
  EXPECT_FALSE(e.syllables.slurred);
  // With `voice_vowel_change` at 1 a fresh syllable would bring a different vowel, so an equal one
  // shows that the old syllable was carried on.
  const vx::Syllable kept = e.make_syllable_after(true, 62, false);  // joined, melisma 1
  EXPECT_TRUE(e.syllables.slurred);
  EXPECT_EQ(kept.vowel, first);
  EXPECT_EQ(e.make_syllable_after(false, 64, true).vowel, first);  // a slur keeps it too
  e.values.lyrics_mode = true;
  // Joined and slurred at once, the strongest case for a slur; the state must still come out as
  // not slurred. The syllable itself is not looked at.
  e.make_syllable_after(true, 65, true);
  EXPECT_FALSE(e.syllables.slurred);  // lyrics never slur
}

TEST(FreeSyllables, WithinANoteUsesTheSingersOwnStream) {
  Planner e = make_with({{"voice_vowel_change", 1}});
  e.make_syllable_after(false, 60, false);
  const std::uint64_t engine_rng = e.syllables.rng;
  const float engine_vowel = e.syllables.last_vowel;
  // The singer's own place and stream: the first word, no syllable sung yet, and a stream value
  // unlike the one given by the engine.
  std::uint64_t word = 0, syl = vx::kNoSyllable, rng = 12345;
  e.syllable_within(60, word, syl, rng);
  EXPECT_EQ(e.syllables.rng, engine_rng);
  EXPECT_EQ(e.syllables.last_vowel, engine_vowel);
  // The draw did take place, but from the singer's stream; otherwise the two checks above would
  // pass on a call that drew nothing.
  EXPECT_NE(rng, 12345u);
}

TEST(PatterTiming, RateAndSpread) {
  Planner off = make(oc::Params{});
  // Without patter the next syllable never falls due, which an infinite time expresses without a
  // special case for the caller.
  EXPECT_EQ(off.patter_time_for(false, false), std::numeric_limits<float>::infinity());
  Planner on = make_with({{"voice_patter", 1}});
  for (int i = 0; i < 100; ++i) {
    const float t = on.patter_time_for(false, false);
    // The middle is 8 syllables a second, 0.125 s, spread by a quarter either way: 0.09375 s up to
    // but not including 0.15625 s.
    EXPECT_GE(t, 0.75f / 8.0f);
    EXPECT_LT(t, 1.25f / 8.0f);
  }
}

TEST(SyllableSource, LyricsAndLanguages) {
  const Planner verse = make_with({{"voice_lyrics", 1}});
  EXPECT_TRUE(verse.values.lyrics_mode);
  ASSERT_TRUE(verse.syllables.singing);
  ASSERT_TRUE(verse.syllables.singing->lyrics);
  EXPECT_EQ(*verse.syllables.singing->lyrics, oc::voices::lyrics::parse(oc::voices::lyrics::default_verse()));
  // Compares addresses: the planner points into the language table and holds no copy of the row.
  // Lyrics take the Keldan accent although no language was set.
  EXPECT_EQ(verse.values.accent_row, &oc::voices::language::languages()[oc::voices::language::kKeldan].accent);

  oc::Params nothing;
  ASSERT_TRUE(nothing.set("voice_lyrics", 1));
  // A text without a single letter yields no syllables, so there are no lyrics to sing.
  nothing.set_lyrics("123 !!! ...");
  const Planner keldan = make(nothing);
  ASSERT_TRUE(keldan.syllables.singing);
  EXPECT_FALSE(keldan.syllables.singing->lyrics);  // the Keldan stream sings instead
  EXPECT_FALSE(keldan.syllables.singing->words.empty());

  // With neither lyrics nor a language there is no stream, and syllables are made up freely.
  EXPECT_FALSE(make(oc::Params{}).syllables.singing);
  const Planner grakh = make_with({{"voice_language", 6}});
  ASSERT_NE(grakh.values.accent_row, nullptr);
  // The parameter counts languages from 1 and the table from 0, so language 6 is row 5. The name
  // below catches a reordered table.
  const auto& row = oc::voices::language::languages()[5];
  EXPECT_EQ(row.name, "Grakh");
  // The accent acts in three ways: effort is shifted and kept within 0 to 1, consonant length is
  // taken as it stands, and the glide multiplies the basic 45 ms.
  EXPECT_FLOAT_EQ(grakh.values.effort, std::clamp(0.45f + row.accent.effort_offset, 0.0f, 1.0f));
  EXPECT_FLOAT_EQ(grakh.values.cons_len, row.accent.consonant_length);
  EXPECT_FLOAT_EQ(grakh.values.glide, 0.045f * row.accent.glide);
}

TEST(SyllableSource, ChordNotesShareASyllable) {
  Planner e = make_with({{"voice_language", 1}, {"voice_mono", 0}});
  e.now = 48000;
  const vx::Syllable first = e.make_syllable_after(false, 60, false);
  e.now += 960;  // 20 ms later: the same chord
  // The pitch differs (64 against 60) and the syllable does not: what counts is how close together
  // the notes begin.
  EXPECT_EQ(e.make_syllable_after(false, 64, false), first);
  e.now += 1920;  // 40 ms after that: the next syllable
  e.make_syllable_after(false, 67, false);
  // The time stamp is checked because the next syllable of a stream may happen to equal the last
  // one.
  EXPECT_EQ(e.syllables.last.first, e.now);  // taken afresh from the stream
}

TEST(SyllableSource, LyricsNeverSlur) {
  oc::Params p;
  ASSERT_TRUE(p.set("voice_lyrics", 1));
  p.set_lyrics("one two three four");
  Planner e = make(p);
  const auto& list = *e.syllables.singing->lyrics;
  for (std::size_t i = 0; i < 6; ++i) {
    // A whole second between notes, far beyond the chord window, so that every note takes a
    // syllable of its own.
    e.now += 48000;
    const vx::Syllable s = e.make_syllable_after(true, 60, true);
    EXPECT_FALSE(e.syllables.slurred);
    // Past its end the text begins again: with four syllables the fifth note would sing the first
    // one.
    EXPECT_EQ(s, vx::syllable_of(list[i % list.size()], list[i % list.size()].stressed, true));
  }
}

TEST(SyllableLog, LineOfASungSyllable) {
  Planner e = make(oc::Params{});
  // 100 ms. The log shows a time less this lookahead: 52800 − 4800 = 48000 samples, printed as
  // 1.0000. The last call passes 100, which is below it, where an unsigned difference would wrap
  // round.
  e.lookahead = 4800;
  vx::Syllable s = syllable({{vx::kSlotFirst, cons::s},
                             {vx::kSlotOnset, cons::t},
                             {vx::kSlotGlide, cons::r},
                             {vx::kSlotCoda, cons::ng},
                             {vx::kSlotCodaLast, cons::th}},
                            1.0f);
  // Adds the stress mark, the apostrophe after "strength" in the expected line.
  s.stressed = true;
  const vx::Plan plan = e.segments(kTenor, s);
  const std::string line = e.syllable_log_line("note", 2, 60, 48000 + 4800, s, plan);
  // Searching backwards from position 0 can match just at the start, so this tests the beginning
  // of the line; the segments after it are free to vary.
  EXPECT_EQ(line.rfind("1.0000\tnote\t2\t60\tstrength'\t", 0), 0u) << line;
  EXPECT_NE(line.find("|0.000"), std::string::npos);
  // Before the lookahead has passed the time reads 0.
  EXPECT_EQ(e.syllable_log_line("patter", 0, 60, 100, s, plan).rfind("0.0000\tpatter", 0), 0u);
}

// Lyrics sing their consonants at the full gain whatever `voice_consonants`
// says (free syllables keep their style's value), and give each fricative
// the consonant table's own strength (a /sh/ twice it, a /s/ 0.85 times, the
// weak /f/ and /th/ 0.8 times); an affricate keeps its amount.
TEST(Segments, LyricsConsonantsAtTheirOwnStrength) {
  for (double consonants : {0.0, 0.5, 1.0}) {
    EXPECT_FLOAT_EQ(make_with({{"voice_lyrics", 1}, {"voice_consonants", consonants}}).values.art.cons_gain, 1.95f)
        << consonants;
    EXPECT_FLOAT_EQ(make_with({{"voice_consonants", consonants}}).values.art.cons_gain, 1.15f) << consonants;
  }
  Planner lyric = make_with({{"voice_lyrics", 1}});
  Planner free = make(oc::Params{});
  struct Case {
    std::uint64_t consonant;
    float lyrics, free_syllables;
  };
  // Table strength times lyrics factor: /sh/ is 0.9 × 2 = 1.8, so a strength can exceed 1, and /f/
  // is 0.3 × 0.8 = 0.24. Free syllables ignore the table and have 1.0 for voiceless and 0.316 for
  // voiced.
  const Case cases[] = {
      {cons::s, 0.85f, 1.0f},        {cons::sh, 0.9f * 2.0f, 1.0f},     {cons::f, 0.3f * 0.8f, 1.0f},
      {cons::th, 0.2f * 0.8f, 1.0f}, {cons::z, 0.316f * 0.85f, 0.316f}, {cons::dh, 0.15f * 0.8f, 0.316f}};
  for (const Case& c : cases) {
    const auto s = syllable({{vx::kSlotOnset, c.consonant}}, 0.0f);
    EXPECT_FLOAT_EQ(lyric.segments(kTenor, s).segments[0].frication, c.lyrics) << c.consonant;
    EXPECT_FLOAT_EQ(free.segments(kTenor, s).segments[0].frication, c.free_syllables) << c.consonant;
  }
  // "ch": closure, then its frication segment at the fricative source's 1.0.
  const vx::Plan ch = lyric.segments(kTenor, syllable({{vx::kSlotOnset, cons::ch}}, 0.0f));
  // Not 1.8, although the sound resembles a /sh/: the lyrics factors leave the affricate alone.
  EXPECT_FLOAT_EQ(ch.segments[1].frication, 1.0f);
}
