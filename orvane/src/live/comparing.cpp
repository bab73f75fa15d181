// Comparing the edited sound with another preset: its first layer sounds in
// slot 4 with the edited slot's routing, one key switches which of the two
// is heard, and knobs are moved from ours towards theirs one at a time.
#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "live/app.hpp"
#include "live/preset_ids.hpp"
#include "mix/layers.hpp"

namespace orvane::live {

namespace {

using namespace std::chrono_literals;
using orvane_core::Params;
using orvane_core::params::Bars;

constexpr auto kSetPause = 250ms;

bool voices(const Params& p) { return p.get("engine") >= 0.5; }

bool bars_differ(const Bars& a, const Bars& b) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return true;  // a NaN never equals
  return false;
}

}  // namespace

std::vector<Panel> Compare::panels(const Params& a, const Params& b) {
  const bool va = voices(a);
  if (va == voices(b)) return groups(va);
  // The piano's eleven, then the voices' own ten.
  const auto all = live::panels();
  return {all.begin(), all.end()};
}

bool Compare::differs(std::string_view knob, const Params& a, const Params& b) {
  const auto row = Params::index(knob);
  if (!row) return false;
  if (std::fabs(a.values[*row] - b.values[*row]) > 1e-9) return true;
  const auto name = orvane_core::params::registry()[*row].name;
  const auto ca = a.curve(name);
  const auto cb = b.curve(name);
  if (ca.has_value() != cb.has_value()) return true;
  return ca && bars_differ(*ca, *cb);
}

void App::start_compare(std::string_view id, std::FILE* err) {
  auto read = preset_by_id(id);
  if (!read) {
    const std::string name = preset_name_of(id);
    std::fprintf(err, "%s\n", fmt::format("preset {}: {}", name, read.error()).c_str());
    status = fmt::format(
        "Can't open the preset \u201c{}\u201d: the file is damaged or was made by another version of Cantiva.", name);
    return;
  }
  Compare c;
  c.theirs = std::move(read->params);
  c.mine = params;
  c.name = std::move(read->name);
  c.mine_name = preset_name;
  c.layered = read->layered;
  const auto looked = Compare::panels(c.mine, c.theirs);
  for (const Panel& panel : looked)
    for (const std::string_view knob : panel.knobs)
      if (Compare::differs(knob, c.mine, c.theirs)) c.differing.emplace_back(panel.name, knob);
  // A parameter on none of those panels, by registry row (a panel may name
  // it by an alias).
  std::vector<bool> shown(orvane_core::params::kParamCount, false);
  for (const Panel& panel : looked)
    for (const std::string_view knob : panel.knobs)
      if (const auto row = Params::index(knob)) shown[*row] = true;
  const auto reg = orvane_core::params::registry();
  for (std::size_t i = 0; i < reg.size() && !c.other_differ; ++i)
    c.other_differ = !shown[i] && Compare::differs(reg[i].name, c.mine, c.theirs);
  const std::size_t n = c.differing.size() + (c.other_differ ? 1 : 0);
  c.hearing_theirs = compare && compare->hearing_theirs;
  compare = std::move(c);
  start_build_slot(4);
  dialog = Comparison{};
  status = fmt::format("Comparing with {}: {} slider{} differ{}. Tab switches between the two.", compare->name, n,
                       n == 1 ? "" : "s", n == 1 ? "s" : "");
}

void App::compare_set(std::string_view knob, double position) {
  if (!compare) return;
  const auto row = Params::index(knob);
  if (!row) return;
  const std::string_view name = orvane_core::params::registry()[*row].name;
  const double f = std::isnan(position) ? 0.0 : std::clamp(position, 0.0, 1.0);
  const double m = compare->mine.values[*row];
  const double t = compare->theirs.values[*row];
  if (!compare->taken) {
    push_undo();
    compare->taken = true;
  }
  const auto mine_curve = compare->mine.curve(name);
  const auto their_curve = compare->theirs.curve(name);
  if (mine_curve || their_curve) {
    // A sound without a curve counts as eight zeros.
    const Bars a = mine_curve.value_or(Bars{});
    const Bars b = their_curve.value_or(Bars{});
    Bars blended = b;
    if (f < 1.0)
      for (std::size_t i = 0; i < blended.size(); ++i) blended[i] = a[i] + (b[i] - a[i]) * f;
    (void)params.set_curve(name, blended);
  }
  if (f > 0.0 && f < 1.0) {
    set_knob_to(name, m + (t - m) * f, false);
    return;
  }
  (void)params.set(name, f >= 1.0 ? t : m);
  rebuild_at = platform.clock->now() + kSetPause;
}

void App::compare_hear(bool theirs) {
  if (!compare) return;
  compare->hearing_theirs = theirs;
  push_audible();
  status = theirs ? fmt::format("Hearing {}. Tab goes back to yours.", compare->name)
                  : fmt::format("Hearing yours. Tab switches to {}.", compare->name);
}

void App::end_compare() {
  if (!compare) return;
  const Compare ended = std::move(*compare);
  compare.reset();
  // The compared sound rings out: its notes are let go, not cut.
  player.layers([](orvane_core::mix::LayerMix& mix) { mix.retire(4, true); });
  push_audible();
  if (dialog && std::holds_alternative<Comparison>(*dialog)) dialog.reset();
  status = ended.taken ? fmt::format("The sliders taken from {} are kept. Undo takes them back.", ended.name)
                       : fmt::format("The comparison with {} is closed.", ended.name);
}

}  // namespace orvane::live
