/*
 * Picks a text at run time: the contents of a file named by an environment variable, or else the
 * embedded copy. One UTF-8 check serves both the path and the file's bytes, and any failure on the
 * way falls back to the embedded text without a report.
 */
#include "tables.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace orvane_core::tables {

bool valid_utf8(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned cp;
    // 0xC0 and 0xC1 could only start overlong ASCII, so two-byte forms need no later range check.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t j = 1; j < len; ++j) {
      if ((s[i + j] & 0xC0) != 0x80) return false;
      // Six bits per continuation byte: E2 82 AC goes 0x2, 0x82, 0x20AC.
      cp = (cp << 6) | (s[i + j] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

namespace {
std::optional<std::string> read_text_file(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  // An empty file sets failbit on out alone, so it still counts as read and replaces the embedded
  // text.
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = std::move(out).str();
  if (!valid_utf8(text)) return std::nullopt;
  return text;
}
}  // namespace

std::string chosen_text(const char* variable, std::string_view embedded) {
  const char* value = std::getenv(variable);
  if (value != nullptr && *value != '\0' && valid_utf8(value)) {
    if (auto text = read_text_file(value)) return std::move(*text);
  }
  return std::string(embedded);
}

}  // namespace orvane_core::tables
