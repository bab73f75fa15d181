// The layer dialog's body: one slot's switch, level, octave, delay and MIDI
// channels as a grid of label, control and hint. Every value is read from
// the App each frame, so a press shows in the next one; the press itself
// goes back as one edit that the App applies and clamps.
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "window/editing.hpp"
#include "window/kit.hpp"

namespace orvane::window {

namespace {

using Kind = live::LayerEdit::Kind;

constexpr float kColumnGap = 16.0f, kRowGap = 10.0f;
constexpr float kTickHeight = 20.0f, kButtonHeight = 26.0f;
constexpr std::string_view kMinus = "\u2212";

ImVec2 at(float x, float y) { return {x, y}; }

float act_width(std::string_view label) { return gui::text_width(label, words(13.0f)) + 26.0f; }
float tick_width(std::string_view label) { return gui::text_width(label, words(12.5f)) + 20.0f; }

// The channel box's text: the number padded on the right to two
// characters.
std::string channel_text(int channel) { return fmt::format("{:<2}", channel); }

// "+0 dB", "-6 dB": a rounded zero is written without its sign's minus.
std::string level_text(float db) {
  const double whole = std::round(static_cast<double>(db));
  return fmt::format("{:+.0f} dB", whole == 0.0 ? 0.0 : whole);
}

}  // namespace

std::optional<live::LayerEdit> layer_body(const live::App& app, std::size_t slot) {
  std::optional<live::LayerEdit> edit;
  const live::Routing& r = app.routing[slot];
  const bool on = app.on[slot];
  const bool all = r.channels == 0xFFFF;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float text_height = ImGui::GetTextLineHeight();

  // The columns' widths: the widest label, the widest control.
  float labels = 0.0f;
  for (const std::string_view l : {"Sound", "Level", "Octave", "Delay", "MIDI channels"})
    labels = std::max(labels, ImGui::CalcTextSize(l.data(), l.data() + l.size()).x);
  const float stepper = act_width(kMinus) + spacing + 70.0f + spacing + act_width("+");
  float channels = 0.0f;
  for (int c = 1; c <= 8; ++c) channels += tick_width(channel_text(c)) + (c > 1 ? spacing : 0.0f);
  const float controls = std::max({stepper, channels, tick_width("Off"), tick_width("On"), tick_width("All")});

  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float control_x = origin.x + labels + kColumnGap;
  const float hint_x = control_x + controls + kColumnGap;
  float y = origin.y;
  // One grid row `height` high: its label and hint centred on it; the
  // control drawn by `control` from its top-left corner.
  // The hints wrap within what the 600 points leave them.
  const float hint_width = std::max(origin.x + ImGui::GetContentRegionAvail().x - hint_x, 80.0f);
  const auto row = [&](std::string_view label, float height, std::string_view hint, auto&& control) {
    const float wrapped =
        hint.empty() ? 0.0f : ImGui::CalcTextSize(hint.data(), hint.data() + hint.size(), false, hint_width).y;
    height = std::max(height, wrapped);
    if (!label.empty()) {
      ImGui::SetCursorScreenPos(at(origin.x, y + (height - text_height) * 0.5f));
      ImGui::TextUnformatted(label.data(), label.data() + label.size());
    }
    control(control_x, y);
    if (!hint.empty()) {
      ImGui::SetCursorScreenPos(at(hint_x, y + (height - wrapped) * 0.5f));
      ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(palette::kGrey));
      ImGui::PushTextWrapPos(hint_x + hint_width - ImGui::GetWindowPos().x);
      ImGui::TextUnformatted(hint.data(), hint.data() + hint.size());
      ImGui::PopTextWrapPos();
      ImGui::PopStyleColor();
    }
    y += height + kRowGap;
  };

  row("Sound", kTickHeight, "What is on is what you hear; two or more on are layers.", [&](float x, float top) {
    ImGui::SetCursorScreenPos(at(x, top));
    if (gui::tick(on, on ? "On" : "Off")) edit = live::LayerEdit{Kind::Toggle, 0};
  });

  // "−", the value in its 70 × 18 box, "+".
  const auto steps = [&](Kind kind, const std::string& value) {
    return [&edit, kind, value, spacing](float x, float top) {
      ImGui::PushID(static_cast<int>(kind));
      ImGui::SetCursorScreenPos(at(x, top));
      if (gui::act(kMinus, palette::kSlate)) edit = live::LayerEdit{kind, -1};
      const float box = x + act_width(kMinus) + spacing;
      text_at(ImGui::GetWindowDrawList(), box + 35.0f, top + kButtonHeight * 0.5f, Anchor::Centre, value, words(13.0f),
              palette::kLight);
      ImGui::SetCursorScreenPos(at(box + 70.0f + spacing, top));
      if (gui::act("+", palette::kSlate)) edit = live::LayerEdit{kind, +1};
      ImGui::PopID();
    };
  };
  row("Level", kButtonHeight, "Its level in the mix.", steps(Kind::Level, level_text(r.level_db)));
  row("Octave", kButtonHeight, "Its notes moved up or down by octaves.",
      steps(Kind::Octave, fmt::format("{:+}", static_cast<int>(r.octave))));
  row("Delay", kButtonHeight, "It plays everything this much later.",
      steps(Kind::Delay, fmt::format("{:.0f} ms", std::round(static_cast<double>(r.delay_ms)))));

  row("MIDI channels", kTickHeight, "Or tick the channels it listens to, pedals too.", [&](float x, float top) {
    ImGui::SetCursorScreenPos(at(x, top));
    if (gui::tick(all, "All")) edit = live::LayerEdit{Kind::AllChannels, 0};
  });
  for (int first : {1, 9}) {
    row("", kTickHeight, "", [&](float x, float top) {
      for (int c = first; c < first + 8; ++c) {
        const std::string text = channel_text(c);
        ImGui::SetCursorScreenPos(at(x, top));
        const bool ticked = !all && (r.channels >> (c - 1) & 1u) != 0;
        if (gui::tick(ticked, text)) edit = live::LayerEdit{Kind::Channel, c - 1};
        x += tick_width(text) + spacing;
      }
    });
  }

  // The grid's last row gap is the 6 points before the buttons.
  ImGui::SetCursorScreenPos(at(origin.x, y - kRowGap + 6.0f));
  if (gui::act("Close", palette::kSlate)) edit = live::LayerEdit{Kind::Close, 0};
  ImGui::SameLine();
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (kButtonHeight - words(12.5f).size) * 0.5f - 1.0f);
  gui::hint("Every change is heard at once \u00b7 1 to 4: another slot \u00b7 Esc: close");
  return edit;
}

}  // namespace orvane::window
