// The top bar: a 34-point band across the window with the program's icon and
// name, the five things the sound comes from (preset, character seed, MIDI
// input, OSC, MIDI file) as captioned boxes that open their choosers, the
// two preset arrows, and at the right end Fine, the output chooser and the
// render-ahead delay. Inside a host only the preset, its arrows, the seed
// and Fine are drawn: the rest is the host's.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "base/convert.hpp"
#include "files/folders.hpp"
#include "window/gui.hpp"
#include "window/top.hpp"

namespace orvane::window {

namespace {

using live::Action;

ImVec2 at(float x, float y) { return {x, y}; }

// A caption of the bar, grey, left-centred at x; its right edge.
float caption(ImDrawList* painter, float x, float cy, std::string_view text) {
  const Face face = words(12.0f);
  text_at(painter, x, cy, Anchor::LeftCentre, text, face, palette::kGrey);
  return x + gui::text_width(text, face);
}

// One of the two preset arrows: direction -1 back, +1 forward. Clicked
// while enabled; its hover text shows either way.
bool arrow(const Rect& r, float cy, int direction, bool enabled, std::string_view tip) {
  ImGui::PushID(direction);
  ImGui::SetCursorScreenPos(at(r.left, r.top));
  const bool clicked = ImGui::InvisibleButton("##arrow", ImVec2(r.width(), r.height()));
  const bool hovered = ImGui::IsItemHovered();
  const bool held = ImGui::IsItemActive();
  ImGui::PopID();
  Colour fill = palette::kSlate;
  if (enabled && held && hovered)
    fill = palette::kSlatePressed;
  else if (enabled && hovered)
    fill = palette::kSlateHovered;
  ImDrawList* painter = ImGui::GetWindowDrawList();
  painter->AddRectFilled(at(r.left, r.top), at(r.right, r.bottom), ImGui::GetColorU32(fill), 4.0f);
  const float m = r.cx(), d = static_cast<float>(direction);
  // Clockwise on the screen, as the toolkit's smoothed fill wants.
  ImVec2 a = at(m - 3.0f * d, cy - 5.0f), b = at(m + 3.5f * d, cy), c = at(m - 3.0f * d, cy + 5.0f);
  if (direction < 0) std::swap(a, c);
  painter->AddTriangleFilled(a, b, c, ImGui::GetColorU32(enabled ? palette::kLight : rgba(80, 80, 80)));
  if (hovered) ImGui::SetTooltip("%.*s", static_cast<int>(tip.size()), tip.data());
  return clicked && enabled;
}

}  // namespace

float file_box_width(float space) { return space <= 70.0f ? 70.0f : std::min(200.0f, space); }

std::string_view Gui::file_name() {
  if (!app.file) return "No file";
  if (app.file->path != named_file_) {
    named_file_ = app.file->path;
    file_name_ = files::display_text(named_file_.filename());
  }
  return file_name_;
}

void Gui::top_bar(const Rect& r) {
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const bool host = app.output_kind == live::kHost;
  const float cy = r.top + 17.0f, rt = r.right - 8.0f;
  painter->AddRectFilled(at(r.left, r.top), at(r.right, r.top + 34.0f), ImGui::GetColorU32(palette::kBar));
  const float icon_right = r.left + 34.0f;
  // The icon is a texture of the renderer; a frame without one (the
  // headless tests) leaves it out.
  if (ImGui::GetIO().BackendRendererUserData != nullptr)
    painter->AddImage(gui::icon(), at(r.left + 12.0f, cy - 11.0f), at(icon_right, cy + 11.0f), at(0.0f, 0.0f),
                      at(1.0f, 1.0f), ImGui::GetColorU32(palette::kWhite));
  const Face name = strong(15.0f);
  text_at(painter, icon_right + 7.0f, cy, Anchor::LeftCentre, "Cantiva", name, palette::kLight);
  float x = icon_right + 7.0f + gui::text_width("Cantiva", name) + 22.0f;

  std::optional<Action> field;
  const auto box = [&](float left, float width) { return Rect{left, cy - 11.0f, left + width, cy + 11.0f}; };

  // Preset and its arrows.
  Rect b = box(caption(painter, x, cy, "Preset") + 6.0f, 170.0f);
  if (gui::chooser("Preset", b, said_("{}{}", app.preset_name, app.changed() ? " *" : ""), palette::kLight))
    field = Action::Presets;
  const float x0 = b.right + 4.0f;
  if (arrow(box(x0, 22.0f), cy, -1, app.has_prev, "Previous preset (Alt+Page Up)")) field = Action::PresetPrev;
  if (arrow(box(x0 + 26.0f, 22.0f), cy, 1, app.has_next, "Next preset (Alt+Page Down)")) field = Action::PresetNext;
  x = x0 + 62.0f;

  // The character seed, as plain text.
  b = box(caption(painter, x, cy, "Character") + 6.0f, 84.0f);
  gui::words_in(b, said_("{:09}", orvane_core::count_of(app.params.get("seed"))), mono(12.5f), palette::kLight);
  x = b.right + 14.0f;

  if (!host) {
    b = box(caption(painter, x, cy, "MIDI in") + 6.0f, 140.0f);
    const std::string_view port = app.midi_in_conn ? std::string_view(app.midi_in_conn->name) : "None";
    if (gui::chooser("MIDI in", b, port, palette::kLight)) field = Action::MidiIn;
    x = b.right + 14.0f;

    b = box(caption(painter, x, cy, "OSC") + 6.0f, 50.0f);
    const bool off = !app.osc_in;
    if (gui::button("osc", b, off ? std::string_view("Off") : said_("{}", app.osc_in->port()), palette::kSlate,
                    off ? palette::kAmber : palette::kLight))
      field = Action::OscOn;
    x = b.right + 14.0f;

    const float left = caption(painter, x, cy, "File") + 6.0f;
    b = box(left, file_box_width((rt - 380.0f) - (left - 6.0f) - 6.0f));
    if (gui::chooser("File", b, file_name(), palette::kLight)) field = Action::OpenMidi;
  }

  // From the right: Fine, then the output and the delay.
  const bool fine = app.fine_mode;
  const bool fine_clicked =
      gui::button("fine", box(rt - 52.0f, 52.0f), "Fine", fine ? palette::kSliderFill : palette::kSlate,
                  fine ? palette::kBlack : palette::kGrey);
  bool output = false, plus = false, minus = false;
  if (!host) {
    output = gui::chooser("output", {rt - 162.0f, cy - 11.0f, rt - 66.0f, cy + 11.0f},
                          live::output_name(app.output_kind), palette::kLight);
    const Face face = words(12.0f);
    const float output_left = rt - 162.0f - 6.0f - gui::text_width("Output", face);
    text_at(painter, rt - 168.0f, cy, Anchor::RightCentre, "Output", face, palette::kGrey);
    const float plus_right = output_left - 14.0f, minus_right = plus_right - 22.0f - 60.0f;
    plus = gui::button("delay+", box(plus_right - 22.0f, 22.0f), "+", palette::kSlate, palette::kLight);
    minus = gui::button("delay-", box(minus_right - 22.0f, 22.0f), "\u2212", palette::kSlate, palette::kLight);
    const long ms = std::lround(app.delay * 1000.0);
    text_at(painter, (minus_right + plus_right - 22.0f) * 0.5f, cy, Anchor::Centre, said_("{} ms", ms), mono(12.5f),
            palette::kLight);
    text_at(painter, minus_right - 22.0f - 6.0f, cy, Anchor::RightCentre, "Delay", face, palette::kGrey);
  }

  std::optional<Action> chosen;
  if (minus)
    chosen = Action::DelayDown;
  else if (plus)
    chosen = Action::DelayUp;
  else if (output)
    chosen = Action::Output;
  else if (fine_clicked)
    chosen = Action::Fine;
  else
    chosen = field;
  if (chosen) app.run_action(*chosen);
}

}  // namespace orvane::window
