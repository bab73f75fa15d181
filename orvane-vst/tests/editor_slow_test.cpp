// The editor in a host's window: an X server of the case's own (Xvfb with
// Mesa's software OpenGL), a parent window of the test host's, the view
// attached to it and timed by the test host's run loop; what it draws read
// back from the parent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/editor.hpp"
#include "host/module.hpp"
#include "host/process.hpp"
#include "lib/plugin.hpp"
#include "window/hosted.hpp"

// The window tests' rig, without the program it starts.
#define CANTIVA "cantiva"
#define ORVANE_WINDOW_REFERENCES ORVANE_VST_REFERENCES
#include "../../orvane/tests/window/window_rig.hpp"

#include <GL/glx.h>
#include <X11/keysym.h>

namespace orvane::vst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::test::Shot;
using orvane::test::WindowRig;

const IPlugViewFns& view(void* v) { return fns<IPlugViewFns>(v); }

// The shot without the screen picture's area (the canvas's (8, 220) to
// (1592, 588) at 0.75 pixels a point, a pixel more each way): the main
// screen's own test reads the picture against the carried one.
Shot framed(Shot s) {
  for (int y = 164; y < 442; ++y)
    std::fill_n(s.rgb.begin() + (static_cast<std::ptrdiff_t>(y) * s.width + 5) * 3, 1190 * 3, 0);
  return s;
}

class VstEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvane_vst_editor_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    rig_ = std::make_unique<WindowRig>(dir_);
    ASSERT_TRUE(rig_->ready()) << "no X server";
    // The plug-in opens its own connections from the host's environment.
    for (const auto& e : rig_->environment()) {
      const auto eq = e.find('=');
      ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    x_ = XOpenDisplay(rig_->display().c_str());
    ASSERT_NE(x_, nullptr);
    parent_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 1200, 704, 0, 0, 0x808080);
    XMapWindow(x_, parent_);
    XSync(x_, False);
  }
  void TearDown() override {
    plugin_.reset();
    module_.reset();
    if (x_ != nullptr) XCloseDisplay(x_);
    rig_.reset();
    fs::remove_all(dir_);
  }
  // The module's instance is made on first need: a case that plays the
  // linked library's object has none, since two copies of the engine in one
  // process would plan FFTs at once, each under its own lock, and the
  // planner is one for the process.
  Instance& plugin() {
    if (!plugin_) {
      module_ = std::make_unique<Module>();
      plugin_ = std::make_unique<Instance>(*module_);
      EXPECT_EQ(set_up(*plugin_, 48000.0, 512), kResultOk);
    }
    return *plugin_;
  }
  void* editor() { return plugin().e().createView(plugin().controller, "editor"); }
  tresult attach(void* v, EditorFrame& frame) {
    view(v).setFrame(v, frame.pointer());
    return view(v).attached(v, reinterpret_cast<void*>(parent_), kPlatformTypeX11EmbedWindowID);
  }
  // The parent's children, as xwininfo lists them.
  int children() {
    const auto [code, out] = rig_->run({"xwininfo", "-children", "-id", std::to_string(parent_)});
    EXPECT_EQ(code, 0) << out;
    const auto at = out.find(" child");
    if (at == std::string::npos) return 0;
    const auto line = out.rfind('\n', at);
    return std::stoi(out.substr(line + 1, at - line - 1));
  }
  // The parent's picture once two shots 300 ms apart agree, the loop run
  // meanwhile.
  Shot settled(EditorFrame& frame, ::Window w = 0) {
    Shot last;
    for (int i = 0; i < 60; ++i) {
      frame.run_for(300ms);
      Shot now = rig_->shot(w != 0 ? w : parent_);
      if (now == last && now.width > 0) return now;
      last = std::move(now);
    }
    return last;
  }

  fs::path dir_;
  std::unique_ptr<WindowRig> rig_;
  Display* x_ = nullptr;
  ::Window parent_ = 0;
  std::unique_ptr<Module> module_;
  std::unique_ptr<Instance> plugin_;
};

