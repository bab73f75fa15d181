#pragma once
// The fixed tables of the singing voices: voice types with their ranges and
// choir parts, the twelve named singers, the five styles, the men's and
// women's vowel formant tables, the consonant table and the consonants'
// parallel-branch gains, plus the two formant-set operations every vowel
// passes through (`blend` between table rows, `apply_vowel_ratios` for a
// singer's own formant ratios). All tables are constant and shared.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvane_core::voices {

// One vowel or consonant shape: five formants (Hz), their bandwidths (Hz), the
// voicing amplitude of the shape, the nasal amount (0..1; 0.8 or more is a
// hum) and the nasal zero frequency (Hz, 0 = none).
struct FormantSet {
  std::array<float, 5> freq{};
  std::array<float, 5> bw{};
  float amp = 0.0f;
  float nasal = 0.0f;
  float nasal_zero = 0.0f;

  friend bool operator==(const FormantSet&, const FormantSet&) = default;
};

// Five groups of F1..F4 factors, one group per reference vowel a, e, i, o, u.
using VowelRatios = std::array<std::array<float, 4>, 5>;

// A choir part: notes below `bound` (and above the previous part's bound) are
// sung by voice type `voice_type`. The last bound of every list is 128.
struct ChoirPart {
  std::uint8_t bound;
  std::size_t voice_type;
};

struct VoiceType {
  std::string_view name;
  std::span<const ChoirPart> parts;  // empty for a solo type
  float formant_scale;               // the vowel tables are multiplied by it
  float level_db;                    // level correction of the output gain
  std::uint8_t low_note;             // sung notes fold into low_note..high_note
  std::uint8_t high_note;
  bool women;  // women's formant table and women's values
};

inline constexpr std::size_t kVoiceTypes = 9;
std::span<const VoiceType, kVoiceTypes> voice_types() noexcept;

// The voice type's row; an index above 8 is a broken invariant.
const VoiceType& voice_type_row(std::size_t index) noexcept;

// Moves a note by whole octaves into the range of a voice type: up while below
// low_note (never past 127), then down until at or below high_note.
std::uint8_t fold_note(std::size_t voice_type, std::uint8_t note) noexcept;

// The voice type that sings a folded note: the type itself, or for a choir the
// first part whose bound lies above the note.
std::size_t part_for(std::size_t voice_type, std::uint8_t folded_note) noexcept;

// A named singer. The offsets and factors are added to (or, `open`,
// multiplied into) the voice values the engine builds from its parameters.
struct SingerRow {
  std::string_view name;
  VowelRatios formant_scales;
  float level_db_men;
  float level_db_women;
  float tract, open, edge, tilt, bright, ring, effort, breath, nasal, smoke, rasp, grit;
  float vib_rate_scale;
  float vib_depth_scale;
};

inline constexpr std::size_t kSingers = 12;
std::span<const SingerRow, kSingers> singer_rows() noexcept;

// The styles "Classical", "Pop", "Ballad", "Rock" and "Metal".
enum Style : std::uint8_t { Classical = 0, Pop = 1, Ballad = 2, Rock = 3, Metal = 4 };
inline constexpr std::size_t kStyles = 5;
inline constexpr std::array<float, kStyles> kStyleVibDepth = {1.0f, 0.5f, 0.75f, 0.35f, 0.15f};
inline constexpr std::array<float, kStyles> kStyleVibDelayFloor = {0.0f, 0.65f, 0.45f, 0.65f, 0.8f};

// The table rows a parameter value picks, rounded to the nearest whole number
// (halves away from zero): a voice type beyond the table is the last row, a
// style outside it Classical, a singer of 0 none and beyond the table the last.
std::size_t voice_type_of(double value) noexcept;
std::uint8_t style_of(double value) noexcept;
const SingerRow* singer_of(double value) noexcept;

// Vowel rows 0..15: "a" Aah, "e" Eh, "i" Ee, "o" Oh, "u" Ooh, "a" Uh, "m" Mmm
// (a hum), then "y", "oe", "ui", "ih", "ae", "uh", "aw", "er", "ax".
inline constexpr std::size_t kVowels = 16;
inline constexpr std::size_t kUhVowel = 5;
std::span<const FormantSet, kVowels> vowel_table(bool women) noexcept;

enum class ConsonantKind : std::uint8_t { Sonorant = 0, Fricative = 1, Aspirate = 2, Stop = 3, Tap = 4, Affricate = 5 };

// One row per consonant code of the lyrics module (`lyrics::cons`).
struct ConsonantRow {
  std::string_view name;
  FormantSet set;
  float voicing;
  float fric_freq, fric_bw, fric_level;
  float base_dur;  // seconds
  float burst_freq, burst_bw, burst_level;
  ConsonantKind kind;
};

inline constexpr std::size_t kConsonants = 27;
std::span<const ConsonantRow, kConsonants> consonant_table() noexcept;

// The six parallel-branch gains of a consonant in dB (0 = none), in the order
// of a segment's branch amounts.
std::span<const std::array<float, 6>, kConsonants> branch_gain_table() noexcept;

// The set between two: frequencies and bandwidths geometrically, amplitude and
// nasal amount linearly, the nasal zero geometrically when both sides have one
// (else the side that has one). t = 0 gives a.
FormantSet blend(const FormantSet& a, const FormantSet& b, float t) noexcept;

// Gives a vowel a singer's own formant ratios: the five groups are weighted by
// the vowel's closeness (log F1, log F2) to the reference vowels a, e, i, o, u
// of the men's or women's table, and each formant keeps 1.08 times the one
// below it.
FormantSet apply_vowel_ratios(const FormantSet& base, const VowelRatios& ratios, bool female) noexcept;

}  // namespace orvane_core::voices
