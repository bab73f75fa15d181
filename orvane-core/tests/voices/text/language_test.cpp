/*
 * Checks that the invented languages give repeatable word lists and that a singer picks syllables
 * from them in the expected way. A language row goes into Lang, which makes the vocabulary;
 * Singing takes that Lang over and hands out syllables through next for a new note and next_within
 * inside a held one. Its public cursor (word, syl, part) and the random state passed by reference
 * carry over between calls, so the order of calls matters within a test. Several tests set that
 * cursor or the word list by hand to reach one case directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "voices/text/language.hpp"
#include "voices/text/lyrics.hpp"

namespace lg = orvane_core::voices::language;
namespace ly = orvane_core::voices::lyrics;

namespace {

// Only the size, seed, hardness and consonant share vary between tests; the other two numbers stay
// at 2.0 and 0.5, so a changed result can be traced to the argument a test passes.
lg::Lang build(const lg::LangRow& row, std::uint64_t size = 60, std::uint64_t seed = 0, float hardness = 0.5f,
               float consonants = 0.5f) {
  return lg::Lang(row, size, 2.0f, hardness, 0.5f, consonants, seed);
}

// Consonants missing from this list count as soft, for example h, l, m, n, ng, r and w. A hard
// consonant added to the languages must be added here too, or the zero hardness test will let it
// through.
bool is_hard(std::uint8_t c) {
  namespace k = ly::cons;
  for (std::uint8_t h :
       {k::s, k::sh, k::f, k::t, k::k, k::d, k::g, k::p, k::b, k::v, k::z, k::ch, k::j, k::kh, k::th, k::dh, k::zh})
    if (c == h) return true;
  return false;
}

// Makes a word of one syllable. Pass std::nullopt for a syllable that starts on its vowel;
// clusters, offglide and coda keep their defaults.
lg::Word one(std::optional<std::uint8_t> onset, std::uint8_t vowel) {
  ly::Syl s;
  s.onset = onset;
  s.vowel = vowel;
  return {s};
}

}  // namespace

// Other tests pick rows by number (0 Lumari, 3 Keldan, 5 Grakh), so a new order would change what
// they test even where they still pass.
TEST(Lang, EightRowsInOrder) {
  const auto rows = lg::languages();
  ASSERT_EQ(rows.size(), 8u);
  const char* names[] = {"Lumari", "Sefaro", "Solva", "Keldan", "Veshka", "Grakh", "Haneko", "Velaire"};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(rows[i].name, names[i]);
  EXPECT_EQ(rows[lg::kKeldan].name, "Keldan");
  EXPECT_EQ(rows[1].accent.stress_rule, 1);  // Sefaro stresses the last but one
  EXPECT_EQ(rows[7].accent.stress_rule, 2);  // Velaire the last
  EXPECT_FLOAT_EQ(rows[2].accent.marked_p, 0.35f);
}

TEST(Lang, VocabulariesAreReproducibleAndClean) {
  for (const auto& row : lg::languages()) {
    for (std::uint64_t seed : {0u, 1u, 77u}) {
      const auto a = build(row, 80, seed);
      const auto b = build(row, 80, seed);
      EXPECT_EQ(a.words, b.words) << row.name;
      EXPECT_EQ(a.words.size(), 80u) << row.name << " seed " << seed;
      // Uniqueness is judged on the spelled text and not on the syllables, because spell leaves
      // out coda_last and two different words could otherwise read the same.
      std::set<std::string> seen;
      for (std::size_t w = 0; w < a.words.size(); ++w) {
        const std::string text = lg::spell(a.words[w]);
        EXPECT_FALSE(lg::is_real_in(row, text)) << row.name << ": " << text;
        EXPECT_TRUE(seen.insert(text).second) << row.name << " twice: " << text;
        EXPECT_GE(a.words[w].size(), 1u);
        EXPECT_LE(a.words[w].size(), 4u);
        // The first short_words entries must have one syllable; from there on one to four are
        // allowed.
        if (w < row.short_words) {
          EXPECT_EQ(a.words[w].size(), 1u) << row.name << " word " << w;
          for (const char* plain : {"a", "mi", "kai", "ha", "su", "no", "dei"}) EXPECT_NE(text, plain);
        }
      }
    }
    // Guards against a seed that is ignored, which the equality check above would not notice.
    EXPECT_NE(build(row, 20, 0).words, build(row, 20, 1).words) << row.name;
  }
}

TEST(Lang, HardnessZeroLeavesOnlySoftConsonants) {
  for (const auto& row : lg::languages()) {
    const auto lang = build(row, 40, 3, 0.0f);
    for (const auto& word : lang.words)
      for (const auto& s : word) {
        EXPECT_FALSE(s.pre) << row.name;
        EXPECT_FALSE(s.post) << row.name;  // clusters are off
        for (const auto& c : {s.onset, s.coda})
          if (c) {
            EXPECT_FALSE(is_hard(*c)) << row.name << ": " << lg::spell(word);
          }
      }
  }
}

TEST(Lang, NoSoftConsonantsMeansNoOnsets) {
  for (const auto& row : lg::languages()) {
    // Hardness stays at 0.5 here, so it is the zero consonant share alone that must empty all
    // three places before the vowel. The coda is not checked.
    const auto lang = build(row, 30, 5, 0.5f, 0.0f);
    for (const auto& word : lang.words)
      for (const auto& s : word) EXPECT_FALSE(s.pre || s.onset || s.post) << row.name << ": " << lg::spell(word);
  }
}

TEST(Lang, AVocabularyThatCannotBeFilledComesBackShort) {
  // Grakh without hard consonants has only the onset r, the coda n and four
  // vowels: far fewer distinct words than asked.
  const auto lang = lg::Lang(lg::languages()[5], 5000, 1.0f, 0.0f, 0.5f, 0.5f, 0);
  // Words must be distinct, so a constructor that kept drawing until the list was full would never
  // return here. It has to give up and keep what it found.
  EXPECT_GT(lang.words.size(), 0u);
  EXPECT_LT(lang.words.size(), 5000u);
}

TEST(Spell, WritesSyllablesAsText) {
  ly::Syl stra;
  stra.pre = ly::cons::s;
  stra.onset = ly::cons::t;
  stra.post = ly::cons::r;
  stra.vowel = ly::vow::a;
  EXPECT_EQ(lg::spell(std::vector{stra}), "stra");

  ly::Syl kaain;
  kaain.onset = ly::cons::k;
  kaain.vowel = ly::vow::a;
  kaain.long_vowel = true;
  kaain.offglide = ly::vow::i;
  kaain.coda = ly::cons::n;
  kaain.coda_last = ly::cons::t;  // not written
  ly::Syl mou;
  mou.onset = ly::cons::m;
  mou.vowel = ly::vow::o;
  mou.offglide = ly::vow::ih;  // any offglide but i is written "u"
  // Reads k, a doubled for the long vowel, i for the offglide, n for the coda, then m, o, u.
  // Syllables are joined without a separator.
  EXPECT_EQ(lg::spell(std::vector{kaain, mou}), "kaainmou");
}

TEST(Spell, RealWordsAreRefused) {
  const auto& lumari = lg::languages()[0];
  const auto& keldan = lg::languages()[3];
  // Differs from Lumari in nothing but its name, so its case shows how a row with an unlisted name
  // is treated.
  lg::LangRow like = lumari;
  like.name = "Lumari-like";
  struct Case {
    const lg::LangRow* row;
    const char* word;
    bool real;
  };
  // The answer depends on the row ("mai" is refused for Keldan but not for Lumari) and on case
  // ("hola" against "Hola"). Starting with a real word is not enough: "maika" passes in Keldan
  // although "mai" does not.
  const Case cases[] = {
      {&lumari, "hola", true},   {&lumari, "solo", true},     {&lumari, "kimono", true},  {&lumari, "lumela", false},
      {&lumari, "Hola", false},  {&lumari, "mai", false},     {&keldan, "mai", true},     {&keldan, "shop", true},
      {&keldan, "maika", false}, {&like, "sun", true},        {&lumari, "akhuira", true}, {&lumari, "shiti", true},
      {&lumari, "pasuka", true}, {&keldan, "vokanto", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lg::is_real_in(*c.row, c.word), c.real) << c.row->name << " " << c.word;
}

TEST(Singing, MotifsAreRememberedFromTheFifthNote) {
  // A remembered motif of four repeated notes (steps of 0 are steps): the
  // first four notes must not use it, the fifth must.
  lg::Singing with(build(lg::languages()[0], 50, 9), 1.0f);
  lg::Singing without(build(lg::languages()[0], 50, 9), 1.0f);
  // The key is the last four pitch steps and the value a word and syllable index. Five notes on 60
  // give the steps 0, 0, 0, 0, so the key is first complete on the fifth note.
  with.motifs[{0, 0, 0, 0}] = {7, 0};
  // Two separate states with the same start keep both singers drawing the same numbers; one shared
  // state would make them drift apart at once.
  std::uint64_t rng_with = 42, rng_without = 42;
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(with.next(60, rng_with), without.next(60, rng_without));
    EXPECT_EQ(with.word, without.word);
    EXPECT_EQ(with.syl, without.syl);
  }
  const ly::Syl fifth = with.next(60, rng_with);
  EXPECT_EQ(with.word, 7u);
  EXPECT_EQ(with.syl, 0u);
  EXPECT_EQ(fifth, with.words[7][0]);

  // A motif sung once comes back with repeat 1.
  lg::Singing again(build(lg::languages()[0], 50, 9), 1.0f);
  // Both halves climb by 2, 2, 1, 2. The drop from 67 to 50 is a step of -17 and stays within the
  // last four steps until index 8, so the motif finished at index 4 next returns at index 9.
  const std::uint8_t tune[] = {60, 62, 64, 65, 67, 50, 52, 54, 55, 57};
  std::pair<std::uint64_t, std::uint64_t> first{}, second{};
  for (std::size_t k = 0; k < std::size(tune); ++k) {
    again.next(tune[k], rng_with);
    if (k == 4) first = {again.word, again.syl};
    if (k == 9) second = {again.word, again.syl};
  }
  EXPECT_EQ(first, second);
}

TEST(MotifMap, AgreesWithAnOrderedMapPastItsFirstRoom) {
  // More distinct motifs than the table first has room for, the whole run
  // written twice (the second time replacing): it must keep what std::map
  // keeps, through its growth.
  lg::MotifMap motifs;
  std::map<lg::MotifMap::Key, lg::MotifMap::Value> reference;
  for (std::uint64_t pass = 0; pass < 2; ++pass) {
    // Starting again from 3 gives the second pass the same keys in the same order, so it replaces
    // values and must not raise the size.
    std::uint64_t state = 3;
    const auto step = [&] {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      // The remainder 0 to 510 less 255 gives steps from -255 to 255.
      return static_cast<std::int16_t>(static_cast<int>((state >> 33) % 511) - 255);
    };
    for (std::uint64_t k = 0; k < 3 * lg::MotifMap::kRoom; ++k) {
      // Braces evaluate their entries from left to right, which keeps the keys repeatable. Even k
      // ends on -1 and draws three steps, odd k draws four.
      const lg::MotifMap::Key key{step(), step(), step(), k % 2 == 0 ? std::int16_t{-1} : step()};
      motifs.insert_or_assign(key, {k, pass});
      reference.insert_or_assign(key, lg::MotifMap::Value{k, pass});
    }
  }
  EXPECT_EQ(motifs.size(), reference.size());
  for (const auto& [key, value] : reference) {
    const auto* found = motifs.find(key);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, value);
  }
  // 300 lies outside the range step can produce, so this key was surely never inserted.
  EXPECT_EQ(motifs.find({300, 300, 300, 300}), nullptr);
}

TEST(Singing, FirstWordsAreFavoured) {
  lg::Singing sing(build(lg::languages()[3], 100, 2), 0.0f);
  std::uint64_t rng = 5;
  std::vector<int> counts(100, 0);
  for (int n = 0; n < 20000; ++n) {
    sing.syl = lg::Singing::kNone;  // every call starts a new word
    sing.next_within(rng);
    ++counts[sing.word];
  }
  // Word k is picked with chance log((k + 2)/(k + 1)) / log(n + 1).
  for (int k : {0, 1, 9, 50}) {
    // The chances add up to 1 because the logarithms telescope to log(101). Word 0 is expected
    // about 3004 times and word 50 about 84 times; the margins, five square roots plus 5, are
    // about 279 and 51.
    const double expected = std::log((k + 2.0) / (k + 1.0)) / std::log(101.0) * 20000;
    EXPECT_NEAR(counts[k], expected, 5 * std::sqrt(expected) + 5) << "word " << k;
  }
}

TEST(Singing, LyricsInOrderPerPart) {
  lg::Singing sing(build(lg::languages()[3], 10), 0.0f);
  const auto hello = ly::parse("hello");
  sing.sing_lyrics(hello);
  std::uint64_t rng = 1;
  sing.part = 0;
  EXPECT_EQ(sing.next(60, rng), hello[0]);
  EXPECT_EQ(sing.next(60, rng), hello[1]);
  sing.part = 3;
  EXPECT_EQ(sing.next(60, rng), hello[0]);  // a later part starts on its own
  sing.part = 0;
  // Part 0 had already sung both syllables, so it wraps to the start, untouched by what part 3
  // sang in between.
  EXPECT_EQ(sing.next(60, rng), hello[0]);
  EXPECT_EQ(sing.next(60, rng), hello[1]);
  EXPECT_TRUE(sing.stressed(0));  // OW1

  sing.sing_lyrics({});  // an empty list leaves the lyrics as they were
  EXPECT_EQ(sing.lyrics->size(), 2u);
}

TEST(Singing, RandomWordsChangeOnlyAtWordEnds) {
  lg::Singing sing(build(lg::languages()[3], 10), 0.0f);
  const auto syls = ly::parse("hello river\nmorning sun");
  sing.sing_lyrics(syls);
  sing.random_words();
  // Syllable indexes run on across the line break: three words of two syllables and then "sun" at
  // 6.
  ASSERT_EQ(sing.word_starts, (std::vector<std::uint64_t>{0, 2, 4, 6}));
  std::uint64_t rng = 11;
  for (std::size_t part : {0u, 1u}) {
    sing.part = part;
    // Starts empty for each part, and an empty optional never equals a number, so the first word
    // always passes the repeat check.
    std::optional<std::uint64_t> previous;
    std::uint64_t expect_next = 0;
    bool in_word = false;
    for (int n = 0; n < 400; ++n) {
      sing.next(60, rng);
      const std::uint64_t at = sing.last_syl[part];
      if (in_word) {
        EXPECT_EQ(at, expect_next);  // inside a word the syllables follow on
      } else {
        const auto start = std::find(sing.word_starts.begin(), sing.word_starts.end(), at);
        ASSERT_NE(start, sing.word_starts.end()) << at;
        const auto word = static_cast<std::uint64_t>(start - sing.word_starts.begin());
        EXPECT_NE(previous, word);  // never the same word twice in a row
        previous = word;
      }
      // After syllable 2, the start of "river", the next must be 3. Syllable 6 ends its word, so
      // any start but its own may follow.
      in_word = !syls[at].word_end;
      expect_next = at + 1;
    }
  }
}

TEST(Singing, WithinANoteAndStress) {
  lg::Singing sing(build(lg::languages()[3], 10), 0.0f);
  sing.sing_lyrics(ly::parse("strength"));
  std::uint64_t rng = 3;
  sing.next(60, rng);
  // With lyrics set, holding the note repeats the vowel alone, without the consonants around it.
  ly::Syl vowel_only;
  vowel_only.vowel = ly::vow::e;
  EXPECT_EQ(sing.next_within(rng), vowel_only);

  auto lang = build(lg::languages()[0], 10);
  // Replaces the generated list with known words before Singing takes it over: 0 to 4 have one
  // syllable, 5 has three.
  lang.words = {one(ly::cons::m, ly::vow::a), one(ly::cons::n, ly::vow::e), one(ly::cons::l, ly::vow::i),
                one(ly::cons::k, ly::vow::o), one(ly::cons::t, ly::vow::u), lg::Word{ly::Syl{}, ly::Syl{}, ly::Syl{}}};
  lg::Singing words(std::move(lang), 0.0f);
  words.word = 5;
  words.syl = 1;
  EXPECT_TRUE(words.stressed(1));  // last but one of three
  EXPECT_FALSE(words.stressed(0));
  EXPECT_FALSE(words.stressed(2));
  // For words of one syllable the word's number decides: with the same argument, 3 is stressed and
  // 4 is not.
  words.word = 3;
  words.syl = 0;
  EXPECT_TRUE(words.stressed(1));  // one-syllable word number 3
  words.word = 4;
  EXPECT_FALSE(words.stressed(1));

  // Inside a held note the cursor walks the word, then a new word begins.
  words.word = 5;
  // The cursor goes 0, 1, 2, and the third call has no syllable left, so it starts a word at 0
  // again, whichever word is drawn.
  words.syl = 0;
  words.next_within(rng);
  EXPECT_EQ(words.syl, 1u);
  words.next_within(rng);
  words.next_within(rng);
  EXPECT_EQ(words.syl, 0u);
}

TEST(Singing, AnEmptyVocabularyStillSings) {
  auto lang = build(lg::languages()[0], 1);
  lang.words.clear();
  lg::Singing sing(std::move(lang), 0.5f);
  std::uint64_t rng = 0;
  // The pitches 60, 61, 62 repeat, so the steps 1, 1, -2, 1 seen at n = 4 come back at n = 7 and
  // motif recall meets the empty list too.
  for (int n = 0; n < 10; ++n) EXPECT_EQ(sing.next(static_cast<std::uint8_t>(60 + n % 3), rng).vowel, ly::vow::a);
  EXPECT_EQ(sing.next_within(rng).vowel, ly::vow::a);
  EXPECT_FALSE(sing.stressed(0));
}
