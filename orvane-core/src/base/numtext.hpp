#pragma once
// Number text for messages: the shortest decimal that reads back to the same
// double, never with an exponent and never with a trailing ".0"
// (1 -> "1", 0.1 -> "0.1", 1e21 -> "1000000000000000000000"); the values
// that are not finite read "inf", "-inf" and "NaN".
#include <string>

namespace orvane_core {

std::string short_number(double value);

}  // namespace orvane_core
