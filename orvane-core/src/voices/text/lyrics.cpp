/*
 * Turns lyrics text into the list of syllables the voices sing. `parse` cuts the text into lines
 * and `parse_line` cuts a line into lower-case words. `word_syllables` then looks for the phones
 * of a word in the small table, next in the dictionary, and last works them out from the spelling.
 * `syllables_of` divides the phones into syllables and appends them to one output vector shared by
 * the whole text. When a line is complete, `join` rewrites its onsets and codas in place, steered
 * by the LYR_TUNE settings. The dictionary map is built on first use and only read after that.
 */
#include "voices/text/lyrics.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "base/utf8.hpp"
#include "embed/cmudict.hpp"

namespace orvane_core::voices::lyrics {
namespace {

// Indexed by consonant code, so the order must follow the codes. "r" stands here twice, so a name
// does not lead back to one code.
constexpr std::array<std::string_view, kConsonants> kConsonantNames = {
    "m", "n", "l", "w", "y",  "s", "sh", "f",  "h", "t",  "k",  "d",  "g", "p",
    "b", "r", "v", "z", "ch", "j", "ng", "kh", "'", "th", "dh", "zh", "r"};

// Indexed by vowel code, in the same way. "a" stands for two different codes.
constexpr std::array<std::string_view, kVowels> kVowelNames = {"a",  "e",  "i",  "o",  "u",  "a",  "m",  "y",
                                                               "oe", "ui", "ih", "ae", "uh", "aw", "er", "ax"};

// Searched in order before the dictionary. Most texts are the dictionary's own;
// a few are chosen for singing ("to" unstressed, "in" stressed, "wind" the
// noun) and the h_d and _ay drill words the dictionary lacks are added.
constexpr CoreWord kCoreWords[] = {
    {"the", "DH AH0"},
    {"evening", "IY1 V N IH0 NG"},
    {"light", "L AY1 T"},
    {"is", "IH1 Z"},
    {"fading", "F EY1 D IH0 NG"},
    {"on", "AA1 N"},
    {"hill", "HH IH1 L"},
    {"i", "AY1"},
    {"hold", "HH OW1 L D"},
    {"words", "W ER1 D Z"},
    {"never", "N EH1 V ER0"},
    {"got", "G AA1 T"},
    {"to", "T UW0"},
    {"say", "S EY1"},
    {"river", "R IH1 V ER0"},
    {"runs", "R AH1 N Z"},
    {"but", "B AH1 T"},
    {"you", "Y UW1"},
    {"are", "AA1 R"},
    {"standing", "S T AE1 N D IH0 NG"},
    {"still", "S T IH1 L"},
    {"and", "AH0 N D"},
    {"keep", "K IY1 P"},
    {"singing", "S IH1 NG IH0 NG"},
    {"hoping", "HH OW1 P IH0 NG"},
    {"will", "W IH1 L"},
    {"stay", "S T EY1"},
    {"a", "AH0"},
    {"an", "AE1 N"},
    {"of", "AH1 V"},
    {"in", "IH1 N"},
    {"it", "IH1 T"},
    {"that", "DH AE1 T"},
    {"this", "DH IH1 S"},
    {"me", "M IY1"},
    {"my", "M AY1"},
    {"we", "W IY1"},
    {"he", "HH IY1"},
    {"she", "SH IY1"},
    {"they", "DH EY1"},
    {"them", "DH EH1 M"},
    {"your", "Y AO1 R"},
    {"our", "AW1 ER0"},
    {"love", "L AH1 V"},
    {"heart", "HH AA1 R T"},
    {"night", "N AY1 T"},
    {"day", "D EY1"},
    {"time", "T AY1 M"},
    {"know", "N OW1"},
    {"go", "G OW1"},
    {"so", "S OW1"},
    {"no", "N OW1"},
    {"oh", "OW1"},
    {"all", "AO1 L"},
    {"be", "B IY1"},
    {"with", "W IH1 DH"},
    {"for", "F AO1 R"},
    {"from", "F R AH1 M"},
    {"when", "W EH1 N"},
    {"where", "W EH1 R"},
    {"what", "W AH1 T"},
    {"now", "N AW1"},
    {"down", "D AW1 N"},
    {"home", "HH OW1 M"},
    {"way", "W EY1"},
    {"away", "AH0 W EY1"},
    {"there", "DH EH1 R"},
    {"here", "HH IY1 R"},
    {"one", "W AH1 N"},
    {"two", "T UW1"},
    {"can", "K AE1 N"},
    {"can't", "K AE1 N T"},
    {"don't", "D OW1 N T"},
    {"won't", "W OW1 N T"},
    {"i'm", "AY1 M"},
    {"i'll", "AY1 L"},
    {"do", "D UW1"},
    {"feel", "F IY1 L"},
    {"see", "S IY1"},
    {"come", "K AH1 M"},
    {"take", "T EY1 K"},
    {"make", "M EY1 K"},
    {"let", "L EH1 T"},
    {"hear", "HH IY1 R"},
    {"sun", "S AH1 N"},
    {"rain", "R EY1 N"},
    {"sky", "S K AY1"},
    {"sea", "S IY1"},
    {"dream", "D R IY1 M"},
    {"dreams", "D R IY1 M Z"},
    {"eyes", "AY1 Z"},
    {"hand", "HH AE1 N D"},
    {"hands", "HH AE1 N D Z"},
    {"song", "S AO1 NG"},
    {"sing", "S IH1 NG"},
    {"life", "L AY1 F"},
    {"world", "W ER1 L D"},
    {"tonight", "T AH0 N AY1 T"},
    {"forever", "F ER0 EH1 V ER0"},
    {"always", "AO1 L W EY2 Z"},
    {"again", "AH0 G EH1 N"},
    {"baby", "B EY1 B IY0"},
    {"hold", "HH OW1 L D"},
    {"close", "K L OW1 S"},
    {"long", "L AO1 NG"},
    {"gone", "G AO1 N"},
    {"old", "OW1 L D"},
    {"road", "R OW1 D"},
    {"wind", "W IH1 N D"},
    {"blue", "B L UW1"},
    {"light", "L AY1 T"},
    {"fire", "F AY1 ER0"},
    {"free", "F R IY1"},
    {"if", "IH1 F"},
    {"as", "AE1 Z"},
    {"at", "AE1 T"},
    {"by", "B AY1"},
    {"up", "AH1 P"},
    {"out", "AW1 T"},
    {"like", "L AY1 K"},
    {"just", "JH AH1 S T"},
    {"only", "OW1 N L IY0"},
    {"every", "EH1 V R IY0"},
    {"ever", "EH1 V ER0"},
    {"over", "OW1 V ER0"},
    {"into", "IH1 N T UW0"},
    {"through", "TH R UW1"},
    {"think", "TH IH1 NG K"},
    {"thing", "TH IH1 NG"},
    {"things", "TH IH1 NG Z"},
    {"walk", "W AO1 K"},
    {"talk", "T AO1 K"},
    {"want", "W AA1 N T"},
    {"need", "N IY1 D"},
    {"find", "F AY1 N D"},
    {"mind", "M AY1 N D"},
    {"left", "L EH1 F T"},
    {"right", "R AY1 T"},
    {"stars", "S T AA1 R Z"},
    {"moon", "M UW1 N"},
    {"morning", "M AO1 R N IH0 NG"},
    {"tell", "T EH1 L"},
    {"fall", "F AO1 L"},
    {"call", "K AO1 L"},
    {"cry", "K R AY1"},
    {"smile", "S M AY1 L"},
    {"kiss", "K IH1 S"},
    {"morning", "M AO1 R N IH0 NG"},
    {"comes", "K AH1 M Z"},
    {"shadows", "SH AE1 D OW0 Z"},
    {"beside", "B IH0 S AY1 D"},
    {"open", "OW1 P AH0 N"},
    {"thunder", "TH AH1 N D ER0"},
    {"rolls", "R OW1 L Z"},
    {"children", "CH IH1 L D R AH0 N"},
    {"start", "S T AA1 R T"},
    {"play", "P L EY1"},
    {"calling", "K AO1 L IH0 NG"},
    {"back", "B AE1 K"},
    {"said", "S EH1 D"},
    {"heed", "HH IY1 D"},
    {"hid", "HH IH1 D"},
    {"head", "HH EH1 D"},
    {"had", "HH AE1 D"},
    {"hod", "HH AA1 D"},
    {"hawed", "HH AO1 D"},
    {"hood", "HH UH1 D"},
    {"who'd", "HH UW1 D"},
    {"hud", "HH AH1 D"},
    {"heard", "HH ER1 D"},
    {"hayed", "HH EY1 D"},
    {"hoed", "HH OW1 D"},
    {"pay", "P EY1"},
    {"bay", "B EY1"},
    {"day", "D EY1"},
    {"gay", "G EY1"},
    {"kay", "K EY1"},
    {"tay", "T EY1"},
    {"may", "M EY1"},
    {"nay", "N EY1"},
    {"lay", "L EY1"},
    {"ray", "R EY1"},
    {"hay", "HH EY1"},
    {"fay", "F EY1"},
    {"vay", "V EY1"},
    {"shay", "SH EY1"},
    {"jay", "JH EY1"},
    {"chay", "CH EY1"},
    {"zay", "Z EY1"},
    {"alone", "AH0 L OW1 N"},
    {"together", "T AH0 G EH1 DH ER0"},
    {"remember", "R IH0 M EH1 M B ER0"},
    {"believe", "B IH0 L IY1 V"},

};
// Counts entries, not distinct words: "hold", "light", "day" and "morning" each stand twice. The
// search takes the first match, so an edit to the later one of a pair has no effect.
static_assert(std::size(kCoreWords) == 193);

// One-syllable words sung unstressed whatever their dictionary digits say.
constexpr std::string_view kFunctionWords[] = {"a",   "i",   "an",  "is",  "to",   "of",   "in",   "at",
                                               "it",  "my",  "as",  "by",  "we",   "be",   "if",   "the",
                                               "and", "are", "but", "for", "will", "from", "with", "your"};

// The newlines matter: `parse` ends a sung line at each one, and syllables are not joined across
// it.
constexpr std::string_view kVerse =
    "When evening comes the stars are in the sky\n"
    "I hold your hand and we will never cry\n"
    "The moon is blue, the river runs to sea\n"
    "So stay with me tonight and we are free.";
static_assert(kVerse.size() == 163);

// The LYR_TUNE items that steer the joining of syllables.
struct Joining {
  // `join` tests this with >=, so a value above 3 acts like 3.
  unsigned link = 1;   // 0 no joining, 2 glides after i/u vowels, 3 glottal onsets too
  bool link4 = false;  // also join codas into vowel onsets inside words
  bool tglot = false;  // a word-final t before a vowel-initial word becomes a glottal stop
};

// The empty string is refused, so an item "link=" is skipped and does not count as a number.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads comma-separated items and ignores unknown ones. "link=2,tglot=1" gives link 2 with tglot
// set; "link=x,link=3" gives link 3, because a malformed number does not use up the one chance to
// set it.
Joining joining_from(std::string_view tune) {
  Joining j;
  bool have_link = false;
  std::size_t start = 0;
  // With <= the loop also visits the empty item after a trailing comma. It still ends, because
  // `start` becomes size + 1 once no comma is left.
  while (start <= tune.size()) {
    const std::size_t comma = std::min(tune.find(',', start), tune.size());
    const std::string_view item = tune.substr(start, comma - start);
    start = comma + 1;
    // Tested before the first-number-wins check below, so "link=2,link=4" keeps link at 2 and
    // still turns link4 on. "link=4" alone sets both.
    if (item == "link=4") j.link4 = true;
    if (item == "tglot=1") j.tglot = true;
    if (have_link || !item.starts_with("link=")) continue;
    std::string_view digits = item.substr(5);
    // One leading plus is accepted here because std::from_chars does not take it: "link=+3" reads
    // as 3.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (!all_digits(digits)) continue;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) continue;  // beyond 32 bits
    j.link = value;
    have_link = true;
  }
  return j;
}

// An unset variable, or one that is not valid UTF-8, gives the defaults: link 1 and both switches
// off.
Joining joining_from_env() {
  const char* raw = std::getenv("LYR_TUNE");
  if (raw == nullptr || !utf8::valid(raw)) return {};
  return joining_from(raw);
}

// y is left out on purpose of the rules below, which handle it by its place in the word.
constexpr bool is_vowel_letter(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

// The sound of a consonant letter: `letters` lists the letters with a sound
// of their own and `sounds` their sounds in the same order; any other letter
// sounds `other`.
std::string_view letter_sound(char c, std::string_view letters, std::initializer_list<std::string_view> sounds,
                              std::string_view other) {
  // The position in `letters` indexes `sounds` directly, so `sounds` must be at least as long as
  // `letters`. When a letter is added to one list, its sound must go into the other at the same
  // place.
  const std::size_t at = letters.find(c);
  return at == std::string_view::npos ? other : *(sounds.begin() + at);
}

// Letter-to-sound rules for a word in neither table. Only its ASCII letters
// count; a word of apostrophes alone is sung as a bare "AH0".
std::vector<std::string> spell_by_rules(std::string_view word) {
  // The scan below goes left to right, and the first rule that fits consumes one to three letters.
  // The order of the rules therefore matters: longer spellings come before the single letters they
  // contain, or "sh" would be read as s and h.
  std::string w;
  for (char c : word)
    if (c >= 'a' && c <= 'z') w.push_back(c);
  const std::size_t n = w.size();
  std::vector<std::string> out;
  if (n == 0) {
    out.emplace_back("AH0");
    return out;
  }
  bool first_vowel = true;
  const auto vowel = [&](std::string_view v) {
    // The first vowel of the word gets stress digit 1 and the later ones 0, so a word spelled by
    // rule is stressed on its first syllable. "zappy" becomes Z AE1 P IY0.
    out.emplace_back(v).push_back(first_vowel ? '1' : '0');
    first_vowel = false;
  };
  const auto cons = [&](std::string_view c) { out.emplace_back(c); };
  // Past the end this gives a space, which matches no letter rule, so the look-ahead needs no
  // bounds checks.
  const auto at = [&](std::size_t k) { return k < n ? w[k] : ' '; };
  static constexpr std::string_view kVoicedTh[] = {"the",  "this",  "that",  "they",  "them",  "then",
                                                   "than", "there", "those", "these", "though"};
  // Decided for the whole word by exact match: each th in a listed word is voiced, and in any
  // other word it is TH.
  const bool voiced_th = std::find(std::begin(kVoicedTh), std::end(kVoicedTh), w) != std::end(kVoicedTh);
  const auto pair_is = [&](char a, char b, std::string_view two) { return a == two[0] && b == two[1]; };

  std::size_t i = 0;
  while (i < n) {
    const char c = w[i], c1 = at(i + 1), c2 = at(i + 2);
    // True only at the third letter from the end, for vowel, single consonant, e. "blaze" has n =
    // 5 and its a at 2 = n - 3, so it becomes B L EY1 Z, and all three letters are consumed at
    // once.
    const bool silent_e = is_vowel_letter(c) && n >= 3 && i == n - 3 && !is_vowel_letter(c1) && c2 == 'e';
    // Keeps an r that opens the next syllable from being swallowed by the vowel. In "mira" the a
    // after "ir" blocks the ER rule, giving M IH1 R AE0. It also lets "gire" reach the silent-e
    // rule and become G AY1 R.
    const bool c2_vowel = i + 2 < n && is_vowel_letter(c2);
    if (c == 'i' && c1 == 'g' && c2 == 'h') {
      vowel("AY");
      i += 3;
    } else if (pair_is(c, c1, "th")) {
      cons(voiced_th ? "DH" : "TH");
      i += 2;
    } else if (pair_is(c, c1, "sh") || pair_is(c, c1, "ch") || pair_is(c, c1, "ng")) {
      cons(c == 's' ? "SH" : c == 'c' ? "CH" : "NG");
      i += 2;
    } else if (pair_is(c, c1, "ck") || pair_is(c, c1, "ph") || pair_is(c, c1, "wh")) {
      cons(c == 'c' ? "K" : c == 'p' ? "F" : "W");
      i += 2;
    } else if (pair_is(c, c1, "qu")) {
      cons("K");
      cons("W");
      i += 2;
    } else if (pair_is(c, c1, "ee") || pair_is(c, c1, "ea")) {
      vowel("IY");
      i += 2;
    } else if (pair_is(c, c1, "oo")) {
      vowel("UW");
      i += 2;
    } else if (pair_is(c, c1, "ou") || pair_is(c, c1, "ow")) {
      vowel("AW");
      i += 2;
    } else if (pair_is(c, c1, "ai") || pair_is(c, c1, "ay")) {
      vowel("EY");
      i += 2;
    } else if (pair_is(c, c1, "oa")) {
      vowel("OW");
      i += 2;
    } else if (pair_is(c, c1, "oi") || pair_is(c, c1, "oy")) {
      vowel("OY");
      i += 2;
    } else if ((pair_is(c, c1, "er") || pair_is(c, c1, "ir") || pair_is(c, c1, "ur")) && !c2_vowel) {
      vowel("ER");
      i += 2;
    } else if ((pair_is(c, c1, "ar") || pair_is(c, c1, "or")) && !c2_vowel) {
      vowel(c == 'a' ? "AA" : "AO");
      cons("R");
      i += 2;
    } else if (silent_e) {
      vowel(c == 'a' ? "EY" : c == 'e' ? "IY" : c == 'i' ? "AY" : c == 'o' ? "OW" : "UW");
      cons(letter_sound(c1, "bcdfgklmnprsvz", {"B", "S", "D", "F", "JH", "K", "L", "M", "N", "P", "R", "Z", "V", "Z"},
                        "T"));
      i += 3;
    } else if (c == 'y') {
      // A final y is IY in words of four or more letters and AY in shorter ones. The i > 0 test
      // sends a lone "y" to the consonant case.
      if (i == n - 1 && i > 0)
        vowel(n >= 4 ? "IY" : "AY");
      else if (i == 0)
        cons("Y");
      else
        vowel("IH");
      i += 1;
    } else if (c == 'e' && i == n - 1 && i > 0) {
      i += 1;  // silent final e
    } else if (is_vowel_letter(c)) {
      vowel(c == 'a' ? "AE" : c == 'e' ? "EH" : c == 'i' ? "IH" : c == 'o' ? "AA" : "AH");
      i += 1;
    } else if (c == 'c') {
      // Soft before e, i and y: "cent" gives S EH1 N T.
      cons(c1 == 'e' || c1 == 'i' || c1 == 'y' ? "S" : "K");
      i += 1;
    } else if (c == 'j' || c == 'q') {
      cons(c == 'j' ? "JH" : "K");
      i += 1;
    } else if (c == 'x') {
      cons("K");
      cons("S");
      i += 1;
    } else if (c == c1) {
      // A doubled consonant sounds once, so both letters are consumed. tt is not in the list and
      // gets the fallback T.
      cons(letter_sound(c, "bdfgklmnprsvz", {"B", "D", "F", "G", "K", "L", "M", "N", "P", "R", "S", "V", "Z"}, "T"));
      i += 2;
    } else if (c == 's') {
      // Only a final s right after a vowel letter is voiced: "zoos" ends in Z, while the s of
      // "cats" stays S.
      cons(i == n - 1 && i > 0 && is_vowel_letter(w[i - 1]) ? "Z" : "S");
      i += 1;
    } else {
      // z is the only letter left.
      cons(letter_sound(c, "bdfghklmnprtvw", {"B", "D", "F", "G", "HH", "K", "L", "M", "N", "P", "R", "T", "V", "W"},
                        "Z"));
      i += 1;
    }
  }
  // Makes sure there is a nucleus, since `syllables_of` drops a word without one. "brr" gives B R
  // AH0 and is sung as one syllable.
  if (first_vowel) out.emplace_back("AH0");
  return out;
}

// Says whether a run of phones can open a syllable inside a word. An empty run and runs of more
// than three are refused. NG and ZH cannot open one alone, so they close the syllable before them.
bool legal_onset(std::span<const std::string_view> c) {
  const auto in = [](std::string_view p, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), p) != set.end();
  };
  switch (c.size()) {
    case 1:
      return c[0] != "NG" && c[0] != "ZH";
    case 2:
      return (c[0] == "S" && in(c[1], {"F", "K", "L", "M", "N", "P", "T", "W"})) ||
             (in(c[0], {"B", "F", "G", "K", "P", "S"}) && c[1] == "L") ||
             (in(c[0], {"D", "G", "K", "S", "T", "TH"}) && c[1] == "W") ||
             (in(c[0], {"B", "D", "F", "G", "K", "P", "T", "TH", "SH"}) && c[1] == "R");
    case 3:
      return c[0] == "S" &&
             ((c[1] == "P" && (c[2] == "L" || c[2] == "R")) ||
              (c[1] == "K" && (c[2] == "L" || c[2] == "R" || c[2] == "W")) || (c[1] == "T" && c[2] == "R"));
    default:
      return false;
  }
}

// Vowel phones carry a stress digit and consonants do not, so this leaves consonants unchanged.
std::string_view strip_digits(std::string_view p) {
  while (!p.empty() && p.back() >= '0' && p.back() <= '9') p.remove_suffix(1);
  return p;
}

struct Nucleus {
  std::uint8_t vowel;
  std::optional<std::uint8_t> offglide;
};

// Expects the phone with its digit, because AH depends on it: AH0, as in "away", is the weak `ax`,
// and any other AH is `uh_a`. Every phone that `is_vowel` accepts has its own line here, so a
// phone added there needs one too.
Nucleus nucleus_of(std::string_view phone) {
  const std::string_view base = strip_digits(phone);
  if (base == "AA") return {vow::a, {}};
  if (base == "AE") return {vow::ae, {}};
  if (base == "AH") return {phone.ends_with('0') ? vow::ax : vow::uh_a, {}};
  if (base == "AO") return {vow::aw, {}};
  if (base == "AW") return {vow::a, vow::u};
  if (base == "AY") return {vow::a, vow::ih};
  if (base == "EH") return {vow::e, {}};
  if (base == "ER") return {vow::er, {}};
  if (base == "EY") return {vow::e, vow::i};
  if (base == "IH") return {vow::ih, {}};
  if (base == "IY") return {vow::i, {}};
  if (base == "OW") return {vow::o, vow::u};
  if (base == "OY") return {vow::aw, vow::ih};
  if (base == "UH") return {vow::uh, {}};
  if (base == "UW") return {vow::u, {}};
  return {vow::ax, {}};
}

// Phones unknown to `cons_of` are left out, so the result can be shorter than the input.
std::vector<std::uint8_t> codes_of(std::span<const std::string_view> phones) {
  std::vector<std::uint8_t> codes;
  for (std::string_view p : phones)
    if (const auto c = cons_of(p)) codes.push_back(*c);
  return codes;
}

// Appends the syllables of one word's phones.
void syllables_of(std::span<const std::string_view> ph, bool function_word, std::vector<LSyl>& out) {
  // Each vowel phone makes one syllable. "children" is CH IH1 L D R AH0 N with nuclei at 1 and 5.
  // Of the consonants between them L D R is no legal onset but D R is, so the second syllable
  // starts at 3 and L closes the first.
  std::vector<std::size_t> nuclei;
  for (std::size_t k = 0; k < ph.size(); ++k)
    if (is_vowel(ph[k])) nuclei.push_back(k);
  // A word without a vowel phone adds nothing to the output.
  if (nuclei.empty()) return;

  // Where each syllable's onset starts: the longest legal tail (at most three
  // phones) of the consonants between two nuclei opens the later syllable.
  std::vector<std::size_t> starts(nuclei.size(), 0);
  for (std::size_t j = 1; j < nuclei.size(); ++j) {
    const std::size_t lo = nuclei[j - 1] + 1, hi = nuclei[j];
    // Stays at the nucleus when no tail is legal, or when two vowels touch. In "singing" the
    // middle NG closes the first syllable and the second starts with its vowel.
    std::size_t split = hi;
    // Tries the longest tail first, so the later syllable gets as many consonants as it can. The
    // unsigned counter stops at 0 and does not wrap.
    for (std::size_t t = std::min<std::size_t>(3, hi - lo); t >= 1; --t) {
      if (legal_onset(ph.subspan(hi - t, t))) {
        split = hi - t;
        break;
      }
    }
    starts[j] = split;
  }

  // Only one-syllable words lose their stress this way: "is" is IH1 Z in the table but sung
  // unstressed.
  const bool unstressed = function_word && nuclei.size() == 1;
  for (std::size_t j = 0; j < nuclei.size(); ++j) {
    const std::size_t nuc = nuclei[j];
    // The last syllable takes all the remaining phones, as the first one takes all the leading
    // consonants, without a legality test.
    const std::size_t end = j + 1 < nuclei.size() ? starts[j + 1] : ph.size();
    LSyl s;
    const auto onset = codes_of(ph.subspan(starts[j], nuc - starts[j]));
    if (onset.size() == 1) {
      s.onset = onset[0];
    } else if (onset.size() == 2) {
      // The main consonant goes in `onset`. An s before most consonants is only a lead-in, so
      // "still" has pre s and onset t. In "sl" and "sw" the s itself is the onset and the l or w
      // follows as `post`.
      if (onset[0] == cons::s && onset[1] != cons::l && onset[1] != cons::w) {
        s.pre = onset[0];
        s.onset = onset[1];
      } else {
        s.onset = onset[0];
        s.post = onset[1];
      }
    } else if (onset.size() >= 3) {
      s.pre = onset[0];
      s.onset = onset[1];
      s.post = onset[2];
    }
    const auto coda = codes_of(ph.subspan(nuc + 1, end - nuc - 1));
    if (!coda.empty()) s.coda = coda.front();
    // Only the first and last closing consonants are kept. "hands" ends in N D Z and gets coda n
    // and coda_last z; the d is dropped. With a single closing consonant coda_last stays empty,
    // and `join` relies on that.
    if (coda.size() >= 2) s.coda_last = coda.back();
    const Nucleus v = nucleus_of(ph[nuc]);
    s.vowel = v.vowel;
    s.offglide = v.offglide;
    // Secondary stress counts as stress, so both syllables of "always" (AO1, EY2) are stressed.
    s.stressed = !unstressed && (ph[nuc].ends_with('1') || ph[nuc].ends_with('2'));
    s.word_end = j + 1 == nuclei.size();
    out.push_back(s);
  }
}

// The pieces are views into `text`, which must outlive them. Runs of spaces give no empty phones.
void split_phones(std::string_view text, std::vector<std::string_view>& out) {
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    const std::size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end;
  }
}

