#include "console/listing.hpp"

#include <fmt/format.h>

#include "base/numtext.hpp"
#include "params.hpp"

namespace orvane::console {
namespace {

// Pads to a width counted in characters (UTF-8), never cutting.
std::string pad_right(std::string_view s, std::size_t width) {
  std::size_t chars = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++chars;
  std::string out(s);
  if (chars < width) out.append(width - chars, ' ');
  return out;
}
std::string pad_left(std::string_view s, std::size_t width) {
  std::string out(s);
  if (out.size() < width) out.insert(0, width - out.size(), ' ');
  return out;
}

}  // namespace

Output list_params(bool /*json*/) {
  Output o;
  for (const auto& row : orvane_core::params::registry()) {
    o.out += fmt::format("{} {} [{} .. {}]  {}\n", pad_right(row.name, 20),
                         pad_left(orvane_core::short_number(row.default_value), 7),
                         orvane_core::short_number(row.min), orvane_core::short_number(row.max), row.doc);
  }
  return o;
}

}  // namespace orvane::console
