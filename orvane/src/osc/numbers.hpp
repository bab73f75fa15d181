#pragma once
// Numbers as the server reads them from arguments: an Int exactly, a finite
// Float as it is or rounded (halves away from zero) to a saturating signed
// 64-bit integer; anything else is no number.
#include <cmath>
#include <cstdint>
#include <optional>

#include "base/convert.hpp"
#include "osc/wire.hpp"

namespace orvane::osc {

inline std::optional<double> number_of(const Arg& a) noexcept {
  if (a.is_int()) return a.i;
  if (a.is_float() && std::isfinite(a.f)) return a.f;
  return std::nullopt;
}

inline std::optional<std::int64_t> rounded_number(const Arg& a) noexcept {
  if (a.is_int()) return a.i;
  if (a.is_float() && std::isfinite(a.f)) return orvane_core::saturating_cast<std::int64_t>(std::round(double{a.f}));
  return std::nullopt;
}

}  // namespace orvane::osc
