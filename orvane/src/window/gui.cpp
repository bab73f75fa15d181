#include "window/gui.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <type_traits>

#include "base/utf8.hpp"
#include "live/label.hpp"
#include "player/commands.hpp"
#include "player/stats.hpp"
#include "window/layout.hpp"
#include "window/picture_texture.hpp"
#include "window/place.hpp"

namespace orvane::window {

namespace {

template <class T>
bool dialog_is(const live::App& app) {
  return app.dialog && std::holds_alternative<T>(*app.dialog);
}

// The characters of a UTF-8 text (a broken byte read as itself).
std::vector<char32_t> characters(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    std::size_t k = 1;
    for (; k < n && i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80; ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (k < n) c = b, k = 1;
    out.push_back(c);
    i += k;
  }
  return out;
}

std::string_view trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

bool no_redraw_asked() {
  const char* v = std::getenv("ORVANE_TEST_NO_REDRAW");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

std::unique_ptr<Gui> Gui::run(live::App app, float zoom) {
  auto gui = std::make_unique<Gui>(std::move(app));
  gui->fonts_.files = find_font_files();
  use_fonts(&gui->fonts_);
  gui->fonts_.install(zoom);
  ImGuiIO& io = ImGui::GetIO();
  // ImGui would write imgui.ini into whatever folder the program started in.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard;
  return gui;
}

Gui::Gui(live::App a) : app(std::move(a)) {}

Gui::~Gui() {
  const auto& stats = app.player.stats();
  if (stats && stats->capture.load(std::memory_order_acquire) == player::kCaptureRecording) {
    // As pressing Record twice: the take's fade starts, then it ends at once.
    app.player.commands().send(player::capture_stop());
    app.player.commands().send(player::capture_stop());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  // Every take the player has handed over is saved now, on this thread; the
  // savers already working are joined as the App goes.
  app.collect_takes(true);
  if (ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().UserData == &fonts_) use_fonts(nullptr);
}

bool Gui::text_owns_keys() const {
  if (focused_button && app.dialog) return true;
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  const bool focused = g.ActiveId != 0 || (g.NavId != 0 && !g.NavDisableHighlight);
  if (!focused || !app.dialog) return false;
  return !dialog_is<live::Lyrics>(app) && !dialog_is<live::Video>(app);
}

double Gui::take_input(const FrameInput& input) {
  const ImGuiIO& io = ImGui::GetIO();
  const std::uint8_t held =
      static_cast<std::uint8_t>((io.KeyShift ? kShift : 0) | (io.KeyCtrl ? kCtrl : 0) | (io.KeyAlt ? kAlt : 0));
  double wheel = 0.0;
  for (const Input& event : input.events) {
    // Each event sees the focus the ones before it left.
    const bool owns = text_owns_keys();
    if (const auto* paste = std::get_if<PasteIn>(&event)) {
      // Only the save-preset dialog's name takes a paste.
      if (!app.dialog) continue;
      auto* save = std::get_if<live::SavePreset>(&*app.dialog);
      if (save == nullptr) continue;
      for (const char32_t c : characters(trimmed(paste->text))) {
        if (c < 32 || (c >= 127 && c <= 159)) continue;
        const std::size_t at = live::byte_at(save->name, save->cursor);
        std::string bytes;
        orvane_core::utf8::append(bytes, c);
        save->name.insert(at, bytes);
        ++save->cursor;
      }
    } else if (const auto* text = std::get_if<TextIn>(&event)) {
      // Typing goes back to the dialog's own keys.
      if (text->c != U' ') focused_button.reset();
      if (typed_reaches(text->c, owns)) key({KeyPress::Char, text->c}, held);
    } else if (const auto* k = std::get_if<KeyIn>(&event)) {
      // Tab moves the keyboard focus along a two-button dialog's buttons;
      // Enter or Space then press the focused one.
      const bool two_buttons = dialog_is<live::Confirm>(app) || dialog_is<live::SavePreset>(app);
      if (const int step = tab_step(k->key, k->mods); step != 0 && two_buttons)
        focused_button = ((focused_button ? *focused_button : (step > 0 ? -1 : 0)) + step + 2) % 2;
      if (focused_button && two_buttons && presses_button(k->key)) press_focused = true;
      if (const auto press = key_press_of(k->key, k->mods, owns)) {
        if (press->kind != KeyPress::Tab) focused_button.reset();
        key(*press, k->mods);
      }
    } else if (const auto* w = std::get_if<WheelIn>(&event)) {
      wheel += w->dx + w->dy;
    }
  }
  return wheel;
}

void Gui::frame(Shell& shell, FrameInput& input) {
  // Zoom: the canvas fitted to the window.
  const auto [pw, ph] = shell.pixels();
  const bool host = app.output_kind == live::kHost;
  const float z = wanted_zoom(pw, ph, host);
  if (zoom_changes(shell.zoom(), z)) shell.set_zoom(z);

  const ImGuiIO& io = ImGui::GetIO();
  bool pressed = false;
  for (const bool c : io.MouseClicked) pressed = pressed || c;
  pointer_moved = pressed || io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f;

  wheel_steps = window::wheel_steps(take_input(input));

  ++app.frames;
  app.tick();

  const bool dialog_open = app.dialog.has_value();
  curve_or_compare_open = dialog_is<live::Curve>(app) || dialog_is<live::Comparison>(app);

  // One panel fills the window; the screen inside it is disabled while a
  // dialog is open.
  ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::ColorConvertU32ToFloat4(palette::kScreen));
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                     ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav;
  ImGui::Begin("##window", nullptr, flags);
  ImGui::BeginDisabled(dialog_open);
  screen({0.0f, 0.0f, io.DisplaySize.x, io.DisplaySize.y});
  ImGui::EndDisabled();
  // Under the curve and comparison dialogs the keys stay playable.
  if (curve_or_compare_open && keyboard_rect) keyboard(*keyboard_rect);
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);

  free_dropped_textures();
  body_again.reset();
  if (dialog_open)
    dialog();
  else
    app.chooser_row_seen.reset();
  body_keys.clear();

  shell.next_frame_after(body_again ? std::min(next_delay(), *body_again) : next_delay());
}

void Gui::update(Shell& shell, FrameInput& input) {
  if (!started) {
    shell.maximise();
    started = true;
  }
  frame(shell, input);
  static constexpr std::string_view kTitle = "Cantiva";
  if (last_title != kTitle) {
    shell.set_title(kTitle);
    last_title = std::string(kTitle);
  }
  handle_close(shell, input.close_asked);
}

void Gui::handle_close(Shell& shell, bool asked) {
  if (asked && !app.quit_now && app.unsaved()) {
    // Asked each time the user closes: the close is undone and the
    // confirmation shown again.
    shell.cancel_close();
    app.ask_quit();
  }
  if (app.quit_now) shell.close();
}

void Gui::screen(const Rect& r) {
  const bool host = app.output_kind == live::kHost;
  const ScreenLayout layout = lay_out(r, host, app.sliders);
  // The regions in drawing order, each handing the App its action before
  // the next is drawn, so a later region already shows what an earlier one
  // changed. The keyboard's place is kept for the frame loop, which draws
  // the keyboard again over the curve and comparison dialogs.
  top_regions(r);
  if (const auto& area = layout[Region::SlidersSwitch]) sliders_switch(*area);
  if (const auto& row = layout[Region::Buttons]) buttons(*row);
  heard = heard_now(app);
  if (const auto& strip = layout[Region::SlotStrip])
    if (const auto action = slot_strip(app, *strip, heard)) app.run_action(*action);
  sound_area(r);
  keyboard_rect = layout[Region::Keyboard];
  std::optional<std::size_t> pedal;
  if (const auto& column = layout[Region::Pedals]) pedal = pedals(app, pedals_sent, *column, heard);
  if (layout[Region::HintBand] && keyboard_rect)
    if (const auto action = hint_band(app, layout.hint_line, layout.take_row, *keyboard_rect, pedal))
      app.run_action(*action);
  if (keyboard_rect && !curve_or_compare_open) keyboard(*keyboard_rect);
}

void Gui::top_regions(const Rect& r) {
  top_bar(r);
  meter_strip(r);
  if (app.output_kind != live::kHost) transport_row(r);
}

bool Gui::idle() const {
  const auto& stats = app.player.stats();
  if (stats) {
    if (stats->voices.load(std::memory_order_relaxed) != 0) return false;
    if (stats->capture.load(std::memory_order_relaxed) != player::kCaptureOff) return false;
  }
  if (app.peak_shown[0] > 1e-4f || app.peak_shown[1] > 1e-4f) return false;
  if (app.rebuild_at || !app.builds.empty()) return false;
  if (app.file && !app.file->transport.stopped() && !app.file->transport.finished()) return false;
  if (app.rendering || app.video_job) return false;
  // A key the mouse holds is heard a little later, and a slot's light fades
  // in 150 ms, sooner than an idle frame comes.
  if (keyboard_holding) return false;
  for (const auto& last : heard.keys.slots)
    if (last && static_cast<double>(heard.now) < static_cast<double>(*last) + 0.15 * heard.rate) return false;
  return true;
}

std::chrono::milliseconds Gui::next_delay() const {
  if (idle() || no_redraw_asked()) return kIdleFrame;
  return kBusyFrame;
}

}  // namespace orvane::window