TEST_F(VstEditor, AttachedItDrawsTheScreenAndReleasedItGoes) {
  EditorFrame frame;
  void* v = editor();
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(attach(v, frame), kResultOk);
  EXPECT_EQ(frame.timers.size(), 1u);
  EXPECT_EQ(frame.timers[0].every, 15ms);
  EXPECT_EQ(frame.watches.size(), 1u);
  EXPECT_EQ(children(), 1);
  // A second window is never made over the first.
  EXPECT_EQ(attach(v, frame), kResultFalse);
  EXPECT_EQ(children(), 1);
  const Shot s = settled(frame);
  ASSERT_EQ(s.width, 1200);
  ASSERT_EQ(s.height, 704);
  // The screen's own dark ground, not the parent's grey.
  EXPECT_EQ(s.at(1199, 703), (std::array<int, 3>{16, 18, 22}));
  EXPECT_TRUE(orvane::test::matches_reference(framed(s), "editor_1200x704"));
  // Released while attached: the window goes, and the loop is left.
  release(v);
  EXPECT_EQ(children(), 0);
  EXPECT_TRUE(frame.timers.empty());
  EXPECT_TRUE(frame.watches.empty());
}

TEST_F(VstEditor, WithoutARunLoopNothingIsAttached) {
  EditorFrame frame;
  frame.offers_loop = false;
  void* v = editor();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(attach(v, frame), kResultFalse);
  EXPECT_EQ(children(), 0);
  view(v).setFrame(v, nullptr);
  EXPECT_EQ(view(v).attached(v, reinterpret_cast<void*>(parent_), kPlatformTypeX11EmbedWindowID), kResultFalse);
  // Given one, the same view attaches.
  frame.offers_loop = true;
  EXPECT_EQ(attach(v, frame), kResultOk);
  EXPECT_EQ(view(v).removed(v), kResultOk);
  EXPECT_EQ(children(), 0);
  EXPECT_EQ(attach(v, frame), kResultOk);  // and again after removed
  EXPECT_EQ(children(), 1);
  release(v);
  EXPECT_EQ(frame.count.load(), 1);  // every reference it took given back
}

// The host's own OpenGL context is current again after every call into the
// view, its run-loop callbacks included.
TEST_F(VstEditor, TheHostsContextIsLeftAsItWas) {
  int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, 0};
  XVisualInfo* visual = glXChooseVisual(x_, DefaultScreen(x_), attributes);
  ASSERT_NE(visual, nullptr);
  GLXContext own = glXCreateContext(x_, visual, nullptr, True);
  XFree(visual);
  ASSERT_NE(own, nullptr);
  ASSERT_TRUE(glXMakeCurrent(x_, parent_, own));
  EditorFrame frame;
  int wrong = 0;
  frame.before_call = [&] { glXMakeCurrent(x_, parent_, own); };
  frame.after_call = [&] { wrong += glXGetCurrentContext() != own ? 1 : 0; };
  void* v = editor();
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(attach(v, frame), kResultOk);
  EXPECT_EQ(glXGetCurrentContext(), own);
  frame.run_for(1s);
  EXPECT_EQ(wrong, 0);
  ViewRect r{0, 0, 800, 469};
  EXPECT_EQ(view(v).onSize(v, &r), kResultOk);
  frame.run_for(300ms);
  EXPECT_EQ(view(v).removed(v), kResultOk);
  EXPECT_EQ(glXGetCurrentContext(), own);
  EXPECT_EQ(wrong, 0);
  release(v);
  glXMakeCurrent(x_, 0, nullptr);
  glXDestroyContext(x_, own);
}

// A host may destroy its parent window before removing the view: the X
// errors that follow are the view's to ignore, not the process's end.
TEST_F(VstEditor, AParentGoneBeforeRemoved) {
  // Xlib's own handler, which ends the process, in place of the rig's that
  // ignores everything: an error the view does not catch ends the case.
  XSetErrorHandler(nullptr);
  EditorFrame frame;
  void* v = editor();
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(attach(v, frame), kResultOk);
  frame.run_for(500ms);
  XDestroyWindow(x_, parent_);
  XSync(x_, False);
  frame.run_for(300ms);
  ViewRect r{0, 0, 800, 469};
  EXPECT_EQ(view(v).onSize(v, &r), kResultOk);
  EXPECT_EQ(view(v).removed(v), kResultOk);
  release(v);
  parent_ = 0;
}

