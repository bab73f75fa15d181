#pragma once
// Saturating float-to-integer conversion. A plain cast of an out-of-range or
// NaN float is undefined behaviour in C++; here NaN gives 0, values beyond the
// integer's range are kept to it, and everything else truncates toward zero.
#include <cmath>
#include <concepts>
#include <cstdint>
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

// The three counts the renderers take from times: x cut toward zero, x
// rounded (halves away from zero) and the next whole number at or above x,
// each kept to 0 ... 2^64 - 1 with NaN as 0.
inline std::uint64_t count_of(double x) noexcept { return saturating_cast<std::uint64_t>(x); }
inline std::uint64_t rounded_count(double x) noexcept { return saturating_cast<std::uint64_t>(std::round(x)); }
inline std::uint64_t ceiling_count(double x) noexcept { return saturating_cast<std::uint64_t>(std::ceil(x)); }

}  // namespace orvane_core
