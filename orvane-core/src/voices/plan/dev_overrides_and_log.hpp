#pragma once
// Two development aids of the singing voices, both silent unless their
// environment variable is set, both read once per process on first use:
//
// - LYR_TUNE overrides articulation constants without a rebuild: items
//   "key=value" separated by commas, e.g. "cons_len=1.2,vot=0.04". Nothing is
//   trimmed; the first item whose key matches exactly and whose value reads as
//   an f32 wins. A value that is not valid UTF-8 counts as unset.
// - TARVO_SYLLABLE_LOG names a file that receives one tab-separated line for
//   every sung syllable, rest, breath and note-off of every voices engine in
//   the process. Lines from engines rendering on different threads never mix:
//   each whole line is one write under one mutex. A file that cannot be
//   created means no log; write errors are ignored. The sound never depends
//   on either aid.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane_core::voices {

// The LYR_TUNE override of `key`, or `fallback` when the variable or the key is
// absent. Called while an engine is built or a plan is made, never per sample.
float tune(std::string_view key, float fallback);

// The same lookup over a given override text.
std::optional<float> tune_in(std::string_view text, std::string_view key);

// An f32 in the usual notation: optional sign, digits with an optional point,
// optional exponent; also "inf", "infinity" and "nan" in any case. No blanks,
// no hexadecimal. Values beyond the f32 range give infinity or zero.
std::optional<float> parse_f32(std::string_view text);

// A text file written one whole line at a time by any number of threads.
class LineLog {
 public:
  LineLog() = default;  // closed
  // Creates the file, emptying it when it exists; closed when that fails.
  explicit LineLog(const std::filesystem::path& path);
  LineLog(const LineLog&) = delete;
  LineLog& operator=(const LineLog&) = delete;
  ~LineLog();

  bool is_open() const noexcept { return fd_ >= 0; }
  // Writes the line and a line feed in one write under the mutex; does
  // nothing when closed. Errors are ignored.
  void write(std::string_view line);

 private:
  int fd_ = -1;
  std::mutex mutex_;
};

// Whether the process's syllable log is open (opening it on the first call).
// Callers skip formatting a line when it is not.
bool syl_log_open();

// Writes one line to the process's syllable log when it is open.
void syl_log(std::string_view line);

// The syllable log's lines. Times are seconds, printed with four decimals,
// lengths with three.
std::string rest_line(double start_s, unsigned who, double length_s);
std::string breath_line(double time_s, unsigned who, double length_s);
std::string off_line(double time_s, unsigned channel, unsigned note);

// What a logged syllable shows: its onset consonants in order, its vowel (a
// value rounded to a vowel index), a second vowel, its closing consonants and
// its stress mark. Codes are those of lyrics::consonant_name and vowel_name.
struct LoggedSyllable {
  std::array<std::optional<std::uint8_t>, 3> onsets;
  float vowel = 0.0f;
  std::optional<std::uint8_t> second_vowel;
  std::array<std::optional<std::uint8_t>, 2> closing;
  bool stressed = false;
};

// The syllable run together: onsets s t r, vowel e, closing ng th, stressed,
// print "strength'".
std::string syllable_text(const LoggedSyllable& s);

// A "note" or "patter" line: time, kind, channel, note, the syllable, then the
// planned segments' durations separated by blanks, the held (vowel) segment
// `held_at` marked with a leading "|". At most 16 segments exist.
std::string syllable_line(double time_s, std::string_view kind, unsigned channel, unsigned note,
                          const LoggedSyllable& s, std::span<const float> durations, std::size_t held_at);

}  // namespace orvane_core::voices
