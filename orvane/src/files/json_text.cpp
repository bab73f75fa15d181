/*
 * Turns JSON values into text, either indented by two spaces a level or on one line, with
 * floating-point numbers spelled by json_number instead of the library's dump. The public
 * functions each start an empty string and pass it to one recursive writer, which appends to it
 * and carries the depth down.
 */
#include "files/json_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace orvane::files {

std::string json_number(double v, Exponent exponent) {
  if (!std::isfinite(v)) return "null";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  std::array<char, 64> buf{};
  // With no precision given, to_chars yields the fewest digits that read back as the same double,
  // which 64 bytes always hold.
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
  std::string sci(buf.data(), end);  // "-d.ddde+XX"
  const auto e = sci.find('e');
  const int exp10 = std::atoi(sci.c_str() + e + 1);
  std::string mantissa = sci.substr(0, e);
  const bool negative = mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  std::string out = negative ? "-" : "";
  // From 1e-5 up to just below 1e16 the number is written out plainly; beyond that, 1e16 becomes
  // "1e+16" with Exponent::Signed and "1e16" otherwise.
  if (exp10 < -5 || exp10 > 15) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += '.' + digits.substr(1);
    out += fmt::format("e{}{}", exp10 < 0 ? "-" : exponent == Exponent::Signed ? "+" : "", std::abs(exp10));
    return out;
  }
  // 0.0012 has digits "12" and exp10 -3, so two zeros go between "0." and the digits.
  if (exp10 < 0) return out + "0." + std::string(static_cast<std::size_t>(-exp10 - 1), '0') + digits;
  // Digits before the point: 1500 has "15" and point 4, so two zeros and ".0" follow; 12.5 has
  // "125" and point 2.
  const auto point = static_cast<std::size_t>(exp10) + 1;
  if (digits.size() <= point) return out + digits + std::string(point - digits.size(), '0') + ".0";
  return out + digits.substr(0, point) + "." + digits.substr(point);
}

namespace {

template <class Json>
void write(const Json& j, std::string& out, int indent, bool pretty, Exponent exponent) {
  const auto pad = [&](int level) {
    if (pretty) out += '\n' + std::string(static_cast<std::size_t>(2 * level), ' ');
  };
  switch (j.type()) {
    case nlohmann::detail::value_t::object: {
      // Returning early keeps pad from putting a line break between the braces.
      if (j.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {  // std::map: keys in byte order; ordered_json: as built
        if (!first) out += ',';
        first = false;
        pad(indent + 1);
        // Wrapping the key as a JSON string lets dump quote and escape it.
        out += nlohmann::json(it.key()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        out += pretty ? ": " : ":";
        write(it.value(), out, indent + 1, pretty, exponent);
      }
      pad(indent);
      out += '}';
      return;
    }
    case nlohmann::detail::value_t::array: {
      if (j.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& e : j) {
        if (!first) out += ',';
        first = false;
        pad(indent + 1);
        write(e, out, indent + 1, pretty, exponent);
      }
      pad(indent);
      out += ']';
      return;
    }
    case nlohmann::detail::value_t::number_float:
      out += json_number(j.template get<double>(), exponent);
      return;
    // The replace handler turns ill-formed UTF-8 into U+FFFD, where dump's default would throw.
    default:
      out += j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return;
  }
}

}  // namespace

std::string json_pretty(const nlohmann::json& value, Exponent exponent) {
  std::string out;
  write(value, out, 0, true, exponent);
  return out;
}

std::string json_compact(const nlohmann::json& value, Exponent exponent) {
  std::string out;
  write(value, out, 0, false, exponent);
  return out;
}

}  // namespace orvane::files

namespace orvane::files {

// Keys keep their insertion order here.
std::string json_pretty(const nlohmann::ordered_json& value) {
  std::string out;
  write(value, out, 0, true, Exponent::Signed);
  return out;
}

}  // namespace orvane::files
