#pragma once
// The texts the screen shows for knob values: the named choices of the
// choice knobs, and every other value in a rounding fitted to its range.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "frame/params.hpp"

namespace orvane::live {

// The named choices of a choice knob, in value order; none for other knobs.
std::optional<std::span<const std::string_view>> choices_of(std::string_view knob);

// The value in fixed point: 0 decimals from 100 up (and for whole numbers
// from 10), 1 below that, 2 below 10, and never fewer than the knob's range
// needs (a range of 1.5 shows hundredths). No unit.
std::string fmt_knob(double value, const orvane_core::ParamSpec& spec);

// A choice knob's choice at the rounded, clamped value; else fmt_knob.
std::string knob_text(double value, const orvane_core::ParamSpec& spec);

}  // namespace orvane::live
