// browse::owner, apart from the rest of the module: Xlib's headers define
// macros (None, True, Status, ...) that no other file should see.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/browse.hpp"

namespace orvane::platform::browse {

std::optional<Window> owner() {
  // A connection of this thread's own for one question: the window's
  // toolkit keeps its connection to itself.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  std::optional<Window> window;
  const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
  if (active != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False, XA_WINDOW, &type,
                                          &format, &count, &after, &data);
    // Xlib hands 32-bit items over as longs.
    if (status == Success && type == XA_WINDOW && format == 32 && count == 1 && data != nullptr) {
      const unsigned long id = reinterpret_cast<const unsigned long*>(data)[0];
      if (id != 0) window = id;
    }
    if (data != nullptr) XFree(data);
  }
  XCloseDisplay(display);
  return window;
}

}  // namespace orvane::platform::browse
