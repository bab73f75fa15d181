// The EQ panel as a graphic equaliser: a bar a band on a grid of ±12 dB,
// set by dragging across the graph (one undo entry a drag, however many
// bands it crosses) or by the wheel over a bar, with a read-out of the
// selected band and a Flat button. Between frames only the App's drag flag
// and its selected slider carry over.
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "window/gui.hpp"
#include "window/sliders.hpp"

namespace orvane::window {

namespace {

ImVec2 at(float x, float y) { return {x, y}; }
ImU32 col(Colour c) { return ImGui::GetColorU32(c); }

constexpr Colour kChanged = rgba(200, 90, 210);
constexpr Colour kBand = rgba(90, 170, 230);

struct GridLine {
  double db;
  std::string_view label;
  Colour colour;
};
constexpr std::array<GridLine, 5> kGrid = {{
    {12.0, "+12", rgba(52, 58, 70)},
    {6.0, "+6", rgba(30, 34, 44)},
    {0.0, "+0", rgba(126, 134, 148)},
    {-6.0, "-6", rgba(30, 34, 44)},
    {-12.0, "-12", rgba(52, 58, 70)},
}};

}  // namespace

void Gui::eq_graph(const Rect& r, std::span<const std::string_view> names) {
  const EqGraph graph(r, names.size());
  const Rect& g = graph.g;
  ImDrawList* painter = ImGui::GetWindowDrawList();

  // The region over the graph, clipped to the drawing area. A graph of no
  // height or width (a very short window) takes no input: it could only
  // divide by nothing.
  bool held = false;
  if (graph.live()) {
    const ImVec2 clip_min = painter->GetClipRectMin(), clip_max = painter->GetClipRectMax();
    const Rect sense{std::max(g.left, clip_min.x), std::max(g.top, clip_min.y), std::min(g.right, clip_max.x),
                     std::min(g.bottom, clip_max.y)};
    if (sense.width() > 0.0f && sense.height() > 0.0f) {
      ImGui::PushID("eq graph");
      ImGui::SetCursorScreenPos(at(sense.left, sense.top));
      (void)ImGui::InvisibleButton("##graph", ImVec2(sense.width(), sense.height()));
      held = ImGui::IsItemActive();
      ImGui::PopID();
    }
  }
  const auto choose = [&](std::string_view name) {
    const auto shown = app.visible();
    if (const auto it = std::find(shown.begin(), shown.end(), name); it != shown.end())
      app.chosen_knob = static_cast<std::size_t>(it - shown.begin());
  };

  if (!held) {
    app.eq_drag = false;
  } else if (pointer_moved && ImGui::IsMousePosValid()) {
    const ImVec2 p = ImGui::GetIO().MousePos;
    if (const auto db = graph.db_at(p.y)) {
      if (!app.eq_drag) {
        app.push_undo();
        app.eq_drag = true;
      }
      const std::string_view name = names[graph.band_at(p.x)];
      choose(name);
      app.set_knob_to(name, *db, false);
    }
  }
  if (graph.live() && area_enabled() && wheel_steps != 0 && pointer_inside(g)) {
    const std::string_view name = names[graph.band_at(ImGui::GetIO().MousePos.x)];
    choose(name);
    const bool fine = app.fine_mode || fine_held();
    app.set_knob_to(name, app.params.get(name) + wheel_steps * (fine ? 0.1 : 0.5), fine);
  }

  std::optional<std::size_t> selected;
  if (const auto knob = app.selected())
    if (const auto it = std::find(names.begin(), names.end(), *knob); it != names.end())
      selected = static_cast<std::size_t>(it - names.begin());

  for (const GridLine& line : kGrid) {
    const float y = graph.y_of(line.db);
    painter->AddLine(at(g.left, y), at(g.right, y), col(line.colour), 1.0f);
    text_at(painter, g.left - 6.0f, y, Anchor::RightCentre, line.label, mono(10.0f), palette::kGrey);
  }

  bool any = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const float fi = static_cast<float>(i);
    const double v = app.params.get(names[i]);
    any = any || std::fabs(v) > 1e-9;
    const float m = graph.y_of(v);
    const Colour fill = selected == i                                    ? palette::kAmber
                        : std::fabs(v - app.opened.get(names[i])) > 1e-9 ? kChanged
                                                                         : kBand;
    painter->AddRectFilled(at(g.left + fi * graph.bw + 4.0f, std::min(m, graph.mid) - 1.0f),
                           at(g.left + (fi + 1.0f) * graph.bw - 4.0f, std::max(m, graph.mid) + 1.0f), col(fill), 2.0f);
    const std::string_view label = names[i].starts_with("eq_") ? names[i].substr(3) : names[i];
    text_at(painter, g.left + (fi + 0.5f) * graph.bw, g.bottom + 12.0f, Anchor::Centre, label,
            selected == i ? strong(12.0f) : words(12.0f), selected == i ? palette::kAmber : palette::kLight);
  }

  const Rect box{r.left + 12.0f, r.bottom - 26.0f, r.right - 68.0f, r.bottom - 6.0f};
  if (selected) {
    const std::string_view name = names[*selected];
    gui::words_in(box, eq_readout(name, app.params.get(name)), words(12.5f), palette::kLight);
  } else {
    gui::words_in(box, "Drag the bars \u00b7 wheel: \u00bd dB", words(12.5f), palette::kGrey);
    if (ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) && pointer_inside(box))
      playing::tooltip(
          "Drag the bars to set them. The wheel moves the bar under the mouse half a dB; with Shift, 0.1 dB.");
  }

  if (gui::button("flat", {r.right - 62.0f, r.bottom - 26.0f, r.right - 10.0f, r.bottom - 6.0f}, "Flat",
                  palette::kSlate, any ? palette::kLight : palette::kGrey))
    app.run_action(live::Action::FlatEq);
}

}  // namespace orvane::window