void word_syllables(std::string_view word, std::vector<LSyl>& out) {
  std::vector<std::string_view> phones;
  // Declared out here because `phones` only holds views: for a word spelled by rule they point
  // into these strings, which must live until `syllables_of` is done.
  std::vector<std::string> spelled;
  const auto core =
      std::find_if(std::begin(kCoreWords), std::end(kCoreWords), [&](const CoreWord& c) { return c.word == word; });
  // The table comes before the dictionary so that its chosen pronunciations win. The dictionary is
  // not even built until a word is missing from the table.
  if (core != std::end(kCoreWords)) {
    split_phones(core->phones, phones);
  } else if (const auto found = cmudict().find(word); found != cmudict().end()) {
    split_phones(found->second, phones);
  } else {
    spelled = spell_by_rules(word);
    phones.assign(spelled.begin(), spelled.end());
  }
  const bool function_word =
      std::find(std::begin(kFunctionWords), std::end(kFunctionWords), word) != std::end(kFunctionWords);
  syllables_of(phones, function_word, out);
}

// Stops are the consonants with a place, so an absent consonant, a nasal or a glottal stop is not
// one.
bool is_stop(std::optional<std::uint8_t> c) { return c && place_of(*c) != Place::None; }

// The joining rules between the syllables of one line.
void join(std::span<LSyl> line, const Joining& j) {
  // Expects a line with at least one syllable, which `parse_line` ensures. The passes run in
  // order: linking comes first because it changes which consonants meet, and the two later passes
  // look at the result.
  const auto no_onset = [](const LSyl& s) { return !s.pre && !s.onset; };
  const auto word_final_ng = [](const LSyl& s, std::uint8_t c) { return c == cons::ng && s.word_end; };
  if (j.link >= 1) {
    if (j.link >= 3 && no_onset(line.front())) line.front().onset = cons::glottal;
    for (std::size_t k = 0; k + 1 < line.size(); ++k) {
      LSyl& cur = line[k];
      LSyl& next = line[k + 1];
      // A syllable that already has an onset is left alone, so a consonant moves only before a
      // bare vowel.
      if (!no_onset(next)) continue;
      // Moves the last closing consonant over to the vowel that follows. "hold on" becomes "hol
      // don": d leaves coda_last and l stays as coda. A word-final ng is kept back, so "sing" does
      // not lend it to the next word.
      if (cur.coda_last && !word_final_ng(cur, *cur.coda_last)) {
        next.onset = cur.coda_last;
        cur.coda_last.reset();
      } else if (!cur.coda_last && cur.coda && !word_final_ng(cur, *cur.coda)) {
        next.onset = cur.coda;
        cur.coda.reset();
      } else {
        // What counts is where the vowel ends, so a diphthong is judged by its offglide. At link
        // 2, "say it" gets a y (EY ends in i) and "go in" a w (OW ends in u). Other vowels stay
        // open until link 3 puts in a glottal stop.
        const std::uint8_t end = cur.offglide.value_or(cur.vowel);
        if (end == vow::i || end == vow::ih) {
          if (j.link >= 2) next.onset = cons::y;
        } else if (end == vow::o || end == vow::u || end == vow::uh) {
          if (j.link >= 2) next.onset = cons::w;
        } else if (j.link >= 3) {
          next.onset = cons::glottal;
        }
      }
    }
  }
  // Linking at 1 or more has already moved these consonants, so this pass changes something only
  // with link 0, as "link=0,link=4" sets it. It never crosses a word end.
  if (j.link4) {
    for (std::size_t k = 0; k + 1 < line.size(); ++k) {
      LSyl& cur = line[k];
      LSyl& next = line[k + 1];
      if (cur.word_end || !no_onset(next)) continue;
      if (cur.coda_last) {
        next.onset = cur.coda_last;
        cur.coda_last.reset();
      } else if (cur.coda) {
        next.onset = cur.coda;
        cur.coda.reset();
      }
    }
  }
  // Marks a stop that runs into another made at the same place, voiced or not: in "that day" t
  // meets d, both alveolar, so the first syllable is held. A leading s counts as the next sound,
  // so "that still" is not held.
  for (std::size_t k = 0; k + 1 < line.size(); ++k) {
    LSyl& cur = line[k];
    const LSyl& next = line[k + 1];
    const auto first = next.pre ? next.pre : next.onset;
    const auto last = cur.coda_last ? cur.coda_last : cur.coda;
    if (is_stop(first) && is_stop(last) && place_of(*first) == place_of(*last)) cur.held = true;
  }
  if (j.tglot) {
    for (std::size_t k = 1; k < line.size(); ++k) {
      const LSyl& s = line[k];
      LSyl& prev = line[k - 1];
      // w, y and the glottal stop count as open, so the t of "got you" changes. Linking at 1 or
      // more has already carried the t of "got it" into the onset of "it", where this pass leaves
      // it alone.
      const bool open = !s.onset || *s.onset == cons::w || *s.onset == cons::y || *s.onset == cons::glottal;
      if (s.pre || !open || !prev.word_end) continue;
      if (prev.coda_last) {
        if (*prev.coda_last == cons::t) prev.coda_last = cons::glottal;
      } else if (prev.coda == cons::t) {
        prev.coda = cons::glottal;
      }
    }
  }
}

