/*
 * Checks how lyric text becomes a list of syllables, and the pronunciation dictionary behind it.
 * The parser splits text into lines and words, finds their sounds in tables or by spelling rules,
 * then joins neighbouring words within a line. Most results are compared as compact strings made
 * by render, so one line shows a whole parse. LYR_TUNE changes the joining and is read on every
 * call, so tests that depend on it hold a TuneEnv while they parse. The rest covers broken input,
 * the phone maps and the word lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "embed/cmudict.hpp"
#include "voices/text/lyrics.hpp"

namespace ly = orvane_core::voices::lyrics;

namespace {

// A syllable as text: onset consonants, "_", vowel, "~" offglide, "_", closing
// consonants, then "!" stressed, "*" held, "/" word end, "|" line end.
std::string render(const ly::LSyl& s) {
  // "g_o~u_!/" is onset g, vowel o gliding to u, nothing after the vowel, stressed, end of word.
  // Both underscores are written even when no consonant stands beside them, so the two sides
  // cannot be confused.
  std::string t;
  for (const auto& c : {s.pre, s.onset, s.post})
    if (c) t += ly::consonant_name(*c);
  t += "_";
  t += ly::vowel_name(s.vowel);
  // The name is made a std::string first so that the plus joins text.
  if (s.offglide) t += '~' + std::string(ly::vowel_name(*s.offglide));
  t += "_";
  for (const auto& c : {s.coda, s.coda_last})
    if (c) t += ly::consonant_name(*c);
  if (s.stressed) t += "!";
  if (s.held) t += "*";
  if (s.word_end) t += "/";
  if (s.line_end) t += "|";
  return t;
}

std::string render(const std::vector<ly::LSyl>& list) {
  std::string t;
  for (const auto& s : list) {
    if (!t.empty()) t += ' ';
    t += render(s);
  }
  return t;
}

// Sets LYR_TUNE for one scope; the parser reads it on every call.
class TuneEnv {
 public:
  // Null removes the variable, so a value inherited from the shell cannot change a result. The
  // object needs a name: an unnamed temporary would end before the parse.
  explicit TuneEnv(const char* value) {
    if (value)
      ::setenv("LYR_TUNE", value, 1);
    else
      ::unsetenv("LYR_TUNE");
  }
  // Unsets the variable and does not bring back an earlier value, so two of these must not
  // overlap.
  ~TuneEnv() { ::unsetenv("LYR_TUNE"); }
};

}  // namespace

TEST(Lyrics, HelloWorldGivesTheDictionarySyllables) {
  const TuneEnv env(nullptr);
  // The comma and the exclamation mark leave no syllable and do not end a line.
  const auto syls = ly::parse("Hello, world!");
  ASSERT_EQ(syls.size(), 3u);
  // HH AH0 | L OW1 and W ER1 L D
  EXPECT_EQ(syls[0].onset, ly::cons::h);
  EXPECT_EQ(syls[0].vowel, ly::vow::ax);
  EXPECT_EQ(syls[1].onset, ly::cons::l);
  EXPECT_EQ(syls[1].vowel, ly::vow::o);
  EXPECT_EQ(syls[1].offglide, ly::vow::u);
  EXPECT_EQ(syls[2].onset, ly::cons::w);
  EXPECT_EQ(syls[2].vowel, ly::vow::er);
  // The two closing consonants after the vowel fill coda first and coda_last second.
  EXPECT_EQ(syls[2].coda, ly::cons::l);
  EXPECT_EQ(syls[2].coda_last, ly::cons::d);
  EXPECT_FALSE(syls[1].line_end);
  EXPECT_TRUE(syls[1].word_end);
  EXPECT_TRUE(syls[2].word_end);
  EXPECT_TRUE(syls[2].line_end);
}

TEST(Lyrics, StrengthFillsEveryConsonantPlace) {
  const TuneEnv env(nullptr);
  const auto syls = ly::parse("strength");
  // The word stays one syllable: s, t and r fill the three places before the vowel, ng and th the
  // two after it.
  ASSERT_EQ(syls.size(), 1u);
  EXPECT_EQ(syls[0].pre, ly::cons::s);
  EXPECT_EQ(syls[0].onset, ly::cons::t);
  EXPECT_EQ(syls[0].post, ly::cons::r);
  EXPECT_EQ(syls[0].vowel, ly::vow::e);
  EXPECT_EQ(syls[0].coda, ly::cons::ng);
  EXPECT_EQ(syls[0].coda_last, ly::cons::th);
}

TEST(Lyrics, WordsLookupsRulesAndJoining) {
  // A row gives the tuning, the input and the full rendered result, so a change to any sound,
  // stress or boundary mark shows up.
  struct Case {
    const char* tune;  // LYR_TUNE, or null for unset
    const char* text;
    const char* syllables;
  };
  // Level 0 leaves the z of "is it" in its own word; the default moves it to the next. Level 2
  // also puts w or y between two vowels, after an offglide u or ih, and level 3 puts the consonant
  // named ' before a stressed vowel. Unusable values are skipped, so "link=-1,link=x,link=2" acts
  // as level 2, while " link=2" with its leading blank acts as the default. The star for a held t
  // appears in "hot dog" but not in "hot cake", and level 0 keeps it.
  const Case cases[] = {
      // word splitting, tables and spelling rules
      {nullptr, "sing-along", "s_ih_ng!/ _ax_ l_aw_ng!/|"},
      {nullptr, "don't", "d_o~u_nt!/|"},
      {nullptr, "'hello'", "h_e_! l_a_/|"},  // quote marks stay: in no table, spelled by the rules
      {nullptr, "4 ever", "_e_! v_er_/|"},
      {nullptr, "can\u2019t", "k_ae_nt!/|"},          // typographic apostrophe dropped: "cant"
      {nullptr, "rock\u2013roll", "r_a_! kr_a_l/|"},  // an en dash joins
      {nullptr, "'''", "_ax_/|"},
      {nullptr, "my for", "m_a~ih_/ f_aw_r/|"},  // function words carry no stress
      {nullptr, "into", "_ih_n! t_u_/|"},
      {nullptr, "quibe", "kw_a~ih_b!/|"},  // qu, silent e
      {nullptr, "thrax", "thr_ae_ks!/|"},  // th, x
      {nullptr, "froast", "fr_o~u_st!/|"},
      {nullptr, "glimbary", "gl_ih_m! b_a_ r_i_/|"},  // ar before a consonant, final y
      {nullptr, "kwy", "kw_a~ih_!/|"},                // short word's final y
      {nullptr, "zorple", "z_aw_rl!/|"},
      // joining with the default link level
      {nullptr, "is it", "_ih_/ z_ih_t/|"},
      {nullptr, "go on", "g_o~u_!/ _a_n!/|"},
      {nullptr, "hot dog", "h_a_t!*/ d_aw_g!/|"},
      {nullptr, "hot cake", "h_a_t!/ k_e~i_k!/|"},
      {nullptr, "sing along", "s_ih_ng!/ _ax_ l_aw_ng!/|"},
      {"", "is it", "_ih_/ z_ih_t/|"},
      {"\xff", "go on", "g_o~u_!/ _a_n!/|"},  // not UTF-8: as if unset
      // link levels
      {"link=2", "go on", "g_o~u_!/ w_a_n!/|"},
      {"link=2", "I am", "_a~ih_/ y_ae_m!/|"},
      {"link=3", "the end", "dh_ax_/ '_e_nd!/|"},
      {"link=3", "am", "'_ae_m!/|"},
      {"link=+2", "go on", "g_o~u_!/ w_a_n!/|"},
      {"link=-1,link=x,link=2", "go on", "g_o~u_!/ w_a_n!/|"},
      {"link=4294967296,link=2", "go on", "g_o~u_!/ w_a_n!/|"},
      {" link=2", "go on", "g_o~u_!/ _a_n!/|"},
      {"link=0", "is it", "_ih_z/ _ih_t/|"},
      {"link=0,link=4", "singer is it", "s_ih_! ng_er_/ _ih_z/ _ih_t/|"},
      {"link=0", "hot dog", "h_a_t!*/ d_aw_g!/|"},
      {"tglot=1", "that one", "dh_ae_'!/ w_a_n!/|"},
  };
  for (const auto& c : cases) {
    // Made anew in each round, so no row sees the tuning of the row before.
    const TuneEnv env(c.tune);
    EXPECT_EQ(render(ly::parse(c.text)), c.syllables) << "LYR_TUNE=" << (c.tune ? c.tune : "(unset)") << " " << c.text;
  }
}

