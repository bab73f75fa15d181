#include "text16.hpp"

#include <algorithm>
#include <cstring>

namespace orvane::vst {

void fill8(char* field, std::size_t size, std::string_view text) noexcept {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

void fill16(char16_t* field, std::size_t size, std::string_view utf8) noexcept {
  std::fill(field, field + size, u'\0');
  std::size_t out = 0;
  auto put = [&](char32_t c) {
    if (c >= 0x10000) {
      if (out + 2 > size - 1) {
        return false;
      }
      c -= 0x10000;
      field[out++] = static_cast<char16_t>(0xD800 + (c >> 10));
      field[out++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
      return true;
    }
    if (out + 1 > size - 1) {
      return false;
    }
    field[out++] = static_cast<char16_t>(c);
    return true;
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    char32_t c = len == 1 ? (b < 0x80 ? b : 0xFFFD) : b & (0x3F >> (len - 1));
    if (i + len > utf8.size()) {
      c = 0xFFFD;
      i = utf8.size();
    } else {
      for (std::size_t k = 1; k < len; ++k) {
        c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
      }
      i += len;
    }
    if (!put(c)) {
      break;
    }
  }
}

std::string utf8_of(const char16_t* text, std::size_t most) {
  std::string out;
  auto put = [&](char32_t c) {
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
  };
  std::size_t n = 0;
  while (n < most && text[n] != 0) {
    ++n;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      put(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      put(0xFFFD);
    } else {
      put(u);
    }
  }
  return out;
}

}  // namespace orvane::vst