// Two instances, each with its editor, in one host: each window has its
// own toolkit context, so repainting in turns neither crosses them nor
// spoils either picture.
TEST_F(VstEditor, TwoEditorsRepaintInTurns) {
  plugin();
  Instance second(*module_);
  ASSERT_EQ(set_up(second, 48000.0, 512), kResultOk);
  const ::Window other = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 1200, 704, 0, 0, 0x808080);
  XMapWindow(x_, other);
  XSync(x_, False);
  EditorFrame a, b;
  void* va = editor();
  void* vb = second.e().createView(second.controller, "editor");
  ASSERT_NE(vb, nullptr);
  ASSERT_EQ(attach(va, a), kResultOk);
  view(vb).setFrame(vb, b.pointer());
  ASSERT_EQ(view(vb).attached(vb, reinterpret_cast<void*>(other), kPlatformTypeX11EmbedWindowID), kResultOk);
  for (int i = 0; i < 20; ++i) {
    a.run_for(100ms);
    b.run_for(100ms);
  }
  // Each on top in turn (they share the screen's corner), settled while
  // the other's loop stands.
  XRaiseWindow(x_, parent_);
  XSync(x_, False);
  EXPECT_TRUE(orvane::test::matches_reference(framed(settled(a)), "editor_1200x704"));
  XRaiseWindow(x_, other);
  XSync(x_, False);
  EXPECT_TRUE(orvane::test::matches_reference(framed(settled(b, other)), "editor_1200x704"));
  release(vb);
  release(va);
  XDestroyWindow(x_, other);
}

// orvane-vst-host's view: the editor in a window of its own, the picture
// written once settled, a layout change answered or refused as asked.
TEST_F(VstEditor, TheCommandLineHostShowsTheEditor) {
  const fs::path shot = dir_ / "shot.ppm";
  const auto [code, out] = rig_->run({ORVANE_VST_HOST, "view", "--seconds", "1", "--shot", shot.string()});
  ASSERT_EQ(code, 0) << out;
  const std::string ppm = orvane::test::read_text(shot);
  const std::string header = "P6\n1200 704\n255\n";
  ASSERT_EQ(ppm.substr(0, header.size()), header);
  Shot s;
  s.width = 1200;
  s.height = 704;
  s.rgb.assign(ppm.begin() + static_cast<std::ptrdiff_t>(header.size()), ppm.end());
  ASSERT_EQ(s.rgb.size(), 1200u * 704u * 3u);
  EXPECT_TRUE(orvane::test::matches_reference(framed(s), "editor_1200x704"));
  const auto [bad, said] = rig_->run({ORVANE_VST_HOST, "view", "--size", "0x10"});
  EXPECT_EQ(bad, 2) << said;
}

// The plug-in object of the linked library, for the cases that reach into
// its hosted app (a sound edited, the sliders layout changed) as its screen
// would.
struct Linked {
  void* component = nullptr;
  void* controller = nullptr;
  Linked() {
    make_plugin(id(IComponent_iid), &component);
    query(component, IEditController_iid, &controller);
  }
  ~Linked() {
    release(controller);
    release(component);
  }
  const IEditControllerFns& e() const { return fns<IEditControllerFns>(controller); }
  void app(const std::function<void(window::Hosted&)>& change) const {
    with_kept(component, [&](window::Hosted* h, std::uint32_t) {
      ASSERT_NE(h, nullptr);
      change(*h);
    });
  }
  std::uint8_t shape() const {
    std::uint8_t s = 0;
    app([&](window::Hosted& h) { s = h.shape(); });
    return s;
  }
};

