// The MIDI keyboard's velocity curve box: the curve as a graph whose
// handles are dragged (the softest and loudest velocities at the ends, the
// drawn points between), its shape, amount, softest and loudest, the last
// note played through it, Reset and the All notes switch. Each frame works
// on a copy of the App's curve and hands it back only when it changed.
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "window/gui.hpp"
#include "window/sliders.hpp"

namespace orvane::window {

namespace {

using sound::Shape;
using sound::Touch;

constexpr Colour kSquare = rgba(24, 27, 34);
constexpr Colour kLine = rgba(52, 58, 70);
constexpr Colour kBlue = rgba(58, 150, 221);
constexpr Colour kPoint = rgba(255, 220, 70);

ImVec2 at(float x, float y) { return {x, y}; }
ImU32 col(Colour c) { return ImGui::GetColorU32(c); }

// The velocity an input fraction plays at, 1..127.
double out_of(const Touch& t, double x) {
  // The curve gives a share of the way from softest to loudest. With softest 1, loudest 127 and a
  // curve value of 0.5 this is round(1 + 63) = 64. When softest equals loudest, the result is that
  // velocity for every input.
  const double v = std::round(t.softest + t.curve(x) * (static_cast<double>(t.loudest) - t.softest));
  return std::clamp(v, 1.0, 127.0);
}

// Text left-centred at (x, y), clipped to x..right; the whole text is the
// hover text of its span when it does not fit.
void clipped_text(ImDrawList* painter, const Rect& span, float x, float y, Anchor anchor, std::string_view text,
                  Face face, Colour colour) {
  // The last argument intersects this clip with the one already in force, so text cannot spill out
  // of an enclosing region.
  painter->PushClipRect(at(span.left, span.top), at(span.right, span.bottom), true);
  text_at(painter, x, y, anchor, text, face, colour);
  painter->PopClipRect();
  // The flag keeps the hover test working while another item is held by the mouse.
  if (gui::text_width(text, face) > span.width() &&
      ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) && pointer_inside(span))
    playing::tooltip(text);
}

}  // namespace

