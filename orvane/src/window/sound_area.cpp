// The sound area between the slot strip and the bottom band: the edited
// slot's sound. In the "Hidden" and "Mix & touch" views a row of the pick
// lists above the screen picture (with the Mix & touch band above the
// bottom band in its view); in the "All" view three sections of panels, one
// per pick list, the piano's first holding the Character panel, the voices'
// first two the "Voice" and "Singing" sections, and the Mix & touch band as
// the third. Its clicks are carried out at once.
#include <imgui.h>

#include <algorithm>
#include <cfloat>

#include "live/panels.hpp"
#include "live/preset_ids.hpp"
#include "sound/built_ins.hpp"
#include "window/gui.hpp"
#include "window/middle.hpp"
#include "window/screen_picture.hpp"

namespace orvane::window {

namespace {

using live::Action;

ImVec2 at(float x, float y) { return {x, y}; }

constexpr std::array<float, 3> kSectionHeights = {92.0f, 246.0f, 186.0f};
constexpr std::string_view kVoiceRow0[] = {"Voice", "Tone", "Colour", "Growl", "Words"};
constexpr std::string_view kVoiceRow1[] = {"Language", "Life", "Vibrato", "Phrasing", "Section"};

// A section's tag: a rounded box in the list's colour with its name in
// black.
void tag(ImDrawList* painter, float x, float top, float bottom, std::string_view name, Colour colour) {
  painter->AddRectFilled(at(x, top), at(x + 62.0f, bottom), ImGui::GetColorU32(colour), 4.0f);
  text_at(painter, x + 31.0f, (top + bottom) * 0.5f, Anchor::Centre, name, strong(13.0f), palette::kBlack);
}

// The toolkit's clip rectangle (drawing and the items' own) for a scope.
struct Clip {
  explicit Clip(const Rect& r) { ImGui::PushClipRect(at(r.left, r.top), at(r.right, r.bottom), true); }
  Clip(const Clip&) = delete;
  Clip& operator=(const Clip&) = delete;
  ~Clip() { ImGui::PopClipRect(); }
};

}  // namespace

void Gui::sound_area(const Rect& r) {
  const bool host = app.output_kind == live::kHost;
  const float g = host ? 54.0f : 0.0f;
  const float l = r.left + 8.0f, rt = r.right - 8.0f, b = r.bottom;
  const bool voices = app.params.get("engine") >= 0.5;
  ImDrawList* painter = ImGui::GetWindowDrawList();
  // Held to its own band of the screen, so that a window too short for it
  // keeps the regions above and below as they are; what lies outside takes
  // no clicks either.
  const Clip clip({r.left, r.top + 246.0f - g, r.right, std::max(b - 142.0f, r.top + 246.0f - g)});
  const auto names = app.selections();
  const auto list_chooser = [&](std::size_t index, const Rect& box) {
    if (gui::chooser(Id("list", index), box, names[index], pick_list(index).colour))
      app.run_action(Action(Action::List, index));
  };

  if (app.sliders <= 2) {
    const float top = r.top + 246.0f - g, bottom = r.top + 266.0f - g;
    float x = l;
    for (std::size_t index = voices ? 2 : 0; index < 3; ++index) {
      tag(painter, x, top, bottom, pick_list(index).name, pick_list(index).colour);
      list_chooser(index, {x + 68.0f, top, x + 258.0f, bottom});
      x += 286.0f;
    }
    const bool band = app.sliders == 2;
    if (band) bottom_row({l, b - 328.0f, rt, b - 142.0f}, false);
    const Rect area{l, r.top + 274.0f - g, rt, band ? b - 350.0f : b - 142.0f};
    if (area.height() > 40.0f && !draw_picture(band ? ScreenPicture::B : ScreenPicture::A, area)) title_card(area);
    return;
  }

  const float c = (rt - l - 32.0f) / 5.0f;
  const auto column = [&](std::size_t j) { return l + static_cast<float>(j) * (c + 8.0f); };
  float s = r.top + 246.0f - g;
  for (std::size_t k = 0; k < 3; ++k) {
    const float body = s + 24.0f, h = kSectionHeights[k];
    const PickList& list = pick_list(k);
    if (!voices || k == 2) {
      tag(painter, l, s, s + 20.0f, list.name, list.colour);
      list_chooser(k, {l + 68.0f, s, l + 238.0f, s + 20.0f});
      std::string sets = "sets ";
      const auto shown = live::list_panels(list.panels, voices);
      for (std::size_t i = 0; i < shown.size(); ++i) sets.append(i == 0 ? "" : ", ").append(shown[i]);
      text_at(painter, l + 252.0f, s + 10.0f, Anchor::LeftCentre, said_("{}  \u00b7  key {}", sets, list.key),
              words(12.0f), palette::kGrey);
    } else if (k == 0) {
      tag(painter, l, s, s + 20.0f, "Voice", list.colour);
      if (gui::button("gen_voice", {l + 68.0f, s, l + 186.0f, s + 20.0f}, "Generate voice", kOrange, palette::kBlack))
        app.run_action(Action::NewCharacter);
      if (const std::uint64_t seed = seed_number(app.params.get("seed")); seed != 0) {
        if (gui::button("rst_voice", {l + 192.0f, s, l + 244.0f, s + 20.0f}, "Reset", kSecondary, palette::kWhite)) {
          app.push_undo();
          app.set_knob_to("seed", 0.0, false);
          app.status = "Voice seed cleared.";
        }
        text_at(painter, l + 254.0f, s + 10.0f, Anchor::LeftCentre,
                said_("voice seed {:09}  \u00b7  key g  \u00b7  Save a preset to keep it", seed), words(12.0f),
                palette::kAmber);
      } else {
        text_at(painter, l + 196.0f, s + 10.0f, Anchor::LeftCentre,
                "click Generate voice (key g) for a unique singer seed", words(12.0f), palette::kGrey);
      }
    } else {
      tag(painter, l, s, s + 20.0f, "Singing", list.colour);
      text_at(painter, l + 72.0f, s + 10.0f, Anchor::LeftCentre, "its life, the vibrato, the phrasing, the section",
              words(12.0f), palette::kGrey);
    }

    if (k == 2) {
      bottom_row({l, body, rt, body + h}, true);
      break;
    }
    const std::span<const std::string_view> panels = !voices  ? list.panels
                                                     : k == 0 ? std::span<const std::string_view>(kVoiceRow0)
                                                              : std::span<const std::string_view>(kVoiceRow1);
    for (std::size_t j = 0; j < panels.size(); ++j) {
      const Rect box{column(j), body, column(j) + c, body + h};
      if (panels[j] == "Character")
        character_panel(box, list.colour);
      else
        panel(box, panels[j], list.colour, panel_sliders(panels[j]));
    }
    s = body + h + 6.0f;
  }
}

void Gui::character_panel(const Rect& box, Colour tint) {
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const float x = box.left, c = box.width();
  gui::frame(box, "Character", &tint);
  const float y1 = box.top + 24.0f, y2 = y1 + 33.0f;
  const bool generate =
      gui::button("Generate", {x + 8.0f, y1, x + 132.0f, y1 + 29.0f}, "Generate", tint, palette::kBlack);
  knob({x + 144.0f, y1 - 2.0f, x + c - 8.0f, y1 + 16.0f}, "character", 80.0f);
  text_at(painter, x + 148.0f, y1 + 23.0f, Anchor::LeftCentre,
          said_("character seed  {:09}", seed_number(app.params.get("seed"))), mono(12.0f), palette::kAmber);
  if (generate) app.run_action(Action::NewCharacter);

  const bool vary =
      gui::button("Variation", {x + 8.0f, y2, x + 132.0f, y2 + 29.0f}, "Variation", kSecondary, palette::kWhite);
  knob({x + 144.0f, y2 - 2.0f, x + c - 8.0f, y2 + 16.0f}, "variation", 80.0f);
  const SeedLine line = variation_line(app.params.get("seed"), app.params.get("seed_knobs"),
                                       app.params.get("variation_seed"), app.params.get("template"));
  text_at(painter, x + 148.0f, y2 + 23.0f, Anchor::LeftCentre, said_("{}  {:09}", line.label, line.number), mono(12.0f),
          palette::kAmber);
  if (vary) app.run_action(Action::NewVariation);
}

void Gui::title_card(const Rect& area) {
  if (area.height() <= 60.0f) return;
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const float m = area.cx(), c = area.cy();
  const Face title = strong(34.0f);
  const std::string_view label = said_("{}{}", app.preset_name, app.changed() ? " *" : "");
  const float title_top =
      c - 18.0f - title.font->CalcTextSizeA(title.size, FLT_MAX, 0.0f, label.data(), label.data() + label.size()).y;
  text_at(painter, m, c - 18.0f, Anchor::CentreBottom, label, title, palette::kLight);

  // The family or "Your presets" above, the built-in's description below,
  // only while the kept preset id is the preset shown.
  if (!app.list_entry || app.list_entry->second != app.preset_name) return;
  const std::string_view id = app.list_entry->first;
  const Face small = words(16.0f);
  if (id.starts_with("file:")) {
    text_at(painter, m, title_top - 8.0f, Anchor::CentreBottom, "Your presets", small, palette::kGrey);
    return;
  }
  if (!id.starts_with("set:")) return;
  const auto index = live::built_in_index(id.substr(4));
  if (!index) return;
  const sound::BuiltIn& built_in = sound::built_ins()[*index];
  text_at(painter, m, title_top - 8.0f, Anchor::CentreBottom, built_in.family, small, palette::kGrey);
  const float wrap = std::max(0.6f * area.width(), 200.0f);
  const std::string& words_text = built_in.description;
  const ImVec2 block =
      small.font->CalcTextSizeA(small.size, FLT_MAX, wrap, words_text.data(), words_text.data() + words_text.size());
  painter->AddText(small.font, small.size, at(m - block.x * 0.5f, c - 6.0f), ImGui::GetColorU32(palette::kGrey),
                   words_text.data(), words_text.data() + words_text.size(), wrap);
}

}  // namespace orvane::window