bool operator==(const ViewRect& a, const ViewRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A changed sliders layout asks the host for the sheet's height at the
// view's width and is put in force; refused, the layout before is back.
TEST_F(VstEditor, ALevelChangeAsksTheHostForASize) {
  Linked p;
  void* v = p.e().createView(p.controller, "editor");
  ASSERT_NE(v, nullptr);
  EditorFrame frame;
  frame.view = v;
  ASSERT_EQ(attach(v, frame), kResultOk);
  frame.run_for(500ms);
  EXPECT_TRUE(frame.resizes.empty()) << "the first level seen is only recorded";
  const std::uint8_t first = p.shape();
  const std::uint8_t other = first == 3 ? 1 : 3;
  ViewRect r{0, 0, 1000, 600};
  view(v).onSize(v, &r);
  // The pass that sees the change asks for the size; a loaded machine's
  // passes come late, so the loop runs until it has (5 s at most).
  const auto asked = [&](std::size_t n) {
    for (int i = 0; i < 100 && frame.resizes.size() < n; ++i) frame.run_for(50ms);
    frame.run_for(100ms);  // no second ask follows
  };
  p.app([&](window::Hosted& h) { h.app().sliders = other; });
  asked(1);
  ASSERT_EQ(frame.resizes.size(), 1u);
  EXPECT_TRUE(frame.resizes[0] == (ViewRect{0, 0, 1000, 586})) << frame.resizes[0].bottom;  // 586.25
  EXPECT_EQ(p.shape(), other);
  ASSERT_EQ(view(v).getSize(v, &r), kResultOk);
  EXPECT_TRUE(r == (ViewRect{0, 0, 1000, 586}));  // the host's onSize
  frame.accepts_resize = false;
  p.app([&](window::Hosted& h) { h.app().sliders = first; });
  asked(2);
  ASSERT_EQ(frame.resizes.size(), 2u);
  EXPECT_EQ(p.shape(), other) << "refused, the layout before stays in force";
  release(v);
}

// An edit of the sound flips "Piano edited" through the host's handler, a
// second flips it back; the host's own setState is no edit.
TEST_F(VstEditor, AnEditFlipsPianoEdited) {
  Linked p;
  ComponentHandler handler;
  ASSERT_EQ(p.e().setComponentHandler(p.controller, handler.pointer()), kResultOk);
  void* v = p.e().createView(p.controller, "editor");
  ASSERT_NE(v, nullptr);
  EditorFrame frame;
  ASSERT_EQ(attach(v, frame), kResultOk);
  frame.run_for(500ms);
  EXPECT_TRUE(handler.calls.empty());
  Stream state(R"({"layers":[{"slot":"A"}],"volume":-3})");
  ASSERT_EQ(fns<IComponentFns>(p.component).setState(p.component, state.pointer()), kResultOk);
  frame.run_for(500ms);
  EXPECT_TRUE(handler.calls.empty()) << "the host's own state counted as an edit";
  const auto edit = [&](const char* text) {
    handler.calls.clear();
    p.app([&](window::Hosted& h) { ASSERT_FALSE(h.load(text)); });
    frame.run_for(300ms);
    return handler.calls;
  };
  using Calls = std::vector<std::string>;
  EXPECT_EQ(edit(R"({"layers":[{"slot":"A"}],"volume":-6})"),
            (Calls{"dirty 1", "begin 9", "perform 9 1.000000", "end 9"}));
  EXPECT_EQ(edit(R"({"layers":[{"slot":"A"}],"volume":-8})"),
            (Calls{"dirty 1", "begin 9", "perform 9 0.000000", "end 9"}));
  release(v);
  p.e().setComponentHandler(p.controller, nullptr);
}

// A wheel notch over the window (XTest, by xdotool) is one step up or down
// in the frame that takes it.
TEST_F(VstEditor, AWheelNotchIsOneStep) {
  Linked p;
  void* v = p.e().createView(p.controller, "editor");
  ASSERT_NE(v, nullptr);
  EditorFrame frame;
  // The steps of each frame, read once after it.
  std::vector<int> steps;
  std::uint64_t seen = 0;
  frame.after_call = [&] {
    p.app([&](window::Hosted& h) {
      if (h.app().frames == seen) return;
      seen = h.app().frames;
      if (h.gui().wheel_steps != 0) steps.push_back(h.gui().wheel_steps);
    });
  };
  ASSERT_EQ(attach(v, frame), kResultOk);
  frame.run_for(500ms);
  ::Window root = 0, up = 0, *kids = nullptr;
  unsigned count = 0;
  XQueryTree(x_, parent_, &root, &up, &kids, &count);
  ASSERT_EQ(count, 1u);
  const std::string child = std::to_string(kids[0]);
  XFree(kids);
  const struct {
    const char* button;
    int step;
  } notches[] = {{"4", 1}, {"5", -1}, {"6", 0}, {"7", 0}};
  for (const auto& n : notches) {
    steps.clear();
    ASSERT_TRUE(rig_->xdotool({"mousemove", "--window", child, "300", "300", "click", n.button}));
    // A notch waits for its pass (5 s at most on a loaded machine), then
    // 400 ms more show that no second step follows.
    for (int i = 0; n.step != 0 && i < 100 && steps.empty(); ++i) frame.run_for(50ms);
    frame.run_for(400ms);
    EXPECT_EQ(steps, n.step != 0 ? std::vector<int>{n.step} : std::vector<int>{}) << "button " << n.button;
  }
  release(v);
}

// Keys typed on the window (XTest, by xdotool) reach the screen as its keys
// or its text: F1 opens the help and F3 nothing; Ctrl+R is the reset of
// every slider, where R is text (the sound's reset); PageDown moves to the
// next preset only with Alt; a letter beyond ASCII arrives as text.
TEST_F(VstEditor, KeysReachTheScreenAsKeysOrText) {
  Linked p;
  void* v = p.e().createView(p.controller, "editor");
  ASSERT_NE(v, nullptr);
  EditorFrame frame;
  ASSERT_EQ(attach(v, frame), kResultOk);
  frame.run_for(500ms);
  ::Window root = 0, up = 0, *kids = nullptr;
  unsigned count = 0;
  XQueryTree(x_, parent_, &root, &up, &kids, &count);
  ASSERT_EQ(count, 1u);
  const std::string child = std::to_string(kids[0]);
  XFree(kids);
  // A click gives the window the keyboard focus, as a host's user would.
  ASSERT_TRUE(rig_->xdotool({"mousemove", "--window", child, "600", "300", "click", "1"}));
  frame.run_for(300ms);
  struct Seen {
    std::string status, preset;
    int dialog = -1;    // the open dialog's kind, -1 for none
    std::string typed;  // the save-preset box's name
    std::size_t undo = 0;
  };
  const auto seen = [&] {
    Seen s;
    p.app([&](window::Hosted& h) {
      live::App& a = h.app();
      s.status = a.status;
      s.preset = a.preset_name;
      s.undo = a.undo.size();
      if (a.dialog) {
        s.dialog = static_cast<int>(a.dialog->index());
        if (const auto* box = std::get_if<live::SavePreset>(&*a.dialog)) s.typed = box->name;
      }
    });
    return s;
  };
  // The keys typed, then the loop run until `done` holds (5 s at most, for
  // a loaded machine's late passes), or 400 ms for a key that should do
  // nothing.
  const auto press = [&](std::vector<std::string> keys, const std::function<bool(const Seen&)>& done = {}) {
    // No --window: xdotool then types through XTest into the window that
    // holds the focus, as a keyboard would.
    std::vector<std::string> args{"key"};
    args.insert(args.end(), keys.begin(), keys.end());
    EXPECT_TRUE(rig_->xdotool(args));
    if (!done) frame.run_for(400ms);
    for (int i = 0; done && i < 100 && !done(seen()); ++i) frame.run_for(50ms);
    return seen();
  };
  const Seen start = seen();
  ASSERT_EQ(start.dialog, -1);

  const Seen help = press({"F1"}, [](const Seen& s) { return s.dialog != -1; });
  EXPECT_EQ(help.dialog, 0) << "F1 opens the help (a chooser)";
  EXPECT_EQ(press({"Escape"}, [](const Seen& s) { return s.dialog == -1; }).dialog, -1);
  const Seen f3 = press({"F3"});
  EXPECT_EQ(f3.dialog, -1);
  EXPECT_EQ(f3.status, start.status) << "F3 does nothing";

  // Both resets keep an undo step (their status lines go as the rebuilt
  // sound lands).
  const Seen all = press({"ctrl+r"}, [&](const Seen& s) { return s.undo > start.undo; });
  EXPECT_EQ(all.undo, start.undo + 1) << "Ctrl+R, Ctrl let go before R as a typist does";
  const Seen sound = press({"shift+r"}, [&](const Seen& s) { return s.undo > start.undo + 1; });
  EXPECT_EQ(sound.undo, start.undo + 2) << "R as text";

  const Seen plain = press({"Next"});
  EXPECT_EQ(plain.preset, start.preset) << "PageDown without Alt moves to no preset";
  const Seen next = press({"alt+Next"}, [&](const Seen& s) { return s.preset != start.preset; });
  EXPECT_NE(next.preset, start.preset) << next.status;

  const Seen box = press({"s"}, [](const Seen& s) { return s.dialog != -1; });
  ASSERT_EQ(box.dialog, 1) << "s opens the save-preset box";
  const std::string before = box.typed;
  // The keyboard gains a key for it while the editor is open, as a layout
  // switched to would, so that xdotool types it with that key rather than
  // remapping one for a moment (it reads its text in the locale's
  // encoding).
  int low = 0, high = 0;
  XDisplayKeycodes(x_, &low, &high);
  KeySym eacute = XK_eacute;
  XChangeKeyboardMapping(x_, high, 1, &eacute, 1);
  XSync(x_, False);
  frame.run_for(200ms);
  EXPECT_EQ(rig_->run({"xdotool", "type", "\u00e9"}, {"LC_ALL=C.UTF-8"}).first, 0);
  for (int i = 0; i < 100 && seen().typed == before; ++i) frame.run_for(50ms);
  EXPECT_EQ(seen().typed, before + "\u00e9");
  release(v);
}

// The sheet is scaled to the window, the width or the height deciding, and
// never below 0.4: the top band's height in pixels tells the scale.
TEST_F(VstEditor, TheScreenIsScaledToTheWindow) {
  EditorFrame frame;
  void* v = editor();
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(attach(v, frame), kResultOk);
  ::Window root = 0, up = 0, *kids = nullptr;
  unsigned count = 0;
  XQueryTree(x_, parent_, &root, &up, &kids, &count);
  ASSERT_EQ(count, 1u);
  const ::Window child = kids[0];
  XFree(kids);
  XResizeWindow(x_, parent_, 1600, 1000);
  XSync(x_, False);
  const auto band_at = [&](int w, int h) {
    ViewRect r{0, 0, w, h};
    view(v).onSize(v, &r);
    Shot last;
    for (int i = 0; i < 40; ++i) {
      frame.run_for(300ms);
      Shot now = rig_->shot(child);
      if (now == last && now.width == w) break;
      last = std::move(now);
    }
    EXPECT_EQ(last.width, w);
    EXPECT_EQ(last.height, h);
    // The top bar's rows: the first run of rows not in the ground's colour
    // (a fitted sheet may leave a row of ground above it; the meter strip
    // below it has figures of its own).
    constexpr std::array<int, 3> kGround{16, 18, 22};
    int y = 0;
    while (y < last.height / 4 && last.at(w / 2, y) == kGround) ++y;
    int rows = 0;
    while (y + rows < last.height / 4 && last.at(w / 2, y + rows) != kGround) ++rows;
    return rows;
  };
  const int full = band_at(1600, 938);
  ASSERT_GT(full, 10);
  const struct {
    int w, h;
    double scale;
  } sizes[] = {{1200, 704, 0.75}, {800, 469, 0.5}, {800, 938, 0.5}, {1600, 469, 0.5}, {320, 200, 0.4}};
  for (const auto& c : sizes) {
    EXPECT_NEAR(band_at(c.w, c.h), full * c.scale, 1.0) << c.w << " x " << c.h;
  }
  release(v);
}

}  // namespace
}  // namespace orvane::vst::test