// Other characters are dropped without ending the word: "so," is looked up as "so", and "one2two"
// would become "onetwo". Only white space and the hyphen separate words.
void parse_line(std::string_view line, const Joining& joining, std::vector<LSyl>& out) {
  const std::size_t first = out.size();
  std::string word;
  const auto flush = [&] {
    if (!word.empty()) word_syllables(word, out);
    word.clear();
  };
  std::size_t at = 0;
  while (at < line.size()) {
    const char32_t c = utf8::next(line, at);
    // A hyphen splits a compound, so each half is looked up as its own word and ends with its own
    // word_end.
    if (utf8::is_space(c) || c == U'-') {
      flush();
    } else if (c >= U'A' && c <= U'Z') {
      word.push_back(static_cast<char>(c - U'A' + U'a'));
    } else if ((c >= U'a' && c <= U'z') || c == U'\'') {
      word.push_back(static_cast<char>(c));
    }
  }
  flush();
  // A line that gave no syllables must stop here: `out.back()` would mark the line before it, or
  // fail on an empty list, and `join` needs a first syllable.
  if (out.size() == first) return;
  out.back().line_end = true;
  // Passes only the syllables added by this line, so a consonant is never carried over into the
  // next one.
  join(std::span(out).subspan(first), joining);
}

}  // namespace

