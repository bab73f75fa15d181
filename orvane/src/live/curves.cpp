// The curve editor's App side: seven knobs may vary over the keyboard by
// eight offsets, one an octave from C1 to C8. Opening records an undo step
// and the knob as it was, so that cancelling can put it back exactly.
#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "live/app.hpp"
#include "live/label.hpp"

namespace orvane::live {

namespace {

using namespace std::chrono_literals;
using orvane_core::params::Bars;

constexpr auto kDragPause = 250ms;

bool curve_knob(std::string_view knob) {
  const auto& names = orvane_core::params::kCurveNames;
  return std::find(names.begin(), names.end(), knob) != names.end();
}

// The knob must have a registry row, since the index is used unchecked.
const orvane_core::ParamSpec& spec_of(std::string_view knob) {
  return orvane_core::params::registry()[*orvane_core::Params::index(knob)];
}

}  // namespace

void App::open_curve(std::string_view knob) {
  if (!curve_knob(knob)) return;
  const auto shown = visible();
  if (const auto at = std::find(shown.begin(), shown.end(), knob); at != shown.end())
    chosen_knob = static_cast<std::size_t>(at - shown.begin());
  // Taken before anything is edited, because cancel_curve drops the newest step again. Confirming
  // leaves it, so Undo can bring the old curve back.
  push_undo();
  curve_before = params.curve(knob).value_or(Bars{});
  value_before = params.get(knob);
  // Bar 3 counts from 0, so the editor starts on C4.
  dialog = Dialog{Curve{3, std::string(knob)}};
}

void App::set_curve_bar(std::string_view knob, std::size_t bar, double offset) {
  const auto& spec = spec_of(knob);
  const double v = params.get(knob);
  // The power of ten at or below a hundredth of the knob's range, never under 0.01: a range of 24
  // gives 0.24 and so steps of 0.1.
  const double step = std::max(0.01, std::pow(10.0, std::floor(std::log10((spec.max - spec.min) / 100.0))));
  // Clamped after rounding, so that value plus offset can reach the very end of the range: at
  // 11.95 with a maximum of 12, an offset of 0.3 becomes 0.05.
  const double wanted = std::clamp(std::round(offset / step) * step, spec.min - v, spec.max - v);
  Bars bars = params.curve(knob).value_or(Bars{});
  // A drag that stays within one step changes nothing and so doesn't put the rebuild off again.
  if (std::fabs(bars[bar] - wanted) >= 1e-12) {
    bars[bar] = wanted;
    if (params.set_curve(knob, bars)) rebuild_at = platform.clock->now() + kDragPause;
  }
  if (dialog)
    if (auto* editor = std::get_if<Curve>(&*dialog)) editor->bar = bar;
}

std::array<double, 8> App::curve_values(std::string_view knob) const {
  const auto& spec = spec_of(knob);
  const double v = params.get(knob);
  const Bars bars = params.curve(knob).value_or(Bars{});
  std::array<double, 8> out{};
  // Clamped because the knob may have moved since the offsets were set.
  for (std::size_t i = 0; i < 8; ++i) out[i] = std::clamp(v + bars[i], spec.min, spec.max);
  return out;
}

// Takes values, not offsets, the reverse of curve_values. Eight equal values become the knob's own
// value with zero offsets; otherwise the knob stays and the offsets are measured from it. With the
// knob at 2, eight 3s set it to 3, while seven 3s and a 4 leave it at 2 with offsets of 1 and 2.
void App::put_curve_values(std::string_view knob, const std::array<double, 8>& values) {
  const auto& spec = spec_of(knob);
  std::array<double, 8> clamped{};
  for (std::size_t i = 0; i < 8; ++i) clamped[i] = std::clamp(values[i], spec.min, spec.max);
  const double v = params.get(knob);
  const auto curve = params.curve(knob);
  const bool flat =
      std::all_of(clamped.begin(), clamped.end(), [&](double x) { return std::fabs(x - clamped[0]) <= 1e-9; });
  if (flat) {
    (void)params.set(knob, clamped[0]);
    (void)params.set_curve(knob, Bars{});
  } else {
    Bars bars{};
    for (std::size_t i = 0; i < 8; ++i) bars[i] = clamped[i] - v;
    (void)params.set_curve(knob, bars);
  }
  if (params.get(knob) == v && params.curve(knob) == curve) return;
  rebuild_at = platform.clock->now() + kDragPause;
}

void App::cancel_curve() {
  if (!dialog) return;
  Dialog closed = std::move(*dialog);
  dialog.reset();
  const auto* editor = std::get_if<Curve>(&closed);
  if (!editor) return;
  const std::string& knob = editor->knob;
  // Put back and rebuilt, without the drag pause, only when something was changed.
  if (params.curve(knob).value_or(Bars{}) != curve_before || params.get(knob) != value_before) {
    (void)params.set(knob, value_before);
    (void)params.set_curve(knob, curve_before);
    rebuild_at = platform.clock->now();
  }
  if (!undo.empty()) undo.pop_back();
  status = fmt::format("{}: its curve is back as it was.", label(knob));
}

}  // namespace orvane::live