void Gui::velocity_curve(const Rect& b) {
  // Each control below reads and writes this copy, so a change made by one is already seen by
  // those after it in the same frame.
  Touch t = app.touch;
  bool changed = false;
  ImDrawList* painter = ImGui::GetWindowDrawList();
  gui::frame(b, "Velocity Curve");

  const std::string_view keyboard = app.output_kind == live::kHost ? std::string_view("the host's notes")
                                    : app.touch_keyboard.empty()   ? std::string_view("none chosen")
                                                                   : std::string_view(app.touch_keyboard);
  clipped_text(painter, {b.left + 124.0f, b.top + 4.0f, b.right - 8.0f, b.top + 20.0f}, b.right - 8.0f, b.top + 12.0f,
               Anchor::RightCentre, said_("Keyboard: {}", keyboard), words(12.0f), palette::kGrey);

  // The graph square: a point (input a, output b), both velocities, at
  // (left + (a - 1) / 126 × s, bottom - (b - 1) / 126 × s).
  const float s = std::max(std::min(b.height() - 34.0f, 0.45f * b.width()), 0.0f);
  // The side s is limited by height and width: a box 200 high and 400 wide gives min(166, 180) =
  // 166. In a box too small for the graph it is 0, not negative.
  const float left = b.left + 10.0f, top = b.top + 26.0f, right = left + s, bottom = top + s;
  // Screen y grows downwards, so velocity 1 lies on the bottom edge, 64 halfway up and 127 on the
  // top edge.
  const auto y_of = [&](double velocity) { return bottom - static_cast<float>((velocity - 1.0) / 126.0) * s; };
  painter->AddRectFilled(at(left, top), at(right, bottom), col(kSquare), 2.0f);
  painter->AddRect(at(left, top), at(right, bottom), col(kLine), 2.0f, 0, 1.0f);
  // The diagonal marks where the output equals the input, to compare the curve with.
  painter->AddLine(at(left, bottom), at(right, top), col(kLine), 1.0f);

  // The handles first, so that the curve drawn after shows this frame's
  // drag.
  struct Handle {
    ImVec2 p;
    bool lit = false;
  };
  // Handle 0 is the softest end, 8 the loudest, and 1 to 7 the drawn points between.
  std::array<Handle, 9> handles{};
  // A Fixed curve has no softest handle, just as its Softest slider below is off. The value is
  // taken once: when a drag turns Fixed into Custom in this loop, slot 0 stays unfilled and
  // undrawn until the next frame.
  const std::size_t first = t.shape == Shape::Fixed ? 1 : 0;
  for (std::size_t k = first; k <= 8; ++k) {
    // The input velocity of handle k, rounded to a whole one: k = 1 gives 16.75, so 17, k = 4
    // gives 64 and k = 8 gives 127. Only the height is read there; the handle itself sits at
    // exactly k / 8 of the width.
    const double c = std::round(static_cast<double>(k) * 126.0 / 8.0 + 1.0);
    const ImVec2 p = at(left + static_cast<float>(k) / 8.0f * s, y_of(out_of(t, (c - 1.0) / 126.0)));
    ImGui::PushID("touch handle");
    // All the handles share one button label, so the index keeps their ids apart.
    ImGui::PushID(static_cast<int>(k));
    // The area that takes the mouse is 16 points square, larger than the drawn handle, to make it
    // easier to catch.
    ImGui::SetCursorScreenPos(at(p.x - 8.0f, p.y - 8.0f));
    (void)ImGui::InvisibleButton("##handle", ImVec2(16.0f, 16.0f));
    // An item stays active while the button is held, even with the pointer away from it, so a drag
    // goes on outside the square.
    const bool hovered = ImGui::IsItemHovered(), dragged = ImGui::IsItemActive();
    ImGui::PopID();
    ImGui::PopID();
    handles[k] = {p, hovered || dragged};
    if (hovered) {
      if (k == 0)
        playing::tooltip(
            said_("Softest: {}. Drag up or down: the softest note your keyboard sends.", static_cast<int>(t.softest)));
      else if (k == 8)
        playing::tooltip(
            said_("Loudest: {}. Drag up or down: the loudest note your keyboard sends.", static_cast<int>(t.loudest)));
      else
        playing::tooltip("Drag up or down to draw your own curve (Custom).");
    }
    // Without a valid mouse position the y below would mean nothing, so the curve is left alone.
    if (!dragged || !ImGui::IsMousePosValid()) continue;
    // Kept to the 1..127 a curve holds, however far past the square.
    const std::uint8_t v = handle_velocity(ImGui::GetIO().MousePos.y, bottom, s);
    if (k == 0) {
      // The ends may meet but not cross: with loudest at 100, a drag to 110 leaves softest at 100.
      t.softest = std::min(t.loudest, v);
    } else if (k == 8) {
      t.loudest = std::max(t.softest, v);
      // Handle k is kept in points[k - 1], so this is the right end; 1.0 puts it exactly at the
      // new loudest.
      t.points[7] = 1.0;
    } else {
      if (t.shape != Shape::Custom) {
        // The present shape is turned into points while t still has that shape. Only then does it
        // become Custom, so the other handles stay where they were and just the dragged one moves.
        t.points = t.as_drawn();
        t.shape = Shape::Custom;
      }
      const double lo = std::min(t.softest, t.loudest), hi = std::max(t.softest, t.loudest);
      // Points are stored as shares of the range, not as velocities: with softest 20 and loudest
      // 120, a drag to 70 stores 0.5. An empty range would divide by zero, so it stores 1.0.
      t.points[k - 1] = hi <= lo ? 1.0 : std::clamp((v - lo) / (hi - lo), 0.0, 1.0);
    }
    changed = true;
  }

  std::array<ImVec2, 64> curve;
  // Dividing by 63 makes the 64 samples include both ends, which puts one on every second input
  // velocity: 1, 3, 5 up to 127.
  for (std::size_t k = 0; k < curve.size(); ++k) {
    const double x = static_cast<double>(k) / 63.0;
    curve[k] = at(left + static_cast<float>(x) * s, y_of(out_of(t, x)));
  }
  painter->AddPolyline(curve.data(), static_cast<int>(curve.size()), col(palette::kAmber), ImDrawFlags_None, 2.0f);

  // Drawn after the curve so that the handles lie on top of it: squares for the two ends, circles
  // for the points between.
  for (std::size_t k = first; k <= 8; ++k) {
    const Handle& h = handles[k];
    if (k == 0 || k == 8) {
      const float half = h.lit ? 5.625f : 4.5f;
      painter->AddRectFilled(at(h.p.x - half, h.p.y - half), at(h.p.x + half, h.p.y + half),
                             col(h.lit ? palette::kWhite : kBlue), 1.5f);
    } else {
      painter->AddCircleFilled(h.p, h.lit ? 4.5f : 3.0f, col(h.lit ? palette::kWhite : kPoint));
    }
  }

  // The last note played through the curve: bits 0..7 the velocity used,
  // 8..15 the velocity played; 0 before any.
  const std::uint32_t last = app.player.velocity() ? app.player.velocity()->last.load(std::memory_order_relaxed) : 0;
  // For example, 0x5040 unpacks to 80 played and 64 used.
  const int played = static_cast<int>((last >> 8) & 0xFF), used = static_cast<int>(last & 0xFF);
  if (last != 0)
    painter->AddCircleFilled(at(left + static_cast<float>(played - 1) / 126.0f * s, y_of(used)), 5.0f, col(kBlue));

  const float xr = right + 10.0f, xe = b.right - 8.0f;
  const auto row = [&](float offset) { return Rect{xr, b.top + offset, xe, b.top + offset + 20.0f}; };
  text_at(painter, xr, b.top + 36.0f, Anchor::LeftCentre, "Shape", words(12.5f), palette::kLight);
  const bool choose_shape = gui::chooser("touch shape", {xr + 50.0f, b.top + 26.0f, xe, b.top + 46.0f},
                                         Shape(t.shape).name(), palette::kLight);
  // The shape is not set through t here; the click is passed on as an action.
  if (choose_shape) app.run_action(live::Action::VelocityCurve);

  // Amount can be moved only for the Light and Heavy shapes.
  const bool leaning = t.shape == Shape::Light || t.shape == Shape::Heavy;
  if (const auto [moved, v] = gui::small_slider("touch amount", row(48.0f), "Amount", t.amount, 0.0, 1.0,
                                                said_("{:.2f}", t.amount), leaning);
      moved) {
    t.amount = v;
    changed = true;
  }
  // Clamped before the cast, so the value always fits the byte: 63.6 becomes 64 and 0.2 becomes 1.
  const auto whole = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 1.0, 127.0)); };
  if (const auto [moved, v] = gui::small_slider("touch softest", row(70.0f), "Softest", t.softest, 1.0, 127.0,
                                                said_("{}", static_cast<int>(t.softest)), t.shape != Shape::Fixed);
      moved) {
    t.softest = std::min(t.loudest, whole(v));
    changed = true;
  }
  if (const auto [moved, v] = gui::small_slider("touch loudest", row(92.0f), "Loudest", t.loudest, 1.0, 127.0,
                                                said_("{}", static_cast<int>(t.loudest)), true);
      moved) {
    // Held at or above softest, as when its handle is dragged. The drawn points are shares of the
    // range, so they stretch with it and need no rewriting.
    t.loudest = std::max(t.softest, whole(v));
    changed = true;
  }

  if (last != 0)
    clipped_text(painter, row(114.0f), xr, b.top + 124.0f, Anchor::LeftCentre,
                 said_("Last note: {} in, {} out", played, used), words(12.0f), kBlue);
  else
    clipped_text(painter, row(114.0f), xr, b.top + 124.0f, Anchor::LeftCentre, "Play a key to test.", words(12.0f),
                 palette::kGrey);

  Touch fresh;
  // Reset leaves the All notes switch as it is. Copying it here also keeps the button hidden when
  // that switch is the only difference from a default curve.
  fresh.all = t.all;
  if (t != fresh && gui::button("touch reset", {xr, b.top + 136.0f, xr + 64.0f, b.top + 156.0f}, "Reset",
                                palette::kSlate, palette::kLight)) {
    t = fresh;
    changed = true;
  }

  const Rect all{xr + 72.0f, b.top + 136.0f, xr + 72.0f + std::max(xe - xr - 72.0f, 0.0f), b.top + 156.0f};
  ImGui::PushID("touch all");
  ImGui::SetCursorScreenPos(at(all.left, all.top));
  // The toolkit asserts on a button of zero width, so at least one point is kept even when the box
  // is too narrow for the row.
  const bool flip = ImGui::InvisibleButton("##all", ImVec2(std::max(all.width(), 1.0f), all.height()));
  const bool over_all = ImGui::IsItemHovered();
  ImGui::PopID();
  if (over_all)
    playing::tooltip(
        "All notes: the curve shapes every note, not only this keyboard's: the screen's keys, files as they play "
        "and as Render to audio and Make video write them, and Melvarre's notes. Off: this keyboard's only.");
  const float bx = xr + 73.0f, by = b.top + 140.0f;
  if (t.all) {
    painter->AddRectFilled(at(bx, by), at(bx + 12.0f, by + 12.0f), col(kBlue), 2.0f);
    // Two strokes make the tick, from (2.5, 6) through (5, 9) to (9.5, 3) inside the 12-point box.
    painter->AddLine(at(xr + 75.5f, b.top + 146.0f), at(xr + 78.0f, b.top + 149.0f), col(palette::kBlack), 2.0f);
    painter->AddLine(at(xr + 78.0f, b.top + 149.0f), at(xr + 82.5f, b.top + 143.0f), col(palette::kBlack), 2.0f);
  } else {
    painter->AddRect(at(bx, by), at(bx + 12.0f, by + 12.0f), col(over_all ? palette::kWhite : palette::kLight), 0.0f, 0,
                     1.0f);
  }
  text_at(painter, xr + 91.0f, b.top + 146.0f, Anchor::LeftCentre, "All notes", words(12.5f),
          over_all ? palette::kWhite : palette::kLight);
  if (flip) {
    t.all = !t.all;
    app.status = t.all ? "Velocity curve: for all notes." : "Velocity curve: for this keyboard only.";
    changed = true;
  }

  // One call at most per frame, after every control has had its turn. A handle being dragged
  // brings it here on each frame of the drag.
  if (changed) app.set_touch(t);
}

}  // namespace orvane::window