std::string_view consonant_name(unsigned code) noexcept {
  // A code past the end gets the last name and does not read outside the table.
  return kConsonantNames[std::min<unsigned>(code, kConsonants - 1)];
}

std::string_view vowel_name(unsigned code) noexcept { return kVowelNames[std::min<unsigned>(code, kVowels - 1)]; }

// Only the six oral stops have a place. `join` takes None to mean "not a stop", so giving another
// consonant a place would also make it count for held closures.
Place place_of(std::uint8_t c) noexcept {
  switch (c) {
    case cons::p:
    case cons::b:
      return Place::Labial;
    case cons::t:
    case cons::d:
      return Place::Alveolar;
    case cons::k:
    case cons::g:
      return Place::Velar;
    default:
      return Place::None;
  }
}

// Matches the phone name exactly; vowels and unknown names give nullopt. The glottal stop has no
// phone here and enters a syllable only through `join`.
std::optional<std::uint8_t> cons_of(std::string_view p) noexcept {
  static constexpr std::pair<std::string_view, std::uint8_t> kMap[] = {
      {"M", cons::m},   {"N", cons::n},   {"L", cons::l},   {"W", cons::w},   {"Y", cons::y},   {"S", cons::s},
      {"SH", cons::sh}, {"F", cons::f},   {"HH", cons::h},  {"T", cons::t},   {"K", cons::k},   {"D", cons::d},
      {"G", cons::g},   {"P", cons::p},   {"B", cons::b},   {"V", cons::v},   {"Z", cons::z},   {"CH", cons::ch},
      {"JH", cons::j},  {"NG", cons::ng}, {"TH", cons::th}, {"DH", cons::dh}, {"ZH", cons::zh}, {"R", cons::r}};
  for (const auto& [name, code] : kMap)
    if (name == p) return code;
  return std::nullopt;
}

