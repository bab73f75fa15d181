// The curve dialog: a slider's value on the keys around each C from C1 to
// C8 as eight bars, drawn by dragging, stepped by the wheel, flattened or
// moved up or down as a whole. The body draws the bars from the App's
// curve and records the frame's asks; after it, each ask re-reads the
// curve and writes it back through the App, its values on the slider's
// step and within its range.
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "base/panic.hpp"
#include "live/knob_text.hpp"
#include "live/label.hpp"
#include "window/body_text.hpp"
#include "window/editing.hpp"
#include "window/kit.hpp"

namespace orvane::window {

namespace {

constexpr Colour kPurple = rgba(200, 90, 210), kGold = rgba(235, 200, 50);
constexpr Colour kOuterLine = rgba(52, 58, 70), kInnerLine = rgba(30, 34, 44);

ImVec2 at(float x, float y) { return {x, y}; }
ImU32 col(Colour c) { return ImGui::GetColorU32(c); }

// The registry row by a linear search: a curve dialog is only ever opened
// for a registry slider.
const orvane_core::ParamSpec& row_of(std::string_view knob) {
  for (const auto& spec : orvane_core::params::registry())
    if (spec.name == knob) return spec;
  orvane_core::panic("known parameter");
}

// The step's decimals, 0 to `most`.
int decimals(double step, int most) {
  // The power of ten read off the step: 0.01 gives 2, 0.1 gives 1, and 1 or 10 give 0. The step
  // has to be above zero, which curve_step sees to.
  return static_cast<int>(std::clamp(std::ceil(-std::log10(step)), 0.0, static_cast<double>(most)));
}

// The cast matters: isspace is undefined for negative values, and a plain char holding a byte of a
// non-ASCII character can be negative. The result is a view into the argument.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A dialog button with its hover text.
bool act_with_tip(std::string_view label, Colour fill, std::string_view tip) {
  const bool clicked = gui::act(label, fill);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", static_cast<int>(tip.size()), tip.data());
  return clicked;
}

using body::space;

}  // namespace

// The largest power of ten not above a hundredth of the range, and at least 0.01. A range of 100
// gives 1, a range of 24 gives 0.1 (0.24 rounded down), and a range of 0.5 gives 0.01.
double curve_step(const orvane_core::ParamSpec& spec) {
  const double range = spec.max - spec.min;
  // Also catches a reversed or NaN range, for which the logarithm below has no usable answer.
  if (!(range > 0.0)) return 0.01;
  return std::max(std::pow(10.0, std::floor(std::log10(range / 100.0))), 0.01);
}

double curve_snap(double value, const orvane_core::ParamSpec& spec) {
  const double step = curve_step(spec);
  // Multiplying back leaves binary residue: with a step of 0.1, 0.27 becomes 3 × 0.1 =
  // 0.30000000000000004. Rounding to the step's decimals below makes it 0.3.
  const double on_step = std::round(value / step) * step;
  const double scale = std::pow(10.0, decimals(step, 2));
  // Clamped last, so that the ends of the range can be reached even when they do not lie on a
  // step.
  return std::clamp(std::round(on_step * scale) / scale, spec.min, spec.max);
}

std::string curve_readout(double value, double step) {
  const int d = decimals(step, 4);
  std::string text = fmt::format("{:.{}f}", value, d);
  // Text of nothing but zeros, a point and a sign is zero: -0.04 shown with one decimal would read
  // "-0.0", and is written as "0.0".
  if (text.find_first_not_of("-0.") == std::string::npos) text = fmt::format("{:.{}f}", 0.0, d);
  return text;
}

// Moves all bars by the same amount, cut short where the first of them meets the range. With a
// range of 0 to 10 and bars from 2 to 9, a shift of 5 becomes 1, so the shape is kept instead of
// flattened against the top.
std::array<double, 8> curve_shifted(std::array<double, 8> values, const orvane_core::ParamSpec& spec, double by) {
  const auto [least, most] = std::minmax_element(values.begin(), values.end());
  const double down = spec.min - *least, up = spec.max - *most;
  // Bars spread wider than the range leave no shift that keeps them all
  // inside it.
  const double s = down <= up ? std::clamp(by, down, up) : 0.0;
  for (double& v : values) v += s;
  return values;
}

// Changes nothing in the App: it works on a copy of the eight values and returns what was asked,
// for apply_curve to carry out.
CurveAsked curve_body(const live::App& app, std::string_view knob, std::size_t selected, const FrameFeel& feel) {
  CurveAsked asked;
  const orvane_core::ParamSpec& spec = row_of(knob);
  const double lo = spec.min, hi = spec.max;
  const std::array<double, 8> values = app.curve_values(knob);
  const double step = curve_step(spec);
  const std::string label = live::label(knob);
  // Used as an index below, so it is held to the eight bars.
  selected = std::min<std::size_t>(selected, 7);

  {
    const std::string_view text =
        "Each bar is this slider's value on the keys around that C, from the lowest keys on the left to the "
        "highest on the right. The keys between two Cs go evenly from one to the other.";
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(palette::kGrey));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
  }

  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // One invisible widget covers the whole drawing, so a drag begun on it goes on when the pointer
  // leaves it. The bars are only painted over it.
  ImGui::InvisibleButton("##curve", ImVec2(630.0f, 250.0f));
  const bool held = ImGui::IsItemActive();
  const Rect area{origin.x, origin.y, origin.x + 630.0f, origin.y + 250.0f};
  // The margins leave room for the scale's numbers on the left and the C names below. The plot is
  // 560 wide, so each bar gets k = 70 points, and 210 high.
  const float left = area.left + 62.0f, right = area.right - 8.0f;
  const float top = area.top + 12.0f, bottom = area.bottom - 28.0f;
  const float k = (right - left) / 8.0f;
  const auto y_of = [&](double u) {
    const double t = hi > lo ? std::clamp((u - lo) / (hi - lo), 0.0, 1.0) : 0.0;
    return bottom - static_cast<float>(t) * (bottom - top);
  };
  // 150 points into the plot is 150 / 70 = 2.14, so bar 2, which is C3. A pointer beyond either
  // side gives the first or the last bar.
  const auto bar_at = [&](float x) {
    return static_cast<std::size_t>(std::clamp(std::floor((x - left) / k), 0.0f, 7.0f));
  };

