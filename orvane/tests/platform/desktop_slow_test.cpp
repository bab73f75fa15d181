// Desktop services end to end: show in folder through a file manager of the
// test's own on a private session bus, and the clipboard through GLFW on an
// X server of its own, read back by another program (xclip).
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "platform/desktop.hpp"
#include "platform/desktop_child.hpp"
#include "platform/desktop_session.hpp"
#include "platform/fake_programs.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;
namespace desktop = orvane::platform::desktop;
using namespace std::chrono_literals;

namespace {

// Each service is tested by a pair of cases: the DesktopSession one starts a bus or an X server
// and then runs the DISABLED_ case of DesktopSessionChild with an environment that leads to it.
// The child calls the service, and the parent judges its exit code and, for the bus, the files
// left in the scratch folder. The servers are locals of the parent case, so they outlive the child
// and are stopped when the case ends.
class DesktopSession : public orvane::test::DesktopChildTest {
 protected:
  DesktopSession() : DesktopChildTest("orvane_desktop_session_") {}
};

// A file manager that answers ShowItems by writing what it got to a file.
constexpr const char* kFileManager = R"py(
import os, sys
import dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib

record, ready = sys.argv[1], sys.argv[2]
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName("org.freedesktop.FileManager1", bus)

class FileManager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.FileManager1", in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        with open(record + ".part", "w") as f:
            f.write("\n".join(uris) + "\nstartup id: [" + startup_id + "]\n")
        os.rename(record + ".part", record)

FileManager(bus, "/org/freedesktop/FileManager1")
open(ready, "w").close()
GLib.MainLoop().run()
)py";

TEST(DesktopSessionChild, DISABLED_ShowInFolderOverTheBus) {
  const fs::path dir = orvane::test::child_dir();
  // The name holds a space, quotes, a hash and a non-ASCII letter, all of which must be
  // percent-encoded in a file URI.
  ASSERT_TRUE(desktop::show_in_folder(dir / "x y" / "a b \"q\" #1 é.mid"));
  // The file manager renames its finished record to this name, so once the file exists it is whole
  // and the parent can read it.
  EXPECT_TRUE(orvane::test::wait_for_file(dir / "shown", 20s));
}

TEST_F(DesktopSession, ShowInFolderAsksTheFileManagerOnTheSessionBus) {
  // Declared before the file manager and so destroyed after it: the bus still runs while its
  // client is stopped.
  orvane::test::SessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << bus.error();
  std::ofstream(dir_ / "file_manager.py") << kFileManager;
  // Debian's interpreter, where python3-dbus installs.
  orvane::test::Background file_manager({"env", "DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "/usr/bin/python3",
                                         (dir_ / "file_manager.py").string(), (dir_ / "shown").string(),
                                         (dir_ / "ready").string()});
  // The script makes this file only after it has taken its bus name and exported the object.
  // Without the wait the child's call could come too early.
  ASSERT_TRUE(orvane::test::wait_for_file(dir_ / "ready", 20s)) << file_manager.error();
  fs::create_directories(dir_ / "x y");
  std::ofstream(dir_ / "x y" / "a b \"q\" #1 é.mid") << "x";
  orvane::test::write_fake(fakes(), "xdg-open");

  const auto run = child("DesktopSessionChild.DISABLED_ShowInFolderOverTheBus",
                         {"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), path_with_fakes()});
  ASSERT_EQ(run.code, 0) << run.out;
  // Slashes stay, and é becomes %C3%A9, its two UTF-8 bytes.
  EXPECT_EQ(orvane::test::read_text(dir_ / "shown"),
            "file://" + dir_.string() + "/x%20y/a%20b%20%22q%22%20%231%20%C3%A9.mid\nstartup id: []\n");
  // The call must not have fallen back to xdg-open: no such note in the output, and no recorded
  // arguments from the fake.
  EXPECT_EQ(run.out.find("Open in the file manager"), std::string::npos) << run.out;
  EXPECT_FALSE(orvane::test::fake_args(fakes(), "xdg-open"));
}

TEST(DesktopSessionChild, DISABLED_Copy) {
  for (const char* text : {"a\nb", "a\r\nb"}) {
    const auto copied = desktop::copy(text);
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(orvane::test::clipboard_as_seen_by_xclip(), "a\nb") << text;
  }
  // Comes after the last read, because the copied text is served by this process through GLFW's
  // connection to the X server.
  glfwTerminate();
}

TEST_F(DesktopSession, CopyPutsTheTextOnTheClipboardWithSingleLineEnds) {
  orvane::test::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << x.error();
  // Without WAYLAND_DISPLAY, GLFW cannot pick a Wayland session of the machine instead of this
  // Xvfb.
  const auto run = child("DesktopSessionChild.DISABLED_Copy", {"DISPLAY=" + x.display()}, {"WAYLAND_DISPLAY"});
  EXPECT_EQ(run.code, 0) << run.out;
}

}  // namespace
