/*
 * Answers ASCII case and class questions by plain comparison and passes other characters to a
 * C.UTF-8 locale object, made on first use and shared from then on. The whole-text overloads
 * decode, map and re-encode one character at a time through one template.
 */
#include "base/utf8.hpp"

#include <locale.h>
#include <wctype.h>

#include <cwctype>

namespace orvane_core::utf8 {

namespace {

// The system's Unicode character classes and case mapping, made once.
locale_t unicode_ctype() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // The second name is tried only when the first gives no locale. If both fail, the null result
    // is kept for good, and the callers test for it.
    if (l == static_cast<locale_t>(0)) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

template <class Map>
std::string mapped(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t c = next(text, at);
    // A genuine U+FFFD in the text lands here too; copying the source slice keeps its three bytes,
    // or the single ill-formed byte, unchanged.
    if (c == kReplacement)
      out.append(text.substr(start, at - start));
    else
      append(out, map(c));
  }
  return out;
}

}  // namespace

char32_t lower(char32_t c) noexcept {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
  const locale_t loc = unicode_ctype();
  if (loc == static_cast<locale_t>(0)) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
}

char32_t upper(char32_t c) noexcept {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
  const locale_t loc = unicode_ctype();
  if (loc == static_cast<locale_t>(0)) return c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc));
}

bool is_alnum(char32_t c) noexcept {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const locale_t loc = unicode_ctype();
  return loc != static_cast<locale_t>(0) && iswalnum_l(static_cast<wint_t>(c), loc);
}

std::string lower(std::string_view text) {
  return mapped(text, [](char32_t c) { return lower(c); });
}

std::string upper(std::string_view text) {
  return mapped(text, [](char32_t c) { return upper(c); });
}

}  // namespace orvane_core::utf8
