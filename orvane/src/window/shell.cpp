/*
 * Runs the window on GLFW and Dear ImGui. GLFW's callbacks find the shell through the window's
 * user pointer and queue in it what arrives. A frame then goes in a fixed order: begin() collects
 * events and adjusts the toolkit's input, build() gives the queued input to the Gui and ends the
 * toolkit's frame, and draw() puts the result on screen. During its update the Gui can set the
 * zoom, the delay or the close flag through the Shell interface, for the next begin() or the loop
 * test in run() to read.
 */
#include "window/shell.hpp"

#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_opengl3_loader.h>

#include <GLFW/glfw3.h>

#include <algorithm>
#include <array>
#include <cfloat>

namespace orvane::window {

namespace {

// Kept as a copy because the text GLFW passes to an error callback need not outlive the call.
std::string& last_error() {
  static std::string text;
  return text;
}

void on_error(int, const char* description) { last_error() = description != nullptr ? description : ""; }

std::string error_or(std::string_view fallback) {
  std::string text = last_error();
  return text.empty() ? std::string(fallback) : text;
}

}  // namespace

// Without a monitor the DPI is 96 and there is no area; an empty work area is also given as none.
// A content scale of 1.5 gives 144.
std::pair<std::optional<WorkArea>, double> desktop_of_primary() {
  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  if (monitor == nullptr) return {std::nullopt, 96.0};
  int x = 0, y = 0, w = 0, h = 0;
  glfwGetMonitorWorkarea(monitor, &x, &y, &w, &h);
  float sx = 1.0f, sy = 1.0f;
  glfwGetMonitorContentScale(monitor, &sx, &sy);
  std::optional<WorkArea> area;
  if (w > 0 && h > 0) area = WorkArea{double(x), double(y), double(w), double(h)};
  return {area, 96.0 * static_cast<double>(sx)};
}

GlfwShell* GlfwShell::of(GLFWwindow* w) { return static_cast<GlfwShell*>(glfwGetWindowUserPointer(w)); }

std::expected<std::unique_ptr<GlfwShell>, std::string> GlfwShell::open(std::string_view title, const Picture& icon) {
  glfwSetErrorCallback(on_error);
  if (glfwInit() == GLFW_FALSE) return std::unexpected(error_or("GLFW could not start"));
  std::unique_ptr<GlfwShell> shell(new GlfwShell());
  const auto [area, dpi] = desktop_of_primary();
  const Placement p = place(area, dpi);
  // Turns the placement's points into pixels and never shrinks it: 144 DPI gives 1.5, so 800
  // points become 1200 pixels, while anything below 96 DPI counts as 1.
  const double scale = std::max(dpi, 96.0) / 96.0;
  // Hints affect windows created after them, so they come before glfwCreateWindow. Version 3.3
  // core must agree with the "#version 330 core" given to the backend below.
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  // Stays hidden until glfwShowWindow at the end, so the window is not seen before it has its
  // position, icon and toolkit.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  const std::string name(title);
  shell->window_ = glfwCreateWindow(static_cast<int>(std::lround(p.width * scale)),
                                    static_cast<int>(std::lround(p.height * scale)), name.c_str(), nullptr, nullptr);
  if (shell->window_ == nullptr) return std::unexpected(error_or("GLFW could not open a window"));
  if (p.x && p.y)
    glfwSetWindowPos(shell->window_, static_cast<int>(std::lround(*p.x * scale)),
                     static_cast<int>(std::lround(*p.y * scale)));
  // GLFW copies the pixels before it returns, so the icon need not outlive this call. The cast is
  // there because GLFWimage has a non-const pointer.
  if (!icon.rgba.empty()) {
    GLFWimage image{icon.width, icon.height, const_cast<unsigned char*>(icon.rgba.data())};
    glfwSetWindowIcon(shell->window_, 1, &image);
  }
  // Must be set before events arrive, since the callbacks go through of(). The shell lives on the
  // heap, so moving the unique_ptr out to the caller leaves this address valid.
  glfwSetWindowUserPointer(shell->window_, shell.get());
  glfwMakeContextCurrent(shell->window_);
  glfwSwapInterval(0);  // the loop paces itself

  // Ours first: the backend keeps them and calls them from its own.
  glfwSetKeyCallback(shell->window_, [](GLFWwindow* w, int key, int, int action, int mods) {
    if (action == GLFW_RELEASE) return;
    // Repeats still become key events below, but are not recorded as new presses.
    if (action == GLFW_PRESS) of(w)->pressed_.push_back(key);
    auto& events = of(w)->input_.events;
    const auto bits = static_cast<std::uint8_t>(mods & (GLFW_MOD_SHIFT | GLFW_MOD_CONTROL | GLFW_MOD_ALT));
    // Ctrl+V goes in as the clipboard's text in place of a key event. A clipboard without text
    // gives an empty paste.
    if (key == GLFW_KEY_V && (mods & GLFW_MOD_CONTROL) != 0) {
      const char* text = glfwGetClipboardString(w);
      events.emplace_back(PasteIn{text != nullptr ? text : ""});
      return;
    }
    events.emplace_back(KeyIn{key, bits});
  });
  glfwSetCharCallback(shell->window_,
                      [](GLFWwindow* w, unsigned int c) { of(w)->input_.events.emplace_back(TextIn{char32_t(c)}); });
  glfwSetScrollCallback(shell->window_, [](GLFWwindow* w, double dx, double dy) {
    of(w)->input_.events.emplace_back(WheelIn{dx, dy});
  });
  // GLFW has set its close flag by the time this runs, so run() ends after the current frame
  // unless cancel_close() clears the flag during the update.
  glfwSetWindowCloseCallback(shell->window_, [](GLFWwindow* w) { of(w)->input_.close_asked = true; });
  // The pointer as each motion event left it, so a button change is placed
  // where it happened rather than where the pointer is at the next frame.
  glfwSetCursorPosCallback(shell->window_, [](GLFWwindow* w, double x, double y) { of(w)->pointer_ = {x, y}; });
  // Ties the size of the button array to the toolkit's count, on which the range check below
  // relies.
  static_assert(ImGuiMouseButton_COUNT == std::tuple_size_v<decltype(ButtonFrame::down)>);
  glfwSetMouseButtonCallback(shell->window_, [](GLFWwindow* w, int button, int action, int) {
    if (button < 0 || button >= ImGuiMouseButton_COUNT || action == GLFW_REPEAT) return;
    GlfwShell* self = of(w);
    self->steps_.push_back({button, action == GLFW_PRESS, self->pointer_.first, self->pointer_.second});
  });

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  // Keeps the toolkit from reading or writing its settings file.
  ImGui::GetIO().IniFilename = nullptr;
  shell->toolkit_ = true;
  if (!ImGui_ImplGlfw_InitForOpenGL(shell->window_, true) || !ImGui_ImplOpenGL3_Init("#version 330 core"))
    return std::unexpected(error_or("the toolkit could not start on OpenGL 3.3"));
  glfwShowWindow(shell->window_);
  return shell;
}

// The order matters: the backends go while the toolkit's context and the window's OpenGL context
// still exist, and GLFW ends last. A null window_ means creation failed.
GlfwShell::~GlfwShell() {
  if (toolkit_) {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
  }
  if (window_ != nullptr) glfwDestroyWindow(window_);
  glfwTerminate();
}

// Sleeps only when nothing is pending. With three button changes queued, the frames that hand them
// over follow one another without a wait, and a key held over is let go without one.
void GlfwShell::begin(Gui& gui, bool wait) {
  if (wait && delay_.count() > 0 && !again_ && steps_.empty() && let_go_.empty())
    glfwWaitEventsTimeout(std::chrono::duration<double>(delay_).count());
  else
    glfwPollEvents();
  // Cleared after the wait was decided and before build(), where set_zoom() may raise it again.
  again_ = false;
  if (std::fabs(gui.fonts().zoom - zoom_) > 0.0f) {
    // Rasterised again at the new size, so text stays sharp.
    gui.fonts().install(zoom_);
    // The atlas is changed before ImGui::NewFrame, which locks it; the old texture must be
    // replaced or glyphs would be drawn from the wrong places.
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGuiIO& io = ImGui::GetIO();
  // The backend has just written the real button state into io. It is copied here because
  // io.MouseDown is overwritten below with what this frame may show.
  std::array<bool, 5> now{};
  std::copy_n(io.MouseDown, now.size(), now.begin());
  // A held-over key is cleared only if it is really up; one pressed again in the meantime stays
  // down.
  for (const int key : let_go_)
    if (glfwGetKey(window_, key) == GLFW_RELEASE) io.KeysDown[key] = false;
  let_go_ = hold_quick_presses(pressed_, io.KeysDown);
  pressed_.clear();
  // Worked out again from KeysDown, which the lines above may have changed since the backend set
  // the modifiers.
  io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
  io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
  io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
  io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER];
  const ButtonFrame buttons = hand_one_step(steps_, now, seen_);
  std::copy(buttons.down.begin(), buttons.down.end(), io.MouseDown);
  const bool known = io.MousePos.x != -FLT_MAX && io.MousePos.y != -FLT_MAX;
  if (buttons.at && known)
    io.MousePos = ImVec2(static_cast<float>(buttons.at->first), static_cast<float>(buttons.at->second));
  // Stored before the division by the zoom, so it stays in the window coordinates that the button
  // steps use.
  seen_.reset();
  if (known) seen_ = std::pair{static_cast<double>(io.MousePos.x), static_cast<double>(io.MousePos.y)};
  // The toolkit works in points.
  io.DisplaySize.x /= zoom_;
  io.DisplaySize.y /= zoom_;
  // Size and scale move in opposite directions so that their product, the pixels, stays the same:
  // at zoom 1.25 a width of 1280 becomes 1024 points with the scale 1.25 times larger.
  io.DisplayFramebufferScale.x *= zoom_;
  io.DisplayFramebufferScale.y *= zoom_;
  // -FLT_MAX marks an unknown pointer and must not be divided, or it would look like a real
  // position.
  if (io.MousePos.x != -FLT_MAX && io.MousePos.y != -FLT_MAX) {
    io.MousePos.x /= zoom_;
    io.MousePos.y /= zoom_;
  }
  ImGui::NewFrame();
}

// Events are queued while GLFW polls or waits in begin(), so clearing the input after the update
// loses none and shows none twice. ImGui::Render also ends the toolkit's frame, which is needed
// even when run() skips draw().
void GlfwShell::build(Gui& gui) {
  gui.update(*this, input_);
  input_ = {};
  ImGui::Render();
}

void GlfwShell::draw() {
  int w = 0, h = 0;
  glfwGetFramebufferSize(window_, &w, &h);
  glViewport(0, 0, w, h);
  glClearColor(16.0f / 255.0f, 18.0f / 255.0f, 22.0f / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(window_);
}

void GlfwShell::empty_frame() {
  int w = 0, h = 0;
  glfwGetFramebufferSize(window_, &w, &h);
  glViewport(0, 0, w, h);
  glClearColor(16.0f / 255.0f, 18.0f / 255.0f, 22.0f / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glfwSwapBuffers(window_);
}

bool GlfwShell::closing() const { return glfwWindowShouldClose(window_) != 0; }

void GlfwShell::run(Gui& gui) {
  while (!closing()) {
    begin(gui, true);
    build(gui);
    // A frame that found a new zoom was laid out at the old one: the next,
    // at once, is shown instead.
    if (!again_) draw();
  }
}

void GlfwShell::maximise() { glfwMaximizeWindow(window_); }
void GlfwShell::set_title(std::string_view title) { glfwSetWindowTitle(window_, std::string(title).c_str()); }
void GlfwShell::cancel_close() { glfwSetWindowShouldClose(window_, GLFW_FALSE); }
// Sets the flag without calling the close callback, so close_asked stays as it was.
void GlfwShell::close() { glfwSetWindowShouldClose(window_, GLFW_TRUE); }

std::pair<float, float> GlfwShell::pixels() const {
  int w = 0, h = 0;
  glfwGetFramebufferSize(window_, &w, &h);
  return {static_cast<float>(w), static_cast<float>(h)};
}

}  // namespace orvane::window