bool is_vowel(std::string_view phone) noexcept {
  static constexpr std::string_view kVowelPhones[] = {"AA", "AE", "AH", "AO", "AW", "AY", "EH", "ER",
                                                      "EY", "IH", "IY", "OW", "OY", "UH", "UW"};
  const std::string_view base = strip_digits(phone);
  return std::find(std::begin(kVowelPhones), std::end(kVowelPhones), base) != std::end(kVowelPhones);
}

// Each line is a word, one space, then its phones; a line without a space is skipped. Space is
// reserved for one entry per line, the extra one being for a last line without a newline.
Dictionary build_dictionary(std::string_view text) {
  Dictionary map;
  map.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, nl - at);
    at = nl + 1;
    if (line.ends_with('\r') && nl < text.size()) line.remove_suffix(1);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    // When a word comes twice the later line wins, unlike in the small table, where the first
    // does.
    map.insert_or_assign(line.substr(0, space), line.substr(space + 1));
  }
  return map;
}

const Dictionary& cmudict() {
  // Built by the first call, which bears the cost of reading the whole text. C++ makes this
  // initialisation happen once even when threads race to it.
  static const Dictionary map = build_dictionary(orvane_embedded::cmudict());
  return map;
}

std::span<const CoreWord> core_words() noexcept { return kCoreWords; }

std::string_view default_verse() noexcept { return kVerse; }

std::vector<LSyl> parse(std::string_view text) {
  // LYR_TUNE is read on every call, not once per process like the
  // articulation overrides, so an edited value takes effect at the next parse.
  const Joining joining = joining_from_env();
  std::vector<LSyl> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, nl - at);
    at = nl + 1;
    // Accepts Windows line ends, also on a last line that has no newline after it.
    if (line.ends_with('\r')) line.remove_suffix(1);
    parse_line(line, joining, out);
  }
  return out;
}

}  // namespace orvane_core::voices::lyrics
