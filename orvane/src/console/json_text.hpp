#pragma once
// JSON text as the console program writes it: members in ascending byte
// order of their keys, numbers in their shortest round-trip form (fixed
// notation with ".0" on whole numbers while the decimal exponent lies in
// -5..15, otherwise scientific with a signed exponent: 1e+16, 2.5e-7),
// non-finite numbers as null. Pretty: two spaces a level, ": " after keys.
#include <string>

#include <nlohmann/json.hpp>

namespace orvane::console {

std::string json_number(double value);
std::string json_pretty(const nlohmann::json& value);
std::string json_compact(const nlohmann::json& value);
// The same, members in the order they were put in (a report that fixes its own order).
std::string json_pretty(const nlohmann::ordered_json& value);

}  // namespace orvane::console
