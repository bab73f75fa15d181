#pragma once
// UTF-8 for texts that come from outside (lyrics, environment variables,
// table files, pick-list names, the command line): any bytes at all must be
// read without fault. An ill-formed
// sequence yields U+FFFD and consumes only its first byte, so the next valid
// character (a blank after a cut-off sequence, say) is still seen.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane_core::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character at `at` and moves `at` past it. `at` must be inside
// `text`. Overlong forms, surrogates and values above U+10FFFF are ill-formed.
constexpr char32_t next(std::string_view text, std::size_t& at) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(at);
  if (b0 < 0x80) {
    ++at;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++at;
    return kReplacement;
  }
  if (text.size() - at < len) {
    ++at;
    return kReplacement;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(at + i);
    if ((b & 0xC0) != 0x80) {
      ++at;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++at;
    return kReplacement;
  }
  at += len;
  return cp;
}

// True when every byte belongs to a well-formed character.
constexpr bool valid(std::string_view text) noexcept {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = at;
    if (next(text, at) == kReplacement && !(at - start == 3 && text.substr(start, 3) == "\xEF\xBF\xBD")) return false;
  }
  return true;
}

// Appends the UTF-8 form of `c` (at most U+10FFFF) to `out`.
inline void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The text with every ill-formed byte replaced by U+FFFD (each one alone, as
// `next` reads them): a file name or a path as a text to show.
inline std::string lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = at;
    const char32_t c = next(text, at);
    if (c == kReplacement && at - start == 1)
      append(out, c);
    else
      out.append(text.substr(start, at - start));
  }
  return out;
}

// Unicode White_Space.
constexpr bool is_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Unicode case mapping and letter classes, one character at a time, by the
// system's C.UTF-8 character tables (a character the tables do not know
// maps to itself and is no letter). Whole texts: the same, character by
// character, ill-formed bytes kept as they are.
char32_t lower(char32_t c) noexcept;
char32_t upper(char32_t c) noexcept;
bool is_alnum(char32_t c) noexcept;
std::string lower(std::string_view text);
std::string upper(std::string_view text);

}  // namespace orvane_core::utf8
