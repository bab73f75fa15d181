// The transport row, not drawn inside a host: Play, Render to audio and Make
// video, and the loaded file as a bar of how much it plays along its length,
// with the start point and the play position; a click in the bar sets where
// playing starts.
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

#include "window/gui.hpp"
#include "window/top.hpp"

namespace orvane::window {

namespace {

using live::Action;

ImVec2 at(float x, float y) { return {x, y}; }

// A vertical line `width` points wide centred on x.
void line(ImDrawList* painter, float x, float width, float top, float bottom, Colour colour) {
  painter->AddRectFilled(at(x - width * 0.5f, top), at(x + width * 0.5f, bottom), ImGui::GetColorU32(colour));
}

}  // namespace

std::string_view render_label(Said& said, std::optional<std::uint32_t> per_mille) {
  if (!per_mille) return "Render to audio";
  return said("Rendering {}% (stop)", *per_mille / 10);
}

std::string_view video_label(Said& said, std::optional<std::uint32_t> per_mille) {
  if (!per_mille) return "Make video\u2026";
  return said("Making video {}%\u2026", *per_mille / 10);
}

void Gui::transport_row(const Rect& r) {
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const float l = r.left + 8.0f, top = r.top;
  const auto* file = app.file ? &*app.file : nullptr;
  const bool playing = file != nullptr && !file->transport.stopped() && !file->transport.finished();
  const Colour text = file != nullptr ? palette::kLight : palette::kGrey;
  const auto button_box = [&](float from, float to) { return Rect{l + from, top + 88.0f, l + to, top + 112.0f}; };

  const Colour play_fill = file == nullptr ? rgba(34, 38, 48) : playing ? palette::kDarkRed : palette::kGreen;
  const bool play =
      gui::button("play", button_box(0.0f, 92.0f), playing ? "\u25a0  Stop" : "\u25b6  Play", play_fill, text);
  std::optional<std::uint32_t> rendered;
  if (app.rendering) rendered = app.rendering->progress->load(std::memory_order_relaxed);
  const bool render =
      gui::button("render", button_box(98.0f, 268.0f), render_label(said_, rendered), palette::kSlate, text);
  std::optional<std::uint32_t> making;
  if (app.video_job) making = app.video_job->running.progress->per_mille.load(std::memory_order_relaxed);
  const bool video =
      gui::button("video", button_box(274.0f, 444.0f), video_label(said_, making), palette::kSlate, text);

  // The file bar.
  const Rect f{l + 456.0f, top + 88.0f, r.right - 364.0f, top + 134.0f};
  painter->AddRectFilled(at(f.left, f.top), at(f.right, f.bottom), ImGui::GetColorU32(palette::kBar), 4.0f);
  const float wi = f.width() - 8.0f;
  if (file == nullptr) {
    text_at(painter, f.cx(), f.cy(), Anchor::Centre,
            "no file: File at the top (or the key o) chooses one; how much it plays shows here along its length, "
            "and a click sets where to play from",
            words(12.0f), palette::kGrey);
  } else {
    // A click writes the start point straight into the App: the transport
    // moves there, and Play plays from there.
    ImGui::SetCursorScreenPos(at(f.left, f.top));
    if (ImGui::InvisibleButton("##file bar", ImVec2(std::max(f.width(), 1.0f), f.height())) && wi > 0.0f) {
      const double along = std::clamp((ImGui::GetIO().MousePos.x - f.left - 4.0f) / wi, 0.0f, 1.0f);
      app.set_origin(true, along * file->length);
    }
    const double length = std::max(file->length, 0.001);
    const double position = file->transport.position();
    const Face time = mono(12.5f);
    const std::string_view said = said_("{} / {}", min_sec(position), min_sec(length));
    text_at(painter, l + 2.0f, top + 124.0f, Anchor::LeftCentre, said, time, palette::kLight);
    const float start_x = l + 2.0f + gui::text_width(said, time) + 12.0f;
    text_at(painter, start_x, top + 124.0f, Anchor::LeftCentre,
            file->origin ? said_("start point {}", min_sec(*file->origin)) : std::string_view("no start point"),
            words(12.0f), palette::kGrey);

    // The activity columns: each the loudest of its slices, in proportion
    // to the square root of the loudest slice of all.
    const auto& list = file->outline;
    const std::size_t count = list.size();
    const auto n = static_cast<std::size_t>(std::max(std::floor(wi / 3.0f), 0.0f));
    const float most = std::max(*std::max_element(list.begin(), list.end()), 1e-9f);
    const float tall = f.height() - 8.0f;
    const ImU32 blue = ImGui::GetColorU32(palette::kSliderFill);
    for (std::size_t k = 0; k < n && count > 0; ++k) {
      const std::size_t i0 = count * k / n;
      const std::size_t i1 = std::min(std::max(count * (k + 1) / n, i0 + 1), count);
      const float m = *std::max_element(list.begin() + static_cast<std::ptrdiff_t>(i0),
                                        list.begin() + static_cast<std::ptrdiff_t>(i1));
      if (!(m / most > 0.0f)) continue;
      const float x = f.left + 4.0f + 3.0f * static_cast<float>(k);
      const float h = std::max(2.0f, tall * std::sqrt(m / most));
      painter->AddRectFilled(at(x, f.bottom - 4.0f - h), at(x + 2.0f, f.bottom - 4.0f), blue);
    }
    const auto place = [&](double t) {
      return f.left + 4.0f + wi * static_cast<float>(std::clamp(t / length, 0.0, 1.0));
    };
    if (file->origin) line(painter, place(*file->origin), 2.0f, f.top, f.bottom, palette::kAmber);
    line(painter, place(position), 2.0f, f.top, f.bottom, palette::kWhite);
  }

  if (video)
    app.run_action(Action::MakeVideo);
  else if (render)
    app.run_action(Action::Render);
  else if (play)
    app.run_action(Action::PlayStop);
}

}  // namespace orvane::window
