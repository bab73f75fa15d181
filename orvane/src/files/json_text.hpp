#pragma once
// JSON text as the house writes it: members in ascending byte order of
// their keys, numbers in their shortest round-trip form (fixed notation with
// ".0" on whole numbers while the decimal exponent lies in -5..15, otherwise
// scientific: the console program's reports write the exponent signed,
// 1e+16, preset files without a "+", 1e16), non-finite numbers as null.
// Pretty: two spaces a level, ": " after keys, "[]" and "{}" when empty, no
// line break after the last closing bracket.
#include <string>

#include <nlohmann/json.hpp>

namespace orvane::files {

// How an exponent's sign is written when it is positive.
enum class Exponent : unsigned char { Signed, Unsigned };

std::string json_number(double value, Exponent exponent = Exponent::Signed);
std::string json_pretty(const nlohmann::json& value, Exponent exponent = Exponent::Signed);
std::string json_compact(const nlohmann::json& value, Exponent exponent = Exponent::Signed);
// The same, members in the order they were put in (a report that fixes its own order).
std::string json_pretty(const nlohmann::ordered_json& value);

}  // namespace orvane::files
