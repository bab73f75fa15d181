// libFuzzer-style harness for the lyrics parser: any bytes must give a list of
// well-formed syllables. An input that starts with byte 0x01 carries a
// LYR_TUNE value up to the first 0x00, so the joining levels are fuzzed too.
// Build and run with fuzz/run-fuzz lyrics.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "voices/text/lyrics.hpp"

namespace ly = orvane_core::voices::lyrics;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void check_consonant(const std::optional<std::uint8_t>& c) { check(!c || *c < ly::kConsonants); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.starts_with('\x01')) {
    const std::size_t end = text.find('\0');
    const std::string tune(text.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
    ::setenv("LYR_TUNE", tune.c_str(), 1);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  } else {
    ::unsetenv("LYR_TUNE");
  }

  const auto syls = ly::parse(text);
  for (const auto& s : syls) {
    for (const auto& c : {s.pre, s.onset, s.post, s.coda, s.coda_last}) check_consonant(c);
    check(s.vowel < ly::kVowels);
    check(!s.offglide || *s.offglide < ly::kVowels);
    check(!s.pre || s.onset);       // a consonant before the onset needs an onset
    check(!s.coda_last || s.coda);  // a last closing consonant follows a first
    check(!s.line_end || s.word_end);
  }
  if (!syls.empty()) check(syls.back().line_end && syls.back().word_end);
  return 0;
}
