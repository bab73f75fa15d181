#pragma once
// Lyrics to sung syllables.
//
// `parse` turns the text a user types into the syllables the voices sing, one
// per note: each word is looked up in a small table of core words, then in the
// carried CMU Pronouncing Dictionary, and spelled by letter-to-sound rules when
// it is in neither; the ARPAbet phones are split into syllables by the maximal
// onset, mapped to the engine's consonant and vowel codes, and joined across
// syllable boundaries within each line. The parser never fails: any bytes give
// a list, possibly empty.
//
// This module also owns the two phoneme code sets that the invented languages
// and the voices engine share, with their display names.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane_core::voices::lyrics {

// Consonant codes 0..26. Codes 15 and 26 are both "r": 15 the tapped r of the
// invented languages, 26 the approximant r that ARPAbet R maps to.
namespace cons {
inline constexpr std::uint8_t m = 0, n = 1, l = 2, w = 3, y = 4, s = 5, sh = 6, f = 7, h = 8, t = 9, k = 10, d = 11,
                              g = 12, p = 13, b = 14, tap_r = 15, v = 16, z = 17, ch = 18, j = 19, ng = 20, kh = 21,
                              glottal = 22, th = 23, dh = 24, zh = 25, r = 26;
}
inline constexpr std::uint8_t kConsonants = 27;

// Vowel codes 0..15. Code 5 is the stressed central vowel of "but", 15 its
// unstressed form; 6 is a hum.
namespace vow {
inline constexpr std::uint8_t a = 0, e = 1, i = 2, o = 3, u = 4, uh_a = 5, hum = 6, y = 7, oe = 8, ui = 9, ih = 10,
                              ae = 11, uh = 12, aw = 13, er = 14, ax = 15;
}
inline constexpr std::uint8_t kVowels = 16;

// Names shown and logged; a code past the end names the last entry.
std::string_view consonant_name(unsigned code) noexcept;
std::string_view vowel_name(unsigned code) noexcept;

// Stops (codes 9..14) fall into three places for the joining rules.
enum class Place : std::uint8_t { None, Labial, Alveolar, Velar };
Place place_of(std::uint8_t consonant) noexcept;

// The part of a syllable the singers sing. Invented-language words are lists
// of these too.
struct Syl {
  std::optional<std::uint8_t> pre;        // before the main onset: the s of an s-cluster, or the first of three
  std::optional<std::uint8_t> onset;      // the main onset consonant
  std::optional<std::uint8_t> post;       // between onset and vowel: a liquid or glide, or the third of three
  std::optional<std::uint8_t> offglide;   // the second target of a diphthong (a vowel code)
  std::optional<std::uint8_t> coda;       // the first closing consonant
  std::optional<std::uint8_t> coda_last;  // the last closing consonant, when there were two or more
  std::uint8_t vowel = vow::ax;           // the nucleus
  bool long_vowel = false;                // set by the invented languages only
  bool held = false;                      // the closing stop runs into a following stop of its place, unreleased

  bool operator==(const Syl&) const = default;
};

// One syllable of parsed lyrics: the sung part and the text's own marks.
struct LSyl : Syl {
  bool stressed = false;
  bool word_end = false;  // last syllable of its word
  bool line_end = false;  // last syllable of its line

  bool operator==(const LSyl&) const = default;
};

// The syllables of all lines in text order.
std::vector<LSyl> parse(std::string_view text);

// ARPAbet consonant to consonant code (exact, case-sensitive); none for any
// other text, vowels included.
std::optional<std::uint8_t> cons_of(std::string_view phone) noexcept;

// True when the phone without its trailing digits is an ARPAbet vowel.
bool is_vowel(std::string_view phone) noexcept;

// The pronouncing dictionary: lower-case word to ARPAbet phones, keys and
// values pointing into the carried text. Built on the first call, read-only
// and shared by every thread afterwards.
using Dictionary = std::unordered_map<std::string_view, std::string_view>;
const Dictionary& cmudict();

// The same map over any text of "word phones" lines; a line without a blank is
// skipped, a carriage return before a line feed is dropped, a later line with
// the same word wins. The map refers into `text`, which must outlive it.
Dictionary build_dictionary(std::string_view text);

// The core words, searched before the dictionary: (word, ARPAbet phones).
struct CoreWord {
  std::string_view word;
  std::string_view phones;
};
std::span<const CoreWord> core_words() noexcept;

// The verse sung when the parameters carry no lyrics: four rhymed lines whose
// every word is a core word.
std::string_view default_verse() noexcept;

}  // namespace orvane_core::voices::lyrics
