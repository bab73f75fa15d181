// The App's knob layer: setting a knob of the edited sound with its
// rounding, snap and clamp, nudging and adjusting the chosen slider, rolling
// the sound knobs at random, stepping the Dynamic range setting and choosing
// the slider view. None of them builds an engine: each moves the rebuild
// time, pushes a live gain or asks for slot builds.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "base/numtext.hpp"
#include "base/panic.hpp"
#include "base/rng.hpp"
#include "live/app.hpp"
#include "live/knob_text.hpp"
#include "live/settings.hpp"
#include "live/sound_knobs.hpp"
#include "mix/dynamics.hpp"

namespace orvane::live {

namespace {

using namespace std::chrono_literals;
using orvane_core::Params;
using orvane_core::ParamSpec;

constexpr auto kDragPause = 250ms;
constexpr auto kRollPause = 100ms;

// The registry row of a knob; a name outside the registry is a programming
// error.
std::size_t row_of(std::string_view knob) {
  const auto row = Params::index(knob);
  if (!row) orvane_core::panic("known parameter");
  return *row;
}

bool seed_knob(std::string_view name) { return name == "seed" || name == "template" || name == "variation_seed"; }

// The keyboard's step: one choice, else the power of ten nearest below a
// hundredth of the range.
double nudge_step(const ParamSpec& spec) {
  if (choices_of(spec.name)) return 1.0;
  return std::pow(10.0, std::floor(std::log10((spec.max - spec.min) / 100.0)));
}

}  // namespace

void App::set_knob_to(std::string_view knob, double value, bool fine) {
  const std::size_t row = row_of(knob);
  const ParamSpec& spec = orvane_core::params::registry()[row];
  const double step = (spec.max - spec.min) / 1000.0;
  double v = std::clamp(value, spec.min, spec.max);
  const bool seed = seed_knob(spec.name);
  if (seed || choices_of(spec.name))
    v = std::round(v);
  else if (spec.name.starts_with("eq_"))
    v = fine ? std::round(v * 10.0) / 10.0 : std::round(v * 2.0) / 2.0;
  else
    v = std::round(v / step) * step;
  if (!seed && std::fabs(v - spec.default_value) < step / 2.0) v = spec.default_value;
  if (spec.name == "character" && params.get("seed_knobs") != 0.0) {
    // Character strength sets the six seed settings again.
    (void)params.set("seed_knobs", 0.0);
    (void)params.set("template", 0.0);
  }
  const double old = params.values[row];
  v = std::clamp(v, spec.min, spec.max);
  if (!params.set(spec.name, v)) return;
  if (spec.name == "gain")
    push_gain(edited);
  else
    rebuild_at = platform.clock->now() + kDragPause;
  copies_follow(spec.name, old, v);
}

void App::nudge(double steps) {
  const auto knob = selected();
  if (!knob) return;
  const ParamSpec& spec = orvane_core::params::registry()[row_of(*knob)];
  const double step = nudge_step(spec);
  const double v = std::clamp((steps + std::round(params.get(spec.name) / step)) * step, spec.min, spec.max);
  if (params.set(spec.name, v)) rebuild_at = platform.clock->now() + kDragPause;
}

void App::adjust(double fraction) {
  const auto knob = selected();
  if (!knob) return;
  const ParamSpec& spec = orvane_core::params::registry()[row_of(*knob)];
  const double change =
      choices_of(spec.name) ? (std::signbit(fraction) ? -1.0 : 1.0) : fraction * (spec.max - spec.min);
  set_knob_to(spec.name, params.get(spec.name) + change, false);
}

void App::roll(std::span<const double> base) {
  // The system clock gives 0 for a time before 1970, which seeds as 1.
  const std::uint64_t ns = platform.clock->wall_ns();
  orvane_core::SplitMix64 draws((ns == 0 ? 1 : ns) ^ orvane_core::SplitMix64::kIncrement);
  const auto registry = orvane_core::params::registry();
  for (std::string_view knob : sound_knobs(params.get("engine") >= 0.5)) {
    const std::size_t row = row_of(knob);
    const ParamSpec& spec = registry[row];
    // A bell-shaped move of about 0.03 of the range, at most 0.08.
    const double u = std::clamp(draws.normal_like() * 0.03, -0.08, 0.08);
    double lower = spec.min;
    double upper = spec.max;
    if (knob == "damper") lower = 0.45;
    if (knob == "strike") upper = 1.5;
    if (knob == "sustain") lower = 0.3;
    const double from = row < base.size() ? base[row] : params.values[row];
    const double moved =
        lower > 0.0 && upper / lower >= 8.0 ? from * std::pow(upper / lower, u) : from + u * (upper - lower);
    (void)params.set(knob, std::clamp(moved, std::min(lower, from), std::max(upper, from)));
  }
  rebuild_at = platform.clock->now() + kRollPause;
}

void App::step_dynamics(bool up) {
  std::optional<double> own = own_range();
  if (!own) {
    // The one measurement the main thread waits for: the user stepped the
    // setting before a watcher answered.
    Params sound = compare && compare->hearing_theirs ? compare->theirs : params;
    const auto table =
        orvane_core::mix::dynamics::levels(sound, player.rate(), build_options.quality, build_options.seed);
    own = -(*table)[1];
    kept_range = std::pair{std::move(sound), *own};
  }
  const double rounded = std::round(*own);
  const double from = dynamics > 0.0 ? dynamics : rounded;
  double next = std::clamp(from + (up ? 1.0 : -1.0), 6.0, 60.0);
  if (next == rounded) next = 0.0;
  dynamics = next;
  build_options.dynamics = next;
  if (settings_path) keep_setting(*settings_path, "dynamics", orvane_core::short_number(next));
  for (std::size_t i = 0; i < kSlots; ++i)
    if (on[i]) start_build_slot(i);
  if (compare) start_build_slot(4);
  status = fmt::format("Dynamic range: {}.", dynamics_said());
}

void App::set_sliders(std::uint8_t level) {
  const auto chosen = selected();
  sliders = std::clamp<std::uint8_t>(level, 1, 3);
  const auto now_visible = visible();
  const auto found = chosen ? std::find(now_visible.begin(), now_visible.end(), *chosen) : now_visible.end();
  chosen_knob = found == now_visible.end() ? 0 : static_cast<std::size_t>(found - now_visible.begin());
  if (settings_path) keep_setting(*settings_path, "sliders", fmt::format("{}", sliders));
  static constexpr std::array<std::string_view, 3> kNames = {"hidden", "mix & touch (the bottom row)", "all"};
  status = fmt::format("Piano settings: {}.", kNames[sliders - 1]);
}

}  // namespace orvane::live