TEST(Lyrics, LinesEndWhereTheyHoldSyllables) {
  const TuneEnv env(nullptr);
  // The second line has only digits and marks and the third is empty. Neither holds a syllable, so
  // neither adds a line end, and just two remain.
  const auto syls = ly::parse("go\r\n123 !!\n\nyou");
  ASSERT_EQ(syls.size(), 2u);
  EXPECT_TRUE(syls[0].line_end);
  EXPECT_TRUE(syls[1].line_end);
  // Joining stays inside a line: "you" keeps its own onset and "go" its vowel end.
  EXPECT_EQ(render(syls), "g_o~u_!/| y_u_!/|");
}

TEST(Lyrics, AnyBytesGiveAList) {
  const TuneEnv env(nullptr);
  EXPECT_TRUE(ly::parse("").empty());
  EXPECT_TRUE(ly::parse(".,;:!? 123 -- \t\n\n").empty());
  // The length is given because the text starts with a zero byte; without it the string would be
  // built empty and the control bytes never tested.
  EXPECT_TRUE(ly::parse(std::string("\0\x01\x7f", 3)).empty());
  // Cut-off and invalid sequences are dropped without swallowing the blank
  // that follows them.
  EXPECT_EQ(ly::parse("go\xe2\x80 on\xff\xfe").size(), 2u);
  EXPECT_EQ(ly::parse("go\xc0\xafon").size(), 1u);      // an overlong slash is no letter: "goon"
  EXPECT_EQ(ly::parse("go\xe3\x80\x80on").size(), 2u);  // ideographic space splits

  // One repeat is 31 bytes and six syllables, so a megabyte holds about 33,800 repeats and 200,000
  // syllables, well above the bound below. The closing hyphen separates "light" from the next
  // "the".
  std::string big;
  while (big.size() < (1u << 20)) big += "the river runs\r\nwith\xf0\x9f\x8e\xb5 light-";
  const auto syls = ly::parse(big);
  EXPECT_GT(syls.size(), 100000u);
  const std::string one_word(1u << 20, 'b');
  EXPECT_EQ(ly::parse(one_word).size(), 1u);  // no vowel letter: a closing AH0
}

