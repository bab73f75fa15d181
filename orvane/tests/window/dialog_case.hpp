#pragma once
// A headless case of a dialog drawn by the frame loop on a real App: frames
// with the pointer where the case puts it, clicks on what was drawn, the
// dialog's windows found by name, and a fake xdg-open first on PATH that
// records what the desktop was asked to open.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fake_programs.hpp"
#include "window/gui_case.hpp"

namespace orvane::test {

class DialogCase : public GuiCase {
 protected:
  DialogCase() : GuiCase(true) {}
  void SetUp() override {
    GuiCase::SetUp();
    const char* path = std::getenv("PATH");
    path_ = path != nullptr ? path : "";
    ::setenv("PATH", (fakes().string() + ":" + path_).c_str(), 1);
    write_fake(fakes(), "xdg-open");
    set_fake(fakes(), "xdg-open", 0);
  }
  void TearDown() override {
    ::setenv("PATH", path_.c_str(), 1);
    GuiCase::TearDown();
  }
  std::filesystem::path fakes() const { return dir_ / "fakes"; }
  // What the fake xdg-open got last; none when it was not called.
  std::optional<std::vector<std::string>> opened() const { return fake_args(fakes(), "xdg-open"); }

  // One frame with the pointer at (x, y) (none: away), the button held or
  // not.
  void frame(float x = -1.0f, float y = -1.0f, bool down = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = x < 0.0f ? ImVec2(-FLT_MAX, -FLT_MAX) : ImVec2(x, y);
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    window::FrameInput input;
    gui_->update(shell_, input);
    ImGui::Render();
  }
  // Frames enough for a dialog's size to follow its content.
  void settle(float x = -1.0f, float y = -1.0f) {
    for (int i = 0; i < 4; ++i) frame(x, y);
  }
  // A press and release at (x, y), the pointer resting there first.
  void click(float x, float y) {
    frame(x, y);
    frame(x, y, true);
    frame(x, y);
  }
  // A click on the middle of the text drawn last frame; false when it was
  // not drawn.
  bool click_on(std::string_view text) {
    const auto t = ui_->text(text);
    if (!t) return false;
    click(t->box.cx(), t->box.cy());
    return true;
  }
  bool drawn(std::string_view text) const { return ui_->text(text).has_value(); }

 private:
  std::string path_;
};

// The dialog's window of that title as the last frame drew it.
inline ImGuiWindow* dialog_window(const std::string& title) {
  ImGuiWindow* w = ImGui::FindWindowByName(("over the sheet" + title).c_str());
  return w != nullptr && w->Active ? w : nullptr;
}

// A child window of the dialog whose name holds `part`.
inline ImGuiWindow* inner(const std::string& title, std::string_view part) {
  ImGuiWindow* root = dialog_window(title);
  if (root == nullptr) return nullptr;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && w->RootWindow == root && w != root && std::string_view(w->Name).find(part) != std::string::npos)
      return w;
  return nullptr;
}

}  // namespace orvane::test
