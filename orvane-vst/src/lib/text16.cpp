/*
 * Moves text between UTF-8 and the host's fixed-size fields; both fills cut what is too long and
 * need a size of at least 1, because they reckon with size - 1.
 */
#include "text16.hpp"

#include <algorithm>
#include <cstring>

#include "base/utf8.hpp"

namespace orvane::vst {

void fill8(char* field, std::size_t size, std::string_view text) noexcept {
  std::memset(field, 0, size);
  // Stopping at size - 1 leaves the last byte from the memset as the terminating zero.
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

void fill16(char16_t* field, std::size_t size, std::string_view utf8) noexcept {
  std::fill(field, field + size, u'\0');
  std::size_t out = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    char32_t c = orvane_core::utf8::next(utf8, at);
    const std::size_t units = c >= 0x10000 ? 2 : 1;
    // A character that does not fit whole before the terminating zero ends the text.
    if (out + units > size - 1) {
      break;
    }
    if (units == 2) {
      // U+1F600 leaves 0xF600 here: its upper ten bits give 0xD83D, its lower ten 0xDE00.
      c -= 0x10000;
      field[out++] = static_cast<char16_t>(0xD800 + (c >> 10));
      field[out++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      field[out++] = static_cast<char16_t>(c);
    }
  }
}

std::string utf8_of(const char16_t* text, std::size_t most) {
  std::string out;
  std::size_t n = 0;
  // The bound is tested first, so a field filled without a zero is not read past its end.
  while (n < most && text[n] != 0) {
    ++n;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      orvane_core::utf8::append(
          out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00));
      // The low half was used with the high one.
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      orvane_core::utf8::append(out, orvane_core::utf8::kReplacement);
    } else {
      orvane_core::utf8::append(out, u);
    }
  }
  return out;
}

}  // namespace orvane::vst
