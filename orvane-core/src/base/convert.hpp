#pragma once
// Saturating float-to-integer conversion. A plain cast of an out-of-range or
// NaN float is undefined behaviour in C++; here NaN gives 0, values beyond the
// integer's range are kept to it, and everything else truncates toward zero.
#include <cmath>
#include <concepts>
#include <limits>

namespace orvane_core {

template <std::integral Int, std::floating_point Float>
constexpr Int saturating_cast(Float value) noexcept {
  if (std::isnan(value)) return 0;
  constexpr auto lo = std::numeric_limits<Int>::lowest();
  constexpr auto hi = std::numeric_limits<Int>::max();
  // Compare in long double so that hi (e.g. 2^64 - 1) is not rounded down into
  // range before the test.
  const auto v = static_cast<long double>(value);
  if (v <= static_cast<long double>(lo)) return lo;
  if (v >= static_cast<long double>(hi)) return hi;
  return static_cast<Int>(value);
}

}  // namespace orvane_core