TEST(Lyrics, FuzzFindingsStayFixed) {
  const TuneEnv env(nullptr);
  const std::filesystem::path dir = std::filesystem::path(ORVANE_TEST_DATA) / "lyrics_fuzz";
  // Stops with a clear failure when the folder is absent; the iterator below would throw.
  ASSERT_TRUE(std::filesystem::is_directory(dir));
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Binary mode keeps line endings and odd bytes exactly as stored.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const auto syls = ly::parse(bytes.str());
    // The raw number is compared because vowel_name turns an out of range vowel into "ax", which
    // would hide the mistake in rendered text.
    for (const auto& s : syls) EXPECT_LT(s.vowel, ly::kVowels) << entry.path();
  }
}

TEST(Lyrics, PhoneMapsAreExact) {
  EXPECT_EQ(ly::cons_of("R"), ly::cons::r);
  EXPECT_EQ(ly::cons_of("HH"), ly::cons::h);
  EXPECT_EQ(ly::cons_of("JH"), ly::cons::j);
  EXPECT_EQ(ly::cons_of("ZH"), ly::cons::zh);
  // Matching is exact: lower case, a stress digit or a shortened name gives no consonant.
  for (const char* none : {"r", "AA1", "H", "", "TH0", "Q"}) EXPECT_FALSE(ly::cons_of(none)) << none;

  // Digits after a vowel name are accepted in any number, even none, but the letters must match in
  // upper case.
  for (const char* v : {"AH0", "AH", "UW12", "OY2", "ER"}) EXPECT_TRUE(ly::is_vowel(v)) << v;
  for (const char* c : {"ah0", "AX", "", "1", "R", "A H"}) EXPECT_FALSE(ly::is_vowel(c)) << c;

  EXPECT_EQ(ly::consonant_name(15), "r");
  // Numbers past the table fall back to r here and to ax for vowels.
  EXPECT_EQ(ly::consonant_name(99), "r");
  EXPECT_EQ(ly::vowel_name(99), "ax");
}

