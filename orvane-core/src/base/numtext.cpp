#include "base/numtext.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace orvane_core {

std::string short_number(double value) {
  if (std::isnan(value)) return "NaN";
  // Fixed notation without a precision is the shortest round-trip form that
  // uses no exponent; the largest finite double needs 309 digits plus sign.
  std::array<char, 400> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  if (ec != std::errc{}) return "nan";
  return std::string(buf.data(), end);
}

}  // namespace orvane_core
