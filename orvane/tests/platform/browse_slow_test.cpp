// The dialogs through the real zenity on an X server of the test's own: the
// argument lists as built are accepted, the dialogs open over the window in
// front (made by the test and named in _NET_ACTIVE_WINDOW, as a window
// manager would), and closing one is a cancel that answers none.
//
// zenity 3.44 (Debian 12) ends a colour chooser's --timeout with the code of
// a cancel rather than 5, and never times its file chooser out (its timer
// takes the native chooser for a dialog), so the file dialog is closed
// through the window instead. Its file chooser also ignores --attach; only
// the modal hint reaches it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/browse.hpp"
#include "platform/desktop_child.hpp"
#include "platform/desktop_session.hpp"
#include "platform/process.hpp"

// Last: Xlib's macros (None, True, Status, ...) would reach the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;
namespace browse = orvane::platform::browse;
using namespace std::chrono_literals;

namespace {

std::string title_of(Display* x, ::Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(x, w, XInternAtom(x, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(x, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 8)
    title.assign(reinterpret_cast<const char*>(data), count);
  if (data != nullptr) XFree(data);
  return title;
}

std::optional<::Window> transient_for(Display* x, ::Window w) {
  ::Window parent = 0;
  if (XGetTransientForHint(x, w, &parent) == 0) return std::nullopt;
  return parent;
}

bool has_state(Display* x, ::Window w, const char* state) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  const Atom wanted = XInternAtom(x, state, False);
  if (XGetWindowProperty(x, w, XInternAtom(x, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* atoms = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == wanted;
  }
  if (data != nullptr) XFree(data);
  return found;
}

// The first shown top-level window that `wanted` accepts, waiting for it.
std::optional<::Window> find_window(Display* x, const std::function<bool(::Window)>& wanted,
                                    std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    ::Window root = 0, parent = 0, *kids = nullptr;
    unsigned count = 0;
    std::optional<::Window> found;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &kids, &count) != 0) {
      for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(x, kids[i], &attributes) != 0 && attributes.map_state == IsViewable && wanted(kids[i]))
          found = kids[i];
      }
      if (kids != nullptr) XFree(kids);
    }
    if (found) return found;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// What a window manager's close button sends.
void close_window(Display* x, ::Window w) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, w, False, NoEventMask, &event);
  XFlush(x);
}

TEST(BrowseZenityChild, DISABLED_RealZenity) {
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  const ::Window front = std::stoul(std::getenv("ORVANE_TEST_FRONT"));
  EXPECT_EQ(browse::owner(), std::optional<browse::Window>(front));

  // The colour chooser's argument list as built, attached to the window in
  // front: accepted (an option zenity refuses ends it at once with 255), and
  // shown until the timeout.
  auto argv = browse::colour_argv({255, 0, 0}, browse::owner());
  argv.emplace_back("--timeout=1");
  const auto start = std::chrono::steady_clock::now();
  auto timed = orvane::platform::spawn(argv);
  ASSERT_TRUE(timed) << timed.error();
  const int code = timed->wait();
  EXPECT_TRUE(code == 1 || code == 5) << code;
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);

  // The colour chooser opens over the window in front; closing it answers none.
  auto colour = browse::colour({255, 0, 0});
  const auto chooser = find_window(
      x, [&](::Window w) { return transient_for(x, w) == std::optional<::Window>(front); }, 30s);
  ASSERT_TRUE(chooser) << "no colour chooser over the window in front";
  EXPECT_TRUE(has_state(x, *chooser, "_NET_WM_STATE_MODAL"));
  close_window(x, *chooser);
  const auto no_colour = colour.recv_for(30s);
  ASSERT_TRUE(no_colour);
  EXPECT_EQ(*no_colour, std::nullopt);

  // The MIDI dialog, titled by where it starts; closing it answers none.
  const fs::path archive = orvane::test::child_dir() / "home" / "Documents" / "Melvarre" / "midi_archive";
  fs::create_directories(archive / "2025" / "11");
  std::ofstream(archive / "2025" / "11" / "SONG.MID") << "x";
  auto midi = browse::midi_file({}, {});
  const auto dialog = find_window(
      x, [&](::Window w) { return title_of(x, w) == "Open MIDI: Melvarre songs, 2025/11"; }, 30s);
  ASSERT_TRUE(dialog) << "no MIDI dialog";
  EXPECT_TRUE(has_state(x, *dialog, "_NET_WM_STATE_MODAL"));
  close_window(x, *dialog);
  const auto no_file = midi.recv_for(30s);
  ASSERT_TRUE(no_file);
  EXPECT_EQ(*no_file, std::nullopt);
  XCloseDisplay(x);
}

class BrowseZenity : public orvane::test::DesktopChildTest {
 protected:
  BrowseZenity() : DesktopChildTest("orvane_browse_zenity_") {}
};

TEST_F(BrowseZenity, TheRealZenityTakesTheArgumentsAndOpensOverTheWindowInFront) {
  orvane::test::Xvfb server;
  ASSERT_FALSE(server.display().empty()) << server.error();
  // Another program's window in front, as a window manager would name it.
  Display* x = XOpenDisplay(server.display().c_str());
  ASSERT_NE(x, nullptr);
  const ::Window front = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 400, 300, 0, 0, 0);
  XStoreName(x, front, "Front");
  XMapWindow(x, front);
  XChangeProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&front), 1);
  XSync(x, False);

  const auto run = child("BrowseZenityChild.DISABLED_RealZenity",
                         {"DISPLAY=" + server.display(), "ORVANE_TEST_FRONT=" + std::to_string(front),
                          "HOME=" + (dir_ / "home").string(), "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                          // No settings daemon and no accessibility bus here:
                          // GTK would complain of both on every change.
                          "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"},
                         {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"});
  EXPECT_EQ(run.code, 0) << run.out;
  XCloseDisplay(x);
}

}  // namespace
