// A slider row of the edited sound: its label, a bar from the range's
// bottom to the value with a mark where the opened preset had it, and the
// value's text; or, for a parameter with a curve along the keyboard, a
// sketch of that curve. Clicks select the row, a drag on the track sets the
// value, the wheel steps it; the seven curve sliders have a button that
// opens the curve dialog. The row keeps nothing: the selection, fine mode
// and the values are the App's.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "base/panic.hpp"
#include "live/knob_text.hpp"
#include "live/label.hpp"
#include "window/gui.hpp"
#include "window/sliders.hpp"

namespace orvane::window {

namespace {

constexpr Colour kTrack = rgba(52, 58, 70);
constexpr Colour kHighlight = rgba(52, 56, 66);
// Bar colour of a value that differs from the opened preset's.
constexpr Colour kChanged = rgba(200, 90, 210);
constexpr Colour kMark = rgba(126, 134, 148);
constexpr Colour kCurveFill = rgba(70, 60, 20);
// The curve button's wave when there is no curve and no hover.
constexpr Colour kOff = rgba(92, 100, 116);

// The choice sliders whose value text is a word, set in the proportional
// face.
constexpr std::array<std::string_view, 7> kWordChoices = {
    "voice_type", "voice_mono", "voice_style", "voice_singer", "voice_lyrics", "voice_language", "voice_growl_pitch"};

ImVec2 at(float x, float y) { return {x, y}; }
ImU32 col(Colour c) { return ImGui::GetColorU32(c); }

// The name must be a registered parameter; one without a row ends in the panic instead of an empty
// optional being read.
const orvane_core::ParamSpec& spec_of(std::string_view name) {
  const auto row = orvane_core::Params::index(name);
  if (!row) orvane_core::panic("known parameter");
  return orvane_core::params::registry()[*row];
}

// Tells whether the parameter can have a curve, which decides if the row shows the button. Whether
// it has one now is asked of app.params.
bool curve_slider(std::string_view name) {
  const auto& names = orvane_core::params::kCurveNames;
  return std::find(names.begin(), names.end(), name) != names.end();
}

// An invisible region under the identity ("knob", name) and a part's own
// name; (clicked, hovered, held).
struct Sensed {
  // `held` stays true while a drag leaves the rectangle, where `hovered` does not; `clicked` comes
  // on release over the region.
  bool clicked = false, hovered = false, held = false;
};
// The parts of one row share both pushed ids and differ by `part` alone, so each part needs its
// own name.
Sensed sense(std::string_view name, const char* part, const Rect& r) {
  ImGui::PushID("knob");
  ImGui::PushID(name.data(), name.data() + name.size());
  ImGui::SetCursorScreenPos(at(r.left, r.top));
  Sensed out;
  out.clicked = ImGui::InvisibleButton(part, ImVec2(std::max(r.width(), 1.0f), std::max(r.height(), 1.0f)));
  out.hovered = ImGui::IsItemHovered();
  out.held = ImGui::IsItemActive();
  ImGui::PopID();
  ImGui::PopID();
  return out;
}

// Returns a view into the caller's text, which has to outlive it. A text of blanks alone comes
// back empty.
std::string_view trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// The wheel is handled without a toolkit item, so the toolkit's own disabling does not stop it;
// the row asks here instead.
bool area_enabled() { return (ImGui::GetCurrentContext()->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0; }

bool fine_held() {
  const ImGuiIO& io = ImGui::GetIO();
  return io.KeyShift || io.KeyCtrl || io.KeyAlt;
}

// Plain geometry with the edges included. Unlike an item's hover it is also true over the track
// and the curve button, so the wheel works across the whole row.
bool pointer_inside(const Rect& r) {
  if (!ImGui::IsMousePosValid()) return false;
  const ImVec2 p = ImGui::GetIO().MousePos;
  return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom;
}

// Works in the order regions, input, painting, so a value changed by this frame's drag or wheel is
// painted in the same frame. The name must be registered, as spec_of demands.
void Gui::knob(const Rect& r, std::string_view name, float label_width) {
  const orvane_core::ParamSpec& spec = spec_of(name);
  const bool has_curve = app.params.curve(name).has_value();
  const bool button = curve_slider(name);
  // A curve's text shows two values and needs more room. In a row from 0 to 400 with a label of
  // 120, the track runs from 128 to 314, or to 272 with a curve.
  const float vw = has_curve ? 128.0f : 86.0f;
  const float xs = r.left + label_width + 8.0f, xe = r.right - vw, tw = xe - xs;
  const float mid = r.cy();
  const auto x_of = [&](double u) { return xs + static_cast<float>(track_fraction(u, spec.min, spec.max)) * tw; };

  // The regions: the track and the curve button before the row, so that
  // they take the presses inside them and the row the rest.
  const Sensed track = sense(name, "##track", {xs - 6.0f, r.top, xe + 6.0f, r.bottom});
  const Rect cb{r.right - 23.0f, r.top, r.right - 3.0f, r.bottom};
  const Sensed curve_button = button ? sense(name, "##curve", cb) : Sensed{};
  const Sensed row = sense(name, "##row", r);

  const bool enabled = area_enabled();
  const bool wheel_over = enabled && pointer_inside(r) && wheel_steps != 0 && !has_curve;

  // The selection is an index into the visible list, so it is looked up there; a name not in the
  // list leaves the selection as it was. This has to come before the wheel steps below, because
  // nudge and adjust are given no name.
  if (row.clicked || wheel_over || track.held) {
    const auto shown = app.visible();
    if (const auto it = std::find(shown.begin(), shown.end(), name); it != shown.end())
      app.chosen_knob = static_cast<std::size_t>(it - shown.begin());
  }
  // With a curve there is no single value to drag, so a click on the track opens the dialog
  // instead.
  if (has_curve) {
    if (track.clicked) app.open_curve(name);
  } else if (track.held && pointer_moved && ImGui::IsMousePosValid()) {
    // A press alone selects the row and leaves the value, since this branch also needs
    // pointer_moved. On a track from 128 to 314 a pointer at 221 is halfway, so a range of 0 to 10
    // gets 5; positions past the ends are held to the range, and a track without width gives the
    // bottom.
    const float px = ImGui::GetIO().MousePos.x;
    const double along = tw > 0.0f ? std::clamp(static_cast<double>((px - xs) / tw), 0.0, 1.0) : 0.0;
    app.set_knob_to(name, spec.min + (spec.max - spec.min) * along, false);
  }
  if (wheel_over) {
    // The steps are applied one at a time: -3 makes three calls with -0.02, or three nudges of -1
    // in fine mode.
    const int n = std::abs(wheel_steps);
    const double d = wheel_steps < 0 ? -1.0 : 1.0;
    const bool fine = app.fine_mode || fine_held();
    for (int i = 0; i < n; ++i) {
      if (fine)
        app.nudge(d);
      else
        app.adjust(0.02 * d);
    }
  }

  ImDrawList* painter = ImGui::GetWindowDrawList();
  // Asked after the input above, so a row chosen in this frame is highlighted at once.
  const auto selected = app.selected();
  const bool chosen = selected && *selected == name;
  if (chosen) painter->AddRectFilled(at(r.left, r.top), at(r.right, r.bottom), col(kHighlight), 3.0f);

  // Cuts a long label 8 points short of the track, so it cannot run into the bar.
  painter->PushClipRect(at(r.left + 4.0f, r.top), at(r.left + label_width, r.bottom), true);
  text_at(painter, r.left + 4.0f, mid, Anchor::LeftCentre, live::label(name), chosen ? strong(12.5f) : words(12.5f),
          chosen ? palette::kAmber : palette::kLight);
  painter->PopClipRect();

  // Read only now, after a drag or wheel step may have set it.
  const double v = app.params.get(name);
  if (!has_curve) {
    painter->AddLine(at(xs, mid), at(xe, mid), col(kTrack), 2.0f);
    const double vp = app.opened.get(name);
    // The tolerance keeps rounding leftovers from marking an untouched value as changed.
    const bool changed = std::fabs(v - vp) > 1e-9;
    const Colour bar = changed ? kChanged : palette::kSliderFill;
    const float xv = x_of(v);
    // At the bottom of the range the bar would have no width, so only the knob is drawn.
    if (xv > xs) painter->AddRectFilled(at(xs, mid - 2.0f), at(xv, mid + 2.0f), col(bar), 2.0f);
    if (changed) {
      const float xp = x_of(vp);
      painter->AddLine(at(xp, mid - 5.0f), at(xp, mid + 5.0f), col(kMark), 1.0f);
    }
    // Raising by 40 turns the plain bar (58, 150, 221) into (98, 190, 255), which is
    // palette::kKnob, and gives a changed bar a lighter knob of its own hue.
    painter->AddCircleFilled(at(xv, mid), 4.5f, col(track.hovered || track.held ? palette::kWhite : raised(bar, 40)));
    const bool word = std::find(kWordChoices.begin(), kWordChoices.end(), name) != kWordChoices.end();
    // Selection wins over the kind of value. The text ends 28 points from the right, clear of the
    // curve button that begins at 23.
    const Face face = chosen ? strong(12.5f) : word ? words(12.0f) : mono(12.0f);
    text_at(painter, r.right - 28.0f, mid, Anchor::RightCentre, live::knob_text(v, spec), face, palette::kLight);
  } else {
    const std::array<double, 8> c = app.curve_values(name);
    // Screen y grows downwards, so values are subtracted from the base. A row 20 high starting at
    // 0 has its base at 17 and a span of 14, which puts a fraction of a half at 10.
    const float base = r.bottom - 3.0f, span = r.height() - 6.0f;
    const auto y_of = [&](double u) { return base - static_cast<float>(track_fraction(u, spec.min, spec.max)) * span; };
    painter->AddLine(at(xs, base), at(xe, base), col(kTrack), 1.0f);
    // The track stands for the keys A0 (note 21) to C8 (note 108); each
    // value sits on its C (notes 24, 36, ... 108), the first also at A0.
    std::array<ImVec2, 9> sketch;
    // Nine points for eight values: the first value is used twice, which draws a flat stretch from
    // A0 up to the first C. That C is 3 semitones along of 87, and the last, 3 + 12 * 7 = 87,
    // falls exactly on the right end.
    sketch[0] = at(xs, y_of(c[0]));
    for (std::size_t k = 0; k < 8; ++k)
      sketch[k + 1] = at(xs + tw * (3.0f + 12.0f * static_cast<float>(k)) / 87.0f, y_of(c[k]));
    painter->AddPolyline(sketch.data(), static_cast<int>(sketch.size()),
                         col(track.hovered ? palette::kWhite : palette::kAmber), ImDrawFlags_None, 2.0f);
    // The text gives the curve's lowest and highest values wherever they lie, not its first and
    // last. The strings have names because trimmed returns views into them.
    const auto [lo, hi] = std::minmax_element(c.begin(), c.end());
    const std::string low = live::fmt_knob(*lo, spec), high = live::fmt_knob(*hi, spec);
    text_at(painter, r.right - 28.0f, mid, Anchor::RightCentre, said_("{} to {}", trimmed(low), trimmed(high)),
            mono(10.5f), palette::kLight);
  }

  if (button) {
    // An existing curve takes precedence over hover, so its button stays amber under the pointer.
    Colour wave = kOff;
    const ImVec2 a = at(cb.left + 1.0f, cb.top + 2.0f), b = at(cb.right - 1.0f, cb.bottom - 2.0f);
    if (has_curve) {
      painter->AddRectFilled(a, b, col(kCurveFill), 3.0f);
      wave = palette::kAmber;
    } else if (curve_button.hovered) {
      painter->AddRectFilled(a, b, col(palette::kSlate), 3.0f);
      wave = palette::kLight;
    }
    // One sine period in 16 segments, 14 points wide and centred in the button. At k = 4 the sine
    // is 1, and the minus lifts the point 2.2 above the middle, so the wave rises first.
    std::array<ImVec2, 17> line;
    for (std::size_t k = 0; k < line.size(); ++k) {
      const float f = static_cast<float>(k) / 16.0f;
      line[k] = at(r.right - 20.0f + 14.0f * f, mid - 2.2f * std::sin(6.2831853f * f));
    }
    painter->AddPolyline(line.data(), static_cast<int>(line.size()), col(wave), ImDrawFlags_None, 1.6f);
    if (curve_button.clicked) app.open_curve(name);
  }
}

// Lays a caption and three segments in one row. Each segment submits its region, then is painted
// from that region's state.
void Gui::sliders_switch(const Rect& r) {
  static constexpr std::array<std::string_view, 3> kLabels = {"Hidden", "Mix & touch", "All"};
  static constexpr std::array<std::string_view, 3> kTips = {
      "Hidden: the top bar, the slots, the lists and the keyboard, no settings panels (F2 steps through)",
      "Mix & touch: the bottom row too: reverb and output, your keyboard's velocity curve, EQ, touch and pedals (F2 "
      "steps through)",
      "All: every setting, the voice's own sliders too (F2 steps through)"};
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const float mid = r.cy();
  const std::string_view caption = app.params.get("engine") >= 0.5 ? "Voice settings" : "Piano settings";
  const Face caption_face = words(12.5f);
  text_at(painter, r.left, mid, Anchor::LeftCentre, caption, caption_face, palette::kGrey);
  float x = r.left + gui::text_width(caption, caption_face) + 8.0f;

  std::array<float, 3> w{};
  // Measured in the strong face even for unselected segments, so the widths stay put when the
  // selection moves.
  for (std::size_t i = 0; i < 3; ++i) w[i] = gui::text_width(kLabels[i], strong(13.0f)) + 18.0f;
  // Spare room is split evenly: with x at 100, a right edge of 400 and widths adding up to 240,
  // each segment gains 20. When the row is too narrow the gain is 0 and the segments keep their
  // measured widths.
  const float e = std::max(r.right - x - (w[0] + w[1] + w[2]), 0.0f) / 3.0f;

  // A click is only noted in the loop and acted on after it, so the three segments are painted
  // against the same app.sliders.
  std::optional<std::uint8_t> chosen;
  for (std::size_t i = 0; i < 3; ++i) {
    const Rect seg{x, r.top, x + w[i] + e - 2.0f, r.bottom};
    // Puts back the 2 points taken off the segment, which leaves that gap before the next one.
    x = seg.right + 2.0f;
    ImGui::PushID("sliders");
    ImGui::PushID(static_cast<int>(i));
    ImGui::SetCursorScreenPos(at(seg.left, seg.top));
    const bool clicked =
        ImGui::InvisibleButton("##segment", ImVec2(std::max(seg.width(), 1.0f), std::max(seg.height(), 1.0f)));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    ImGui::PopID();
    if (hovered) playing::tooltip(kTips[i]);
    // Views count from 1: Hidden is 1, Mix & touch 2, All 3. The order of the labels and tips must
    // follow that.
    const auto view = static_cast<std::uint8_t>(i + 1);
    const bool selected = app.sliders == view;
    const Colour fill = selected ? rgba(70, 84, 112) : hovered ? palette::kSlateHovered : palette::kSlate;
    painter->AddRectFilled(at(seg.left, seg.top), at(seg.right, seg.bottom), col(fill), 4.0f);
    text_at(painter, seg.cx(), mid - 1.0f, Anchor::Centre, kLabels[i], selected ? strong(13.0f) : words(13.0f),
            selected ? palette::kLight : palette::kGrey);
    if (clicked && !selected) chosen = view;
  }
  // Empty when nothing was clicked or the click hit the segment already selected, so no action
  // runs without a change.
  if (chosen) app.run_action(live::Action(live::Action::SetSliders, *chosen));
}

}  // namespace orvane::window
