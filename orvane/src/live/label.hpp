#pragma once
// The short label a parameter is shown by on the screen and in listings.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::live {

// A fixed label for names whose readable form would not do; otherwise the
// name without a "voice_" prefix, underscores as spaces, first letter raised.
std::string label(std::string_view name);

// Byte offset where character n (from 0) of a UTF-8 text starts, or the
// text's length when it has n characters or fewer.
std::size_t byte_at(std::string_view text, std::size_t n);
// How many characters a UTF-8 text holds (a broken byte counts as one).
std::size_t characters(std::string_view text);
// An error text as a status line quotes it inside a sentence of its own:
// without its trailing full stops.
std::string_view without_full_stops(std::string_view text);

}  // namespace orvane::live
