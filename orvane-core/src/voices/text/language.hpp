#pragma once
// Invented languages and the syllable stream the singers draw from.
//
// When no real lyrics are sung, the voices sing words of one of eight made-up
// languages. Each is a fixed row (its sounds with weights, syllable-shape
// probabilities, a seed and an accent record); `Lang` turns a row and the
// voice parameters into a vocabulary, reproducibly from the row's seed and the
// word seed, vetting every word so that none is a real or unwanted one.
//
// `Singing` is the stream: in language mode it strings vocabulary words
// together, favouring the first (most frequent) words and, when the melody
// repeats a four-step motif, often repeating what was sung on it; in lyrics
// mode it hands out the parsed lyrics in order, per singer part, or as whole
// words drawn at random. It belongs to one voices engine and its thread.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "voices/text/lyrics.hpp"

namespace orvane_core::voices::language {

using lyrics::LSyl;
using lyrics::Syl;

// A word is a list of syllables; a vocabulary lists its words most frequent
// first.
using Word = std::vector<Syl>;

template <class T>
struct Weighted {
  T item;
  float weight;
};

struct Pair {
  std::uint8_t first;
  std::uint8_t second;
};

// How a language colours the singing, scaled by the voice's accent amount.
// Values without a name here are read by the segment planner and the
// synthesis, which give them their meaning.
struct Accent {
  float stress_db;      // a1: level added to a stressed syllable
  float stress_effort;  // a2: effort added to a stressed syllable
  float a3, a4, a5;
  float patter;                                         // a6
  float consonant_length;                               // a7
  float glide;                                          // a8
  float colour_f1, colour_f2, colour_f3, colour_nasal;  // a9..a12: vowel colour
  float effort_offset;                                  // a13
  float breath;                                         // a14
  float aspiration;                                     // a15
  float a16, a17, a18;
  float marked_p;  // a19: chance that a syllable's vowel is long
  float a20;
  float vibrato;             // a21
  std::uint8_t stress_rule;  // a22, first byte: stressed syllable 0 first, 1 last but one, 2 last
  std::uint8_t trill;        // a22, second byte: the r is trilled
  std::uint8_t harmony;      // a23: vowel-harmony switch (off in every row)
  float a24;
};

struct LangRow {
  std::string_view name;
  std::span<const Weighted<std::uint8_t>> vowels;
  std::span<const Weighted<std::uint8_t>> onsets;
  std::span<const Weighted<std::uint8_t>> codas;
  std::span<const Weighted<Pair>> diphthongs;  // (vowel, second vowel)
  std::span<const Weighted<std::uint8_t>> cluster_firsts;
  std::span<const Weighted<std::uint8_t>> cluster_seconds;
  std::span<const Weighted<Pair>> s_clusters;  // (s, consonant)
  std::uint64_t short_words;                   // the first this many words have one syllable
  std::uint64_t seed;
  float onset_p, coda_p, diphthong_p, cluster_p, geminate_p, s_cluster_p;
  Accent accent;
};

// The eight rows: "Lumari", "Sefaro", "Solva", "Keldan", "Veshka", "Grakh",
// "Haneko", "Velaire". Lyrics fall back to "Keldan".
std::span<const LangRow> languages() noexcept;
inline constexpr std::size_t kKeldan = 3;

struct Lang {
  const LangRow* row;
  std::vector<Word> words;

  // Draws up to `size` words (at least 1 is asked) from the row with the
  // word-length, hardness, closed-syllable and soft-consonant settings (each
  // 0..1, 0.5 leaving the row as it is; word length in syllables) and the word
  // seed. A vocabulary that cannot be filled in 50 x size attempts comes back
  // shorter, possibly empty.
  Lang(const LangRow& row, std::uint64_t size, float word_len, float hardness, float closed, float consonants,
       std::uint64_t word_seed);
};

// A word's text: each syllable's onset names, its vowel (twice when long), "i"
// or "u" for a second vowel, and its first closing consonant.
std::string spell(std::span<const Syl> word);

// True when the spelled word must not be sung in that language: a taken word,
// a word holding an offensive fragment, or (for "Velaire", "Keldan" and any
// language whose name ends in "-like") a short real word.
bool is_real_in(const LangRow& row, std::string_view word);

// A hash map from four melodic steps to what was sung after them (word,
// position). Its slots are taken when it is made, so the stream sings without
// allocating until a song has brought more than kRoom / 2 different motifs;
// only then does the table double.
class MotifMap {
 public:
  using Key = std::array<std::int16_t, 4>;
  using Value = std::pair<std::uint64_t, std::uint64_t>;
  static constexpr std::size_t kRoom = 16384;

  MotifMap();
  const Value* find(const Key& motif) const noexcept;
  void insert_or_assign(const Key& motif, Value value);
  Value& operator[](const Key& motif);
  std::size_t size() const noexcept { return count_; }

 private:
  struct Slot {
    std::uint64_t key;
    Value value;
  };
  std::size_t slot_of(std::uint64_t key) const noexcept;
  void grow();

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

struct Singing {
  static constexpr std::uint64_t kNone = UINT64_MAX;
  static constexpr std::size_t kParts = 16;

  std::vector<Word> words;                                       // the language's vocabulary
  std::vector<std::uint64_t> word_starts;                        // random-words mode: each lyrics word's first syllable
  std::optional<std::vector<LSyl>> lyrics;                       // lyrics mode; never empty when present
  std::array<std::uint64_t, kParts> pos{};                       // per part, the next lyrics syllable
  std::array<std::uint64_t, kParts> last_syl{};                  // per part, the lyrics syllable sung last
  std::array<std::optional<std::uint64_t>, kParts> last_word{};  // per part, the word drawn last
  std::size_t part = 0;  // the singer part the next call serves (0..15), set by the caller
  // The word cursor (language mode): the current word and the position sung
  // last in it; kNone starts a new word at the next call.
  std::uint64_t word = 0;
  std::uint64_t syl = kNone;
  std::array<std::optional<std::int16_t>, 4> intervals{};  // the last four melodic steps, oldest first
  bool started = false;
  std::uint8_t last_note = 0;

  // What was sung after each four-step motif: (word, position).
  MotifMap motifs;
  float repeat = 0.0f;  // chance of singing again what a recurring motif brought

  // Language mode over the vocabulary; `repeat` is kept to 0..1.
  Singing(Lang lang, float repeat);

  // Lyrics mode with every part at the start. An empty list changes nothing.
  void sing_lyrics(std::vector<LSyl> syllables);

  // Lyrics are drawn as whole words at random; without lyrics nothing changes.
  Singing& random_words();

  // The next syllable for `part`, to be sung on `note`; `rng` is the caller's
  // SplitMix64 state, read and advanced.
  Syl next(std::uint8_t note, std::uint64_t& rng);

  // A further syllable inside a note that is already sounding.
  Syl next_within(std::uint64_t& rng);

  // Whether the syllable last handed out is stressed, with the language's
  // stress rule (0 first syllable, 1 last but one, 2 or more last).
  bool stressed(std::uint8_t rule) const;

 private:
  void pick_word(std::uint64_t& rng);
  Syl current() const;
};

}  // namespace orvane_core::voices::language