  const ImGuiIO& io = ImGui::GetIO();
  // Without a mouse ImGui reports a far-off position, which the clamping would turn into an edit
  // of an outer bar.
  const bool known = ImGui::IsMousePosValid();
  const float px = io.MousePos.x, py = io.MousePos.y;
  if (held && feel.pointer_moved && known) {
    const double t = std::clamp(static_cast<double>((bottom - py) / (bottom - top)), 0.0, 1.0);
    asked.bar_edit = CurveAsked::BarEdit{std::string(knob), bar_at(px), lo + (hi - lo) * t, false};
  }
  // The wheel counts only inside the plot, not over its margins, and replaces a drag made in the
  // same frame. The sum may pass the range; curve_snap brings it back.
  if (feel.wheel_steps != 0 && known && px >= left && px <= right && py >= top && py <= bottom) {
    const std::size_t b = bar_at(px);
    const double by = feel.fine ? step : 5.0 * step;
    asked.bar_edit = CurveAsked::BarEdit{std::string(knob), b, values[b] + feel.wheel_steps * by, feel.fine};
  }

  ImDrawList* painter = ImGui::GetWindowDrawList();
  for (int j = 0; j <= 4; ++j) {
    const double v = lo + j / 4.0 * (hi - lo);
    const float y = y_of(v);
    painter->AddLine(at(left, y), at(right, y), col(j == 0 || j == 4 ? kOuterLine : kInnerLine), 1.0f);
    const std::string text = live::fmt_knob(v, spec);
    // trimmed gives a view into `text`, which is why the text is kept in a variable until it is
    // drawn.
    text_at(painter, left - 8.0f, y, Anchor::RightCentre, trimmed(text), mono(10.5f), palette::kGrey);
  }
  std::array<ImVec2, 8> tops{};
  for (std::size_t i = 0; i < 8; ++i) {
    const float x0 = left + static_cast<float>(i) * k, y = y_of(values[i]);
    const bool chosen = i == selected;
    // Drawn 1.5 points beyond both ends, so a bar at the lowest value still shows as a thin strip.
    painter->AddRectFilled(at(x0 + 6.0f, y - 1.5f), at(x0 + k - 6.0f, bottom + 1.5f), col(chosen ? kGold : kPurple),
                           2.0f);
    const std::string name = fmt::format("C{}", i + 1);
    text_at(painter, x0 + k * 0.5f, bottom + 14.0f, Anchor::Centre, name, chosen ? strong(12.5f) : words(12.5f),
            chosen ? kGold : palette::kLight);
    tops[i] = at(x0 + k * 0.5f, y);
  }
  painter->AddPolyline(tops.data(), static_cast<int>(tops.size()), col(palette::kWhite), 0, 1.5f);

