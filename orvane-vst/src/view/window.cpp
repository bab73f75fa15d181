#include "view/window.hpp"

#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/utf8.hpp"
#include "lib/parameters.hpp"
#include "view/view.hpp"
#include "window/fonts.hpp"
#include "window/gui.hpp"
#include "window/input.hpp"

// Xlib's and GLX's headers come last: their macros (None, Bool, True ...)
// must not reach the declarations above.
#define GLFW_INCLUDE_NONE
#include <GL/glx.h>
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace orvane::vst {

using namespace vst3;
using Clock = std::chrono::steady_clock;

namespace {

// Xlib's error handler belongs to the whole process and its default ends
// it: a host may destroy its parent window before removing the view, so
// every call that can fail after opening runs under this scope, which
// records the error, waits for the server's answer and puts the previous
// handler back.
thread_local int g_x_error = 0;
int record_x_error(Display*, XErrorEvent* e) {
  g_x_error = e->error_code;
  return 0;
}
class XErrors {
 public:
  explicit XErrors(Display* d) : display_(d), before_(XSetErrorHandler(&record_x_error)) { g_x_error = 0; }
  ~XErrors() {
    XSync(display_, False);
    XSetErrorHandler(before_);
  }
  XErrors(const XErrors&) = delete;
  XErrors& operator=(const XErrors&) = delete;
  // The error recorded so far (0 for none), after the server has answered.
  int error() {
    XSync(display_, False);
    return g_x_error;
  }

 private:
  Display* display_;
  int (*before_)(Display*, XErrorEvent*);
};

std::string x_error_text(Display* d, int code) {
  char text[256] = {};
  XGetErrorText(d, code, text, sizeof text);
  return text[0] != 0 ? std::string(text) : "X error " + std::to_string(code);
}

// Whatever the host had current on this thread, OpenGL's context and
// drawables and the toolkit's context, is current again when the scope
// ends.
class Current {
 public:
  Current(Display* d, ::Window w, GLXContext c, ImGuiContext* gui)
      : display_(glXGetCurrentDisplay()),
        draw_(glXGetCurrentDrawable()),
        read_(glXGetCurrentReadDrawable()),
        context_(glXGetCurrentContext()),
        gui_(ImGui::GetCurrentContext()),
        ours_(d) {
    glXMakeContextCurrent(d, w, w, c);
    if (gui != nullptr) ImGui::SetCurrentContext(gui);
  }
  ~Current() {
    if (context_ != nullptr && display_ != nullptr) {
      glXMakeContextCurrent(display_, draw_, read_, context_);
    } else {
      glXMakeContextCurrent(ours_, 0, 0, nullptr);
    }
    ImGui::SetCurrentContext(gui_);
  }
  Current(const Current&) = delete;
  Current& operator=(const Current&) = delete;

 private:
  Display* display_;
  GLXDrawable draw_, read_;
  GLXContext context_;
  ImGuiContext* gui_;
  Display* ours_;
};

// The queued input, in client pixels.
struct Move {
  float x, y;
};
struct Button {
  int button;  // 0 primary, 1 secondary, 2 middle
  bool pressed;
};
struct Wheel {
  float notches;
};
struct Leave {};
struct Key {
  int key;  // the toolkit's (GLFW's) key code
  bool pressed;
  // The modifiers held as the key went down: a typist lets Ctrl go before
  // the letter, and the pass comes after both.
  std::uint8_t mods;
};
struct Text {
  char32_t c;
};
using In = std::variant<Move, Button, Wheel, Leave, Key, Text>;

// The toolkit key of an X key: the editor's few keys, R only with Ctrl,
// PageUp and PageDown alone with Alt; none for the rest.
std::optional<int> key_of(KeySym sym, unsigned state) {
  const bool alt = (state & Mod1Mask) != 0;
  switch (sym) {
    case XK_Prior:
      return GLFW_KEY_PAGE_UP;
    case XK_Next:
      return GLFW_KEY_PAGE_DOWN;
    default:
      break;
  }
  if (alt) return std::nullopt;
  switch (sym) {
    case XK_BackSpace:
      return GLFW_KEY_BACKSPACE;
    case XK_Tab:
      return GLFW_KEY_TAB;
    case XK_Return:
      return GLFW_KEY_ENTER;
    case XK_Escape:
      return GLFW_KEY_ESCAPE;
    case XK_space:
      return GLFW_KEY_SPACE;
    case XK_End:
      return GLFW_KEY_END;
    case XK_Home:
      return GLFW_KEY_HOME;
    case XK_Left:
      return GLFW_KEY_LEFT;
    case XK_Up:
      return GLFW_KEY_UP;
    case XK_Right:
      return GLFW_KEY_RIGHT;
    case XK_Down:
      return GLFW_KEY_DOWN;
    case XK_Delete:
      return GLFW_KEY_DELETE;
    case XK_F1:
      return GLFW_KEY_F1;
    case XK_F2:
      return GLFW_KEY_F2;
    case XK_r:
    case XK_R:
      if ((state & ControlMask) != 0) return GLFW_KEY_R;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::uint8_t mods_of(unsigned state) {
  return static_cast<std::uint8_t>(((state & ShiftMask) != 0 ? window::kShift : 0) |
                                   ((state & ControlMask) != 0 ? window::kCtrl : 0) |
                                   ((state & Mod1Mask) != 0 ? window::kAlt : 0));
}

// What the hosted screen asks of the window that shows it.
class EditorShell final : public window::Shell {
 public:
  void maximise() override {}
  void set_title(std::string_view) override {}
  void cancel_close() override {}
  void close() override {}
  float zoom() const override { return zoom_; }
  void set_zoom(float z) override { zoom_ = z; }
  void next_frame_after(std::chrono::milliseconds delay) override { delay_ = delay; }
  std::pair<float, float> pixels() const override { return pixels_; }

  std::pair<float, float> pixels_{1.0f, 1.0f};
  std::chrono::milliseconds delay_{200};

 private:
  float zoom_ = 1.0f;
};

// An object the host's run loop calls back: one interface slot, its count,
// and the window it serves (cleared when the window goes, since the host
// may hold its reference longer).
struct Handler {
  const void* fns;
  std::atomic<std::int64_t> count{1};
  Window::Parts* parts = nullptr;
};
// The host's pointer is the address of the first field.
Handler* handler_of(void* self) { return static_cast<Handler*>(self); }
tresult handler_query(void* self, const char* iid, void** obj);
uint32 handler_add(void* self) { return static_cast<uint32>(handler_of(self)->count.fetch_add(1) + 1); }
uint32 handler_release(void* self) {
  Handler* h = handler_of(self);
  const auto left = h->count.fetch_sub(1) - 1;
  if (left == 0) delete h;
  return static_cast<uint32>(left);
}
void on_timer(void* self);
void on_fd(void* self, FileDescriptor fd);
constexpr ITimerHandlerFns timer_fns{{&handler_query, &handler_add, &handler_release}, &on_timer};
constexpr IEventHandlerFns event_fns{{&handler_query, &handler_add, &handler_release}, &on_fd};
tresult handler_query(void* self, const char* iid, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
  *obj = nullptr;
  if (iid == nullptr) return kNoInterface;
  Handler* h = handler_of(self);
  const Uid& own = h->fns == &timer_fns ? ITimerHandler_iid : IEventHandler_iid;
  if (std::memcmp(iid, FUnknown_iid.data(), 16) == 0 || std::memcmp(iid, own.data(), 16) == 0) {
    handler_add(self);
    *obj = self;
    return kResultOk;
  }
  return kNoInterface;
}

const IRunLoopFns& run_loop_fns(void* loop) { return **static_cast<const IRunLoopFns**>(loop); }

}  // namespace

struct Window::Parts {
  ViewFields* view = nullptr;
  Display* display = nullptr;
  ::Window xwin = 0;
  Colormap colormap = 0;
  GLXContext context = nullptr;
  XIM im = nullptr;
  XIC ic = nullptr;
  ImGuiContext* gui = nullptr;
  bool renderer = false;
  window::Fonts fonts;
  EditorShell shell;
  void* run_loop = nullptr;
  Handler* timer = nullptr;
  Handler* events = nullptr;
  std::vector<In> queue;
  Clock::time_point started = Clock::now();
  Clock::time_point due = started;
  Clock::time_point last_pass = started;
  std::int32_t width = 1;
  std::int32_t height = 1;
  unsigned state = 0;  // the modifiers of the latest X event
  std::uint8_t level_seen = 0;
  bool level_changed = false;
  bool gone = false;  // destroyed with the host's parent

  ~Parts();
  void read_events();
  void take(XEvent& e);
  void tick();
  // A pass or a level change waits.
  bool due_now() const { return level_changed || (!gone && (!queue.empty() || Clock::now() >= due)); }
  void pass();
  void level_change();
  void leave_run_loop();
};

namespace {

// A call from the host's loop that asks anything of the server runs under
// one error scope, its drawing included (the parent may be gone); an idle
// tick only looks for events, which asks the server nothing, and spares
// the scope's round trip.
void on_timer(void* self) {
  Window::Parts* w = handler_of(self)->parts;
  if (w == nullptr) return;
  if (XPending(w->display) == 0 && !w->due_now()) return;
  XErrors errors(w->display);
  w->read_events();
  w->tick();
}
void on_fd(void* self, FileDescriptor) {
  Window::Parts* w = handler_of(self)->parts;
  if (w == nullptr) return;
  XErrors errors(w->display);
  w->read_events();
  if (w->level_changed) w->level_change();
}

}  // namespace

void Window::Parts::read_events() {
  while (XPending(display) > 0) {
    XEvent e;
    XNextEvent(display, &e);
    take(e);
  }
}

void Window::Parts::take(XEvent& e) {
  if (XFilterEvent(&e, xwin) != 0) return;
  switch (e.type) {
    case MotionNotify:
      state = e.xmotion.state;
      queue.emplace_back(Move{static_cast<float>(e.xmotion.x), static_cast<float>(e.xmotion.y)});
      break;
    case ButtonPress:
    case ButtonRelease: {
      state = e.xbutton.state;
      const bool pressed = e.type == ButtonPress;
      queue.emplace_back(Move{static_cast<float>(e.xbutton.x), static_cast<float>(e.xbutton.y)});
      switch (e.xbutton.button) {
        case Button1:
        case Button2:
        case Button3: {
          if (pressed) XSetInputFocus(display, xwin, RevertToParent, CurrentTime);
          const int b = e.xbutton.button == Button1 ? 0 : e.xbutton.button == Button3 ? 1 : 2;
          queue.emplace_back(Button{b, pressed});
          break;
        }
        case Button4:
        case Button5:
          if (pressed) queue.emplace_back(Wheel{e.xbutton.button == Button4 ? 1.0f : -1.0f});
          break;
        default:  // 6 and 7 turn sideways, which the screen does not read
          break;
      }
      break;
    }
    case LeaveNotify:
      state = e.xcrossing.state;
      queue.emplace_back(Leave{});
      break;
    case KeyPress:
    case KeyRelease: {
      state = e.xkey.state;
      const bool pressed = e.type == KeyPress;
      const KeySym sym = XLookupKeysym(&e.xkey, 0);
      if (const auto key = key_of(sym, e.xkey.state)) {
        queue.emplace_back(Key{*key, pressed, mods_of(e.xkey.state)});
      }
      if (!pressed || (e.xkey.state & Mod1Mask) != 0) break;
      char bytes[64] = {};
      KeySym ignored = 0;
      int n = 0;
      std::string text;
      if (ic != nullptr) {
        Status status = 0;
        n = Xutf8LookupString(ic, &e.xkey, bytes, sizeof bytes - 1, &ignored, &status);
        if (status == XLookupChars || status == XLookupBoth) text.assign(bytes, static_cast<std::size_t>(n));
      } else {
        // Without an input method the text is Latin-1.
        n = XLookupString(&e.xkey, bytes, sizeof bytes - 1, &ignored, nullptr);
        for (int i = 0; i < n; ++i) {
          orvane_core::utf8::append(text, static_cast<char32_t>(static_cast<unsigned char>(bytes[i])));
        }
      }
      for (std::size_t at = 0; at < text.size();) {
        const char32_t c = orvane_core::utf8::next(text, at);
        if (c < 32 || (c >= 127 && c <= 159)) continue;
        queue.emplace_back(Text{c});
      }
      break;
    }
    case ConfigureNotify:
      width = std::max(e.xconfigure.width, 1);
      height = std::max(e.xconfigure.height, 1);
      due = Clock::now();
      break;
    case Expose:
      if (e.xexpose.count == 0) due = Clock::now();
      break;
    case DestroyNotify:
      if (e.xdestroywindow.window == xwin) gone = true;
      break;
    default:
      break;
  }
}

void Window::Parts::tick() {
  if (level_changed) level_change();
  if (!gone && (!queue.empty() || Clock::now() >= due)) pass();
}

void Window::Parts::pass() {
  Current current(display, xwin, context, gui);
  ImGuiIO& io = ImGui::GetIO();
  const float p = shell.zoom();
  if (fonts.zoom != p) {
    // Rasterised again at the new size, so text stays sharp.
    window::use_fonts(&fonts);
    fonts.install(p);
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
  // The toolkit reads the state of each button once a frame: a second
  // change of one button waits for the next pass.
  window::FrameInput input;
  bool changed[3] = {false, false, false};
  std::size_t used = 0;
  const std::uint8_t mods = mods_of(state);
  io.KeyShift = (mods & window::kShift) != 0;
  io.KeyCtrl = (mods & window::kCtrl) != 0;
  io.KeyAlt = (mods & window::kAlt) != 0;
  for (; used < queue.size(); ++used) {
    const In& in = queue[used];
    if (const auto* b = std::get_if<Button>(&in)) {
      if (changed[b->button]) break;
      changed[b->button] = true;
      io.MouseDown[b->button] = b->pressed;
    } else if (const auto* m = std::get_if<Move>(&in)) {
      io.MousePos = ImVec2(m->x / p, m->y / p);
    } else if (const auto* w = std::get_if<Wheel>(&in)) {
      io.MouseWheel += w->notches;
      input.events.emplace_back(window::WheelIn{0.0, w->notches});
    } else if (std::holds_alternative<Leave>(in)) {
      io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    } else if (const auto* k = std::get_if<Key>(&in)) {
      io.KeysDown[k->key] = k->pressed;
      if (k->pressed) {
        input.events.emplace_back(window::KeyIn{k->key, k->mods});
      }
    } else if (const auto* t = std::get_if<Text>(&in)) {
      io.AddInputCharacter(static_cast<unsigned int>(t->c));
      input.events.emplace_back(window::TextIn{t->c});
    }
  }
  queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(used));

  const auto now = Clock::now();
  shell.pixels_ = {static_cast<float>(width), static_cast<float>(height)};
  io.DisplaySize = ImVec2(static_cast<float>(width) / p, static_cast<float>(height) / p);
  io.DisplayFramebufferScale = ImVec2(p, p);
  io.DeltaTime = std::max(std::chrono::duration<float>(now - last_pass).count(), 1e-4f);
  last_pass = now;

  ImGui_ImplOpenGL3_NewFrame();
  ImGui::NewFrame();
  bool edited = false;
  std::optional<std::uint8_t> level;
  {
    std::lock_guard hold(view->kept->lock);
    if (auto& kept = view->kept->kept) {
      kept->hosted.frame(shell, input);
      const std::uint64_t h = told_of(kept->hosted.piano());
      edited = h != kept->told;
      kept->told = h;
      level = kept->hosted.app().sliders;
    }
  }
  ImGui::Render();
  if (level && *level != level_seen) {
    // Asked of the host outside the pass, at the next call from its loop.
    if (level_seen != 0) level_changed = true;
    level_seen = *level;
  }
  view->host->flip(edited);
  due = Clock::now() + std::min(shell.delay_, std::chrono::milliseconds(1000));
  // A pass that found a new scale was laid out at the old one: the next, at
  // once, is shown instead.
  if (shell.zoom() != p) {
    due = Clock::now();
    return;
  }
  glViewport(0, 0, width, height);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glXSwapBuffers(display, xwin);
}

void Window::Parts::level_change() {
  level_changed = false;
  std::uint8_t wanted = 0, before = 0;
  {
    std::lock_guard hold(view->kept->lock);
    if (!view->kept->kept) return;
    wanted = view->kept->kept->hosted.app().sliders;
    before = view->kept->kept->hosted.shape();
  }
  ViewRect rect{0, 0, view->width, height_at(view->width, 938.0f)};
  view->fit_level(wanted);
  void* frame = view->borrow_frame();
  tresult answer = kResultFalse;
  if (frame != nullptr && view->self != nullptr) {
    answer = (**static_cast<const IPlugFrameFns**>(frame)).resizeView(frame, view->self, &rect);
  }
  if (frame != nullptr) (**static_cast<const IPlugFrameFns**>(frame)).unknown.release(frame);
  if (answer != kResultOk) view->fit_level(before);
}

void Window::Parts::leave_run_loop() {
  if (run_loop == nullptr) return;
  const auto& loop = run_loop_fns(run_loop);
  if (timer != nullptr) {
    loop.unregisterTimer(run_loop, timer);
    timer->parts = nullptr;
    handler_release(timer);
    timer = nullptr;
  }
  if (events != nullptr) {
    loop.unregisterEventHandler(run_loop, events);
    events->parts = nullptr;
    handler_release(events);
    events = nullptr;
  }
  loop.unknown.release(run_loop);
  run_loop = nullptr;
}

Window::Parts::~Parts() {
  leave_run_loop();
  if (display == nullptr) return;
  {
    XErrors errors(display);
    if (gui != nullptr) {
      {
        Current current(display, xwin, context, gui);
        if (renderer) ImGui_ImplOpenGL3_Shutdown();
        window::use_fonts(nullptr);
      }
      ImGuiContext* before = ImGui::GetCurrentContext();
      ImGui::DestroyContext(gui);
      if (before != gui) ImGui::SetCurrentContext(before);
    }
    if (ic != nullptr) XDestroyIC(ic);
    if (im != nullptr) XCloseIM(im);
    if (context != nullptr) glXDestroyContext(display, context);
    if (xwin != 0) XDestroyWindow(display, xwin);
    if (colormap != 0) XFreeColormap(display, colormap);
  }
  XCloseDisplay(display);
}

Window::Window(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
Window::~Window() = default;

void Window::resize(std::int32_t width, std::int32_t height) {
  Parts& w = *parts_;
  XErrors errors(w.display);
  XResizeWindow(w.display, w.xwin, static_cast<unsigned>(std::max(width, 1)),
                static_cast<unsigned>(std::max(height, 1)));
}

std::expected<std::unique_ptr<Window>, std::string> Window::open(std::uintptr_t parent, ViewFields& view) {
  auto w = std::make_unique<Parts>();
  w->view = &view;
  w->width = std::max(view.width, 1);
  w->height = std::max(view.height, 1);
  // The host's run loop, through its frame.
  if (void* frame = view.borrow_frame()) {
    const auto& unknown = **static_cast<const FUnknownFns**>(frame);
    void* loop = nullptr;
    if (unknown.queryInterface(frame, reinterpret_cast<const char*>(IRunLoop_iid.data()), &loop) != kResultOk) {
      loop = nullptr;
    }
    unknown.release(frame);
    w->run_loop = loop;
  }
  if (w->run_loop == nullptr) return std::unexpected(std::string("the host gave no run loop"));

  w->display = XOpenDisplay(nullptr);
  if (w->display == nullptr || parent == 0) return std::unexpected(std::string("the window could not be made"));
  Display* d = w->display;

  // Double-buffered RGBA of 8 bits each, with no depth or stencil.
  const int wanted[] = {GLX_X_RENDERABLE,
                        True,
                        GLX_DRAWABLE_TYPE,
                        GLX_WINDOW_BIT,
                        GLX_RENDER_TYPE,
                        GLX_RGBA_BIT,
                        GLX_DOUBLEBUFFER,
                        True,
                        GLX_RED_SIZE,
                        8,
                        GLX_GREEN_SIZE,
                        8,
                        GLX_BLUE_SIZE,
                        8,
                        GLX_ALPHA_SIZE,
                        8,
                        GLX_DEPTH_SIZE,
                        0,
                        GLX_STENCIL_SIZE,
                        0,
                        0};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(d, DefaultScreen(d), wanted, &count);
  GLXFBConfig config = nullptr;
  for (int i = 0; i < count && config == nullptr; ++i) {
    int depth = 0, stencil = 0;
    glXGetFBConfigAttrib(d, configs[i], GLX_DEPTH_SIZE, &depth);
    glXGetFBConfigAttrib(d, configs[i], GLX_STENCIL_SIZE, &stencil);
    if (depth == 0 && stencil == 0) config = configs[i];
  }
  if (config == nullptr && count > 0) config = configs[0];
  if (configs != nullptr) XFree(configs);
  XVisualInfo* visual = config != nullptr ? glXGetVisualFromFBConfig(d, config) : nullptr;
  if (visual == nullptr) return std::unexpected(std::string("no OpenGL surface for the window"));

  {
    XErrors errors(d);
    w->colormap = XCreateColormap(d, static_cast<::Window>(parent), visual->visual, AllocNone);
    XSetWindowAttributes attributes{};
    attributes.colormap = w->colormap;
    attributes.border_pixel = 0;
    attributes.background_pixmap = 0;  // no erase: every pass paints it whole
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask |
                            LeaveWindowMask | StructureNotifyMask | ExposureMask | FocusChangeMask;
    w->xwin = XCreateWindow(d, static_cast<::Window>(parent), 0, 0, static_cast<unsigned>(w->width),
                            static_cast<unsigned>(w->height), 0, visual->depth, InputOutput, visual->visual,
                            CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask, &attributes);
    XFree(visual);
    if (errors.error() != 0) {
      return std::unexpected(std::string("the window could not be made"));
    }
    XMapWindow(d, w->xwin);
  }

  // A 3.3 core context, as the toolkit's renderer needs.
  using CreateContext = GLXContext (*)(Display*, GLXFBConfig, GLXContext, Bool, const int*);
  const auto create = reinterpret_cast<CreateContext>(
      glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
  if (create == nullptr) return std::unexpected(std::string("no OpenGL for the window: no OpenGL 3 contexts"));
  {
    const int attributes[] = {0x2091, 3, 0x2092, 3, 0x9126, 0x00000001, 0};  // major, minor, core profile
    XErrors errors(d);
    w->context = create(d, config, nullptr, True, attributes);
    if (const int e = errors.error(); e != 0 || w->context == nullptr) {
      w->context = nullptr;
      return std::unexpected("no OpenGL for the window: " + (e != 0 ? x_error_text(d, e) : "no context was made"));
    }
  }

  // The renderer, in a toolkit context of the window's own.
  {
    ImGuiContext* before = ImGui::GetCurrentContext();
    w->gui = ImGui::CreateContext();
    ImGui::SetCurrentContext(before);
  }
  {
    Current current(d, w->xwin, w->context, w->gui);
    // The renderer reads the version text when the numbers are missing and
    // would stop the host on one it cannot read.
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0, minor = 0;
    if (version == nullptr || std::sscanf(version, "%d.%d", &major, &minor) != 2) {
      return std::unexpected(std::string("the screen cannot be drawn with this OpenGL: its version cannot be read"));
    }
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) {
      return std::unexpected(
          std::string("the screen cannot be drawn with this OpenGL: its functions could not be loaded"));
    }
    w->renderer = true;
    // The toolkit's keys by GLFW's codes, as the screen's input has them.
    const std::pair<ImGuiKey_, int> keys[] = {
        {ImGuiKey_Tab, GLFW_KEY_TAB},
        {ImGuiKey_LeftArrow, GLFW_KEY_LEFT},
        {ImGuiKey_RightArrow, GLFW_KEY_RIGHT},
        {ImGuiKey_UpArrow, GLFW_KEY_UP},
        {ImGuiKey_DownArrow, GLFW_KEY_DOWN},
        {ImGuiKey_PageUp, GLFW_KEY_PAGE_UP},
        {ImGuiKey_PageDown, GLFW_KEY_PAGE_DOWN},
        {ImGuiKey_Home, GLFW_KEY_HOME},
        {ImGuiKey_End, GLFW_KEY_END},
        {ImGuiKey_Delete, GLFW_KEY_DELETE},
        {ImGuiKey_Backspace, GLFW_KEY_BACKSPACE},
        {ImGuiKey_Space, GLFW_KEY_SPACE},
        {ImGuiKey_Enter, GLFW_KEY_ENTER},
        {ImGuiKey_Escape, GLFW_KEY_ESCAPE},
    };
    for (const auto& [k, code] : keys) io.KeyMap[k] = code;
    // The window's faces and the dark theme.
    ImGui::StyleColorsDark();
    w->fonts.files = window::find_font_files();
    window::use_fonts(&w->fonts);
    w->fonts.install(w->shell.zoom());
  }

  // Text through an input method, when one opens.
  w->im = XOpenIM(d, nullptr, nullptr, nullptr);
  if (w->im != nullptr) {
    w->ic = XCreateIC(w->im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, w->xwin, XNFocusWindow,
                      w->xwin, nullptr);
  }

  // Timed and woken by the host's loop.
  const auto& loop = run_loop_fns(w->run_loop);
  w->timer = new Handler{&timer_fns};
  w->timer->parts = w.get();
  w->events = new Handler{&event_fns};
  w->events->parts = w.get();
  loop.registerTimer(w->run_loop, w->timer, 15);
  loop.registerEventHandler(w->run_loop, w->events, ConnectionNumber(d));
  return std::unique_ptr<Window>(new Window(std::move(w)));
}

}  // namespace orvane::vst
