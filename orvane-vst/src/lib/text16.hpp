#pragma once
// Text fields of the host's records: zeroed whole, then filled with UTF-8
// bytes or UTF-16 code units and a terminating zero; and UTF-16 read back
// to UTF-8 up to its first zero, unpaired surrogates as U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::vst {

void fill8(char* field, std::size_t size, std::string_view text) noexcept;
void fill16(char16_t* field, std::size_t size, std::string_view utf8) noexcept;
std::string utf8_of(const char16_t* text, std::size_t most);

}  // namespace orvane::vst
