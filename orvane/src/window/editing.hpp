#pragma once
// The three editing dialogs' bodies and what their dispatcher carries out
// after them: a slot's layer settings, a slider's curve along the keyboard
// (eight bars, C1 to C8) and the slider-by-slider comparison with another
// preset. Each body only draws and records what the user did; the App is
// changed after the body, in the order each dialog fixes. Main thread only,
// inside a frame.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frame/params.hpp"
#include "live/action.hpp"
#include "live/app.hpp"

namespace orvane::window {

// What the frame loop tells a body of this frame's pointer and keys.
struct FrameFeel {
  int wheel_steps = 0;         // the frame's wheel steps, up positive
  bool pointer_moved = false;  // a pointer button went down or the pointer moved
  bool fine = false;           // fine mode, or Shift, Ctrl or Alt held
};

// The layer dialog of slot 0..3: the edit pressed this frame (the last
// control in the dialog's order wins); none.
std::optional<live::LayerEdit> layer_body(const live::App& app, std::size_t slot);

// The curve along the keyboard. The step its bars snap to: a power of ten
// from the range, never below 0.01 (0.01 for an empty range).
double curve_step(const orvane_core::ParamSpec& spec);
// A value on the slider's step: rounded to whole steps (halves away from
// zero), the step's decimals' noise removed, held to the range.
double curve_snap(double value, const orvane_core::ParamSpec& spec);
// The bars moved together by `by`, held so that none leaves the range;
// unmoved when they spread wider than the range.
std::array<double, 8> curve_shifted(std::array<double, 8> values, const orvane_core::ParamSpec& spec, double by);
// The read-out's value: with the step's decimals (0 to 4), never "-0.00".
std::string curve_readout(double value, double step);

// What the curve body asked for in one frame.
struct CurveAsked {
  struct BarEdit {
    std::string knob;
    std::size_t bar = 0;
    double value = 0.0;
    bool fine = false;
  };
  std::optional<BarEdit> bar_edit;
  bool flatten = false;
  double shift = 0.0;  // 0: none
  std::optional<live::Action> outcome;
};
// The body of the open curve dialog for the slider (a registry name) with
// bar `selected` chosen.
CurveAsked curve_body(const live::App& app, std::string_view knob, std::size_t selected, const FrameFeel& feel);
// Flatten, or shift, then the bar edit, then the outcome, each on the
// curve as the step before left it.
void apply_curve(live::App& app, const CurveAsked& asked);

// The comparison. A row's place between yours (0) and the other (1), from
// the one of its nine parts (the value, then the curve's eight points)
// that differs most between the two; 0 when they are the same.
double compare_position(const live::Compare& c, const orvane_core::Params& live, std::string_view knob);
// The line that counts the differing sliders.
std::string compare_count(std::size_t n, std::string_view other_name);

// What the comparison body asked for in one frame.
struct CompareAsked {
  std::optional<std::pair<std::string, double>> row_set;
  std::optional<double> all_set;  // not yet held to 0..1
  std::optional<std::string> lock_toggle;
  int hidden_choice = 2;  // 0 yours, 1 the other's, 2 none
  bool put_back = false;
  bool save_new = false;
  std::optional<live::Action> outcome;
};
CompareAsked compare_body(const live::App& app, const FrameFeel& feel);
// The asked steps in their order, each only while the comparison lasts.
void apply_compare(live::App& app, const CompareAsked& asked);

}  // namespace orvane::window