TEST(Dictionary, HoldsEveryCarriedLine) {
  const std::string_view text = orvane_embedded::cmudict();
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  const auto& dict = ly::cmudict();
  // Equality holds only if every line ends in a newline and yields an entry of its own; a skipped
  // line or a repeated word would make the map smaller.
  EXPECT_EQ(dict.size(), lines);
  EXPECT_GT(lines, 120000u);
  EXPECT_EQ(dict.at("abbey"), "AE1 B IY0");
  EXPECT_EQ(dict.at("'bout"), "B AW1 T");
  EXPECT_FALSE(dict.contains("a(2)"));
  // Keys and values point into the carried text: nothing was copied.
  const auto& [word, phones] = *dict.find("zywicki");
  EXPECT_GE(word.data(), text.data());
  EXPECT_LT(phones.data(), text.data() + text.size());
}

TEST(Dictionary, SkipsLinesWithoutABlankAndKeepsTheLaterEntry) {
  // "noblank", the empty line and the final "c" have no blank and are dropped, which leaves a and
  // b. The second a replaces AH0 with EY1.
  const auto map = ly::build_dictionary("a AH0\r\nnoblank\nb B IY1\na EY1\n\nc");
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("a"), "EY1");
  EXPECT_EQ(map.at("b"), "B IY1");
}

TEST(Dictionary, CoreWordsAreDictionaryEntriesButTwelve) {
  const auto& dict = ly::cmudict();
  std::vector<std::string_view> differ;
  for (const auto& [word, phones] : ly::core_words()) {
    const auto found = dict.find(word);
    // The end check must come first, since a missing word has no phones to compare. Missing and
    // different words are counted alike.
    if (found == dict.end() || found->second != phones) differ.push_back(word);
  }
  // Sorting makes the comparison independent of the order of the core words, so the expected list
  // must stay in alphabetical order.
  std::sort(differ.begin(), differ.end());
  const std::vector<std::string_view> expected = {"chay", "every",   "hawed", "hayed", "hod",  "hoed",
                                                  "in",   "shadows", "to",    "vay",   "wind", "zay"};
  EXPECT_EQ(differ, expected);
  EXPECT_EQ(ly::core_words().size(), 193u);
}

TEST(Dictionary, DefaultVerseIsFourLinesOfCoreWords) {
  const std::string_view verse = ly::default_verse();
  EXPECT_EQ(verse.size(), 163u);
  // Three newlines separate four lines, with none after the last.
  EXPECT_EQ(std::count(verse.begin(), verse.end(), '\n'), 3);
  std::string word;
  const auto check = [&] {
    // Neighbouring marks such as a comma and a blank both call this, and the second finds nothing
    // to check.
    if (word.empty()) return;
    const auto core = ly::core_words();
    EXPECT_TRUE(std::any_of(core.begin(), core.end(), [&](const auto& c) { return c.word == word; })) << word;
    word.clear();
  };
  for (char c : verse) {
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '\'')
      word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    else
      check();
  }
  // Checks a last word that runs up to the end of the verse, where no mark follows to trigger it.
  check();
  const auto syls = ly::parse(verse);
  // Four line ends also show that no line of the verse is without syllables.
  EXPECT_EQ(std::count_if(syls.begin(), syls.end(), [](const auto& s) { return s.line_end; }), 4);
}
