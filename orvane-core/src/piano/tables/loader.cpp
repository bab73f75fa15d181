#include "piano/tables/loader.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/files.hpp"

namespace orvane_core::piano::tables {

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
      cp = (cp << 6) | (s[i + j] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

std::string chosen_text(const char* variable, std::string_view embedded) {
  const char* value = std::getenv(variable);
  // Only a regular file is read: a pipe without a writer would wait for
  // ever and a device may never end, and a folder is no table either.
  std::error_code ec;
  if (value != nullptr && *value != '\0' && valid_utf8(value) && std::filesystem::is_regular_file(value, ec)) {
    auto text = read_file(value);
    if (text && valid_utf8(*text)) return std::move(*text);
  }
  return std::string(embedded);
}

}  // namespace orvane_core::piano::tables
