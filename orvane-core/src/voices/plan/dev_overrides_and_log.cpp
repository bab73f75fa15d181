/*
 * Two lazily made process-wide values sit behind the free functions here: a copy of the override
 * text, which tune searches, and one log, which syl_log_open and syl_log share. A lookup cuts the
 * text into items, compares keys and hands the value to parse_f32, falling back to the caller's
 * number when nothing fits. The line functions only build strings and touch no shared state, so
 * they can run outside the log's mutex; their result goes to syl_log, which adds the line feed.
 */
#include "voices/plan/dev_overrides_and_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "base/convert.hpp"
#include "base/panic.hpp"
#include "base/utf8.hpp"
#include "voices/text/lyrics.hpp"

namespace orvane_core::voices {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Folds ASCII letters of text only, so lower must already be in lower case.
bool equals_folded(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// Digits with an optional point (at least one digit), then an optional
// exponent with at least one digit.
bool is_decimal(std::string_view s) {
  std::size_t i = 0, digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t exp_start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == exp_start) return false;
  }
  return i == s.size();
}

const std::optional<std::string>& tune_text() {
  static const std::optional<std::string> text = []() -> std::optional<std::string> {
    // Copied into a string because a later change to the environment may invalidate the pointer
    // getenv returns.
    const char* raw = std::getenv("LYR_TUNE");
    if (raw == nullptr || !utf8::valid(raw)) return std::nullopt;
    return std::string(raw);
  }();
  return text;
}

LineLog& process_log() {
  static LineLog log = [] {
    const char* path = std::getenv("TARVO_SYLLABLE_LOG");
    return path == nullptr || *path == '\0' ? LineLog() : LineLog(std::filesystem::path(path));
  }();
  return log;
}

}  // namespace

std::optional<float> parse_f32(std::string_view text) {
  const bool negative = text.starts_with('-');
  std::string_view body = text;
  // from_chars takes no leading plus, so the sign is removed here and applied at the end. Only one
  // is removed: "+-1" then fails is_decimal.
  if (body.starts_with('+') || body.starts_with('-')) body.remove_prefix(1);
  if (equals_folded(body, "inf") || equals_folded(body, "infinity"))
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  if (equals_folded(body, "nan")) return std::numeric_limits<float>::quiet_NaN();
  // from_chars alone would accept a valid prefix or forms such as "nan(x)"; this check admits
  // plain decimals only.
  if (!is_decimal(body)) return std::nullopt;

  float value = 0.0f;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large gives infinity and too small zero, as a correctly rounded
    // parse would; the double parse only tells which of the two it is.
    double wide = 0.0;
    const auto [wend, wec] = std::from_chars(body.data(), body.data() + body.size(), wide);
    bool huge = false;
    if (wec == std::errc()) {
      // 1e39 and 1e-50 both overflow or underflow a float but fit a double, so comparing with 1
      // gives infinity for the first and zero for the second.
      huge = std::fabs(wide) > 1.0;
    } else {
      const std::size_t e = body.find_first_of("eE");
      // Beyond the double range too, the exponent's sign decides: 1e400 becomes infinity, 1e-400
      // zero. is_decimal has ensured a character after the e, so front() is valid.
      huge = e != std::string_view::npos && body.substr(e + 1).front() != '-';
    }
    value = huge ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<float> tune_in(std::string_view text, std::string_view key) {
  std::size_t start = 0;
  // The last item has no comma, so comma becomes text.size() and start one more, which ends the
  // loop. For "a=1,b=2" start runs 0, 4, 8.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view item = text.substr(start, comma - start);
    start = comma + 1;
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos || item.substr(0, eq) != key) continue;
    // An unreadable value does not end the search: "vot=x,vot=0.04" yields 0.04.
    if (const auto value = parse_f32(item.substr(eq + 1))) return value;
  }
  return std::nullopt;
}

float tune(std::string_view key, float fallback) {
  const auto& text = tune_text();
  if (!text) return fallback;
  return tune_in(*text, key).value_or(fallback);
}

LineLog::LineLog(const std::filesystem::path& path)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}

LineLog::~LineLog() {
  if (fd_ >= 0) ::close(fd_);
}

void LineLog::write(std::string_view line) {
  // fd_ is set only at construction, so it can be read without the lock.
  if (fd_ < 0) return;
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line).push_back('\n');
  const std::lock_guard lock(mutex_);
  std::size_t done = 0;
  // write may take only part of the buffer; the rest follows while the mutex is still held, so no
  // other thread's line lands in between.
  while (done < whole.size()) {
    const ssize_t n = ::write(fd_, whole.data() + done, whole.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk or a closed pipe: the line is dropped
    done += static_cast<std::size_t>(n);
  }
}

bool syl_log_open() { return process_log().is_open(); }

void syl_log(std::string_view line) { process_log().write(line); }

std::string rest_line(double start_s, unsigned who, double length_s) {
  // The dashes fill the note and syllable columns, keeping the length in the sixth column, where
  // syllable_line puts its durations.
  return fmt::format("{:.4f}\trest\t{}\t-\t-\t{:.3f}", start_s, who, length_s);
}

std::string breath_line(double time_s, unsigned who, double length_s) {
  return fmt::format("{:.4f}\tbreath\t{}\t-\t-\t{:.3f}", time_s, who, length_s);
}

std::string off_line(double time_s, unsigned channel, unsigned note) {
  return fmt::format("{:.4f}\toff\t{}\t{}", time_s, channel, note);
}

std::string syllable_text(const LoggedSyllable& s) {
  std::string text;
  for (const auto& c : s.onsets)
    if (c) text += lyrics::consonant_name(*c);
  text += lyrics::vowel_name(saturating_cast<unsigned>(std::round(s.vowel)));
  if (s.second_vowel) text += lyrics::vowel_name(*s.second_vowel);
  for (const auto& c : s.closing)
    if (c) text += lyrics::consonant_name(*c);
  if (s.stressed) text += '\'';
  return text;
}

std::string syllable_line(double time_s, std::string_view kind, unsigned channel, unsigned note,
                          const LoggedSyllable& s, std::span<const float> durations, std::size_t held_at) {
  ORVANE_ASSERT(durations.size() <= 16, "a syllable plan holds at most 16 segments");
  std::string line = fmt::format("{:.4f}\t{}\t{}\t{}\t{}\t", time_s, kind, channel, note, syllable_text(s));
  // Durations 0.08, 0 and 0.05 with held_at 1 print as "0.080 |0.000 0.050". A held_at beyond the
  // last index leaves no mark.
  for (std::size_t i = 0; i < durations.size(); ++i) {
    if (i > 0) line += ' ';
    if (i == held_at) line += '|';
    line += fmt::format("{:.3f}", durations[i]);
  }
  return line;
}

}  // namespace orvane_core::voices