  const std::string readout =
      fmt::format("On the keys around C{}: {} {}", selected + 1, label, curve_readout(values[selected], step));
  {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const Face face = words(13.0f);
    painter->AddText(face.font, face.size, p, col(palette::kLight), readout.data(), readout.data() + readout.size());
    ImGui::Dummy(ImVec2(gui::text_width(readout, face), face.size));
  }

  space(6.0f);
  // The buttons go by Shift alone, while the wheel above goes by feel.fine.
  const double x = io.KeyShift ? step : 5.0 * step;
  if (act_with_tip("Flat", palette::kSlate, "No curve: the same on every key, at the middle of these bars."))
    asked.flatten = true;
  ImGui::SameLine();
  if (act_with_tip("All down", palette::kSlate, "The whole curve lower, its shape kept. With Shift, a fine step."))
    asked.shift = -x;
  ImGui::SameLine();
  if (act_with_tip("All up", palette::kSlate, "The whole curve higher, its shape kept. With Shift, a fine step."))
    asked.shift = x;
  ImGui::SameLine(0.0f, 14.0f);
  if (gui::act("OK", palette::kGreen)) asked.outcome = live::Action::Confirm;
  ImGui::SameLine();
  if (act_with_tip("Cancel", palette::kSlate, "As it was when this was opened.")) asked.outcome = live::Action::Cancel;
  ImGui::SameLine();
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (26.0f - words(12.5f).size) * 0.5f - 1.0f);
  gui::hint("Drag: draw the bars \u00b7 Wheel: a step \u00b7 Shift + wheel: a fine step");
  return asked;
}

// A whole-curve change goes first, then a single bar, and the outcome last, as it may close the
// dialog. Each step reads the curve afresh, so the second builds on what the first wrote.
void apply_curve(live::App& app, const CurveAsked& asked) {
  const auto* open = app.dialog ? std::get_if<live::Curve>(&*app.dialog) : nullptr;
  if (open != nullptr && (asked.flatten || asked.shift != 0.0)) {
    // A copy, so the name does not hang on the dialog while the App is being changed.
    const std::string knob = open->knob;
    const orvane_core::ParamSpec& spec = row_of(knob);
    std::array<double, 8> values = app.curve_values(knob);
    if (asked.flatten) {
      // A sum times 0.125 is the mean of eight. Bars 1 to 8 add up to 36 and give 4.5, which a
      // step of 1 rounds to 5.
      const double mean = curve_snap(std::accumulate(values.begin(), values.end(), 0.0) * 0.125, spec);
      values.fill(mean);
      app.put_curve_values(knob, values);
      app.status = live::label(knob) + ": no curve. It is the same on every key.";
    } else {
      app.put_curve_values(knob, curve_shifted(values, spec, asked.shift));
    }
  }
  if (asked.bar_edit) {
    const auto& edit = *asked.bar_edit;
    const orvane_core::ParamSpec& spec = row_of(edit.knob);
    std::array<double, 8> values = app.curve_values(edit.knob);
    const std::size_t bar = std::min<std::size_t>(edit.bar, 7);
    values[bar] = curve_snap(edit.value, spec);
    app.put_curve_values(edit.knob, values);
    // The dialog is looked up again instead of using `open`, as the App was called in between. The
    // edited bar becomes the chosen one, shown in gold and named in the readout.
    if (app.dialog)
      if (auto* still = std::get_if<live::Curve>(&*app.dialog)) still->bar = bar;
  }
  if (asked.outcome) app.run_action(*asked.outcome);
}

}  // namespace orvane::window
