// Desktop services against fake programs first on PATH: show in folder
// (without a session bus), open, the clipboard without a display, and the
// system line from os-release files of the case's making.
#include "platform/desktop.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <chrono>
#include <fstream>
#include <string>

#include "platform/desktop_child.hpp"
#include "platform/fake_programs.hpp"

namespace fs = std::filesystem;
namespace desktop = orvane::platform::desktop;
using namespace std::chrono_literals;

namespace {

// Calls the desktop services and checks their results, their error texts and the arguments that
// reach xdg-open. Cases whose outcome hangs on PATH, the bus or the display run as a pair: a
// Desktop case prepares the scratch folder and the environment, and a DISABLED_ case of
// DesktopChild makes the calls in a child process. The two share the scratch folder, where the
// fake leaves its records. The refused paths and the system line need no special environment and
// run in this process.
class Desktop : public orvane::test::DesktopChildTest {
 protected:
  Desktop() : DesktopChildTest("orvane_desktop_") {}
};

// The error text, or "" on success.
std::string error_of(const std::expected<void, std::string>& result) { return result ? "" : result.error(); }

// Asked of the system, so that the expected lines below fit whatever kernel runs the tests; empty
// if uname fails.
std::string kernel_release() {
  utsname uts{};
  return ::uname(&uts) == 0 ? uts.release : "";
}

TEST_F(Desktop, ShowInFolderRefusesAPathThatIsNotThere) {
  // With an empty path nothing stands before the colon, and the reason after it is left open.
  const auto empty = desktop::show_in_folder("");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().starts_with(": ")) << empty.error();

  const fs::path gone = dir_ / "gone.mid";
  std::ofstream(gone) << "x";
  fs::remove(gone);
  const auto deleted = desktop::show_in_folder(gone);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), gone.string() + " isn't there any more.");

  // A relative path is shown made absolute against the current folder.
  const auto relative = desktop::show_in_folder("orvane-no-such-song.mid");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), (fs::current_path() / "orvane-no-such-song.mid").string() + " isn't there any more.");
}

TEST(DesktopChild, DISABLED_ShowInFolderWithoutABus) {
  // Must be the same name as in the parent case, which makes the folder. Passed through a shell,
  // the quote would break the command and the two touch commands could run.
  const fs::path folder = orvane::test::child_dir() / "we\"ird; $(touch x) `touch y` dir";
  ASSERT_TRUE(desktop::show_in_folder(folder / "song.mid"));
  // The fake writes .done after .args, so after this wait the parent finds the arguments complete.
  EXPECT_TRUE(orvane::test::wait_for_file(orvane::test::child_dir() / "fakes" / "xdg-open.done", 10s));
}

TEST_F(Desktop, ShowInFolderWithoutABusOpensTheFolderWithXdgOpen) {
  orvane::test::write_fake(fakes(), "xdg-open");
  orvane::test::set_fake(fakes(), "xdg-open", 0);
  const fs::path folder = dir_ / "we\"ird; $(touch x) `touch y` dir";
  fs::create_directories(folder);
  std::ofstream(folder / "song.mid") << "x";
  // Dropping DBUS_SESSION_BUS_ADDRESS alone is not enough: D-Bus clients may then try the socket
  // named bus in XDG_RUNTIME_DIR, so the child gets a folder without one.
  fs::create_directories(dir_ / "run");  // a runtime folder with no bus in it
  const auto run =
      child("DesktopChild.DISABLED_ShowInFolderWithoutABus",
            {path_with_fakes(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string()}, {"DBUS_SESSION_BUS_ADDRESS"});
  ASSERT_EQ(run.code, 0) << run.out;
  // The reason inside the brackets is not fixed here, so the text before it and the text after it
  // are looked for separately.
  EXPECT_NE(run.out.find("Open in the file manager: no session bus ("), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("); with xdg-open of its folder instead\n"), std::string::npos) << run.out;
  // One argument, the folder and not the song, with its spaces and quotes unchanged.
  EXPECT_EQ(orvane::test::fake_args(fakes(), "xdg-open"), std::vector<std::string>{folder.string()});
  // A shell would have left x or y in its working folder: the child's is the scratch folder, and
  // the song's folder is checked as well.
  for (const char* made : {"x", "y"}) {
    EXPECT_FALSE(fs::exists(dir_ / made)) << made;
    EXPECT_FALSE(fs::exists(folder / made)) << made;
  }
}

TEST(DesktopChild, DISABLED_Open) {
  const fs::path fakes = orvane::test::child_dir() / "fakes";
  struct Case {
    std::string target;
    // The exit code the fake is told to give; anything but 0 must come back as an error.
    int code;
    std::string argument;  // what xdg-open gets
  };
  const Case cases[] = {
      {"/music/a song \"x\"; $(touch z).mid", 0, "/music/a song \"x\"; $(touch z).mid"},
      {"https://example.org/a?b=c&d", 0, "https://example.org/a?b=c&d"},
      // Read as an option by xdg-open, were it passed as it is.
      {"--help", 0, "./--help"},
      {"/music/no-opener.xyz", 3, "/music/no-opener.xyz"},
  };
  for (const Case& c : cases) {
    // Also removes the arguments of the round before, so that those read below belong to this
    // call.
    orvane::test::set_fake(fakes, "xdg-open", c.code);
    const auto opened = desktop::open(c.target);
    if (c.code == 0)
      EXPECT_TRUE(opened) << c.target << ": " << error_of(opened);
    else
      EXPECT_EQ(error_of(opened), "the desktop could not open " + c.target);
    EXPECT_EQ(orvane::test::fake_args(fakes, "xdg-open"), std::vector<std::string>{c.argument}) << c.target;
  }

  // Still running after the grace: success at once, and reaped once it ends.
  orvane::test::set_fake(fakes, "xdg-open", 0, {}, 3.5);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(desktop::open("/music/slow.mid"));
  const auto took = std::chrono::steady_clock::now() - start;
  // The fake sleeps for 3.5 s. At least 1.5 s shows that open waits a while for an early failure,
  // and less than 3.4 s that it does not wait for the end.
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 3400ms);
  // The fake writes its process id before it sleeps, so the file is there long before the program
  // ends.
  ASSERT_TRUE(orvane::test::wait_for_file(fakes / "xdg-open.pid", 1s));
  const pid_t pid = std::stoi(orvane::test::read_text(fakes / "xdg-open.pid"));
  // No .done yet: the fake was still asleep when open returned success.
  EXPECT_FALSE(fs::exists(fakes / "xdg-open.done"));
  // The child case has to stay alive until then, as an ended process leaves the table only when
  // its parent has waited for it.
  EXPECT_TRUE(orvane::test::wait_until_reaped(pid, 10s)) << "xdg-open was left a zombie";
}

TEST_F(Desktop, OpenHandsTheTargetToXdgOpenAndTellsItsFailure) {
  orvane::test::write_fake(fakes(), "xdg-open");
  const auto run = child("DesktopChild.DISABLED_Open", {path_with_fakes()});
  EXPECT_EQ(run.code, 0) << run.out;
  // The first target holds $(touch z); run by a shell, it would have made z in the child's working
  // folder, which is dir_.
  EXPECT_FALSE(fs::exists(dir_ / "z"));
}

TEST(DesktopChild, DISABLED_OpenWithoutXdgOpen) {
  // A missing program gives the same text as one that exits with an error.
  EXPECT_EQ(error_of(desktop::open("/music/a.mid")), "the desktop could not open /music/a.mid");
}

TEST_F(Desktop, OpenWithoutXdgOpenOnPathIsAnError) {
  fs::create_directories(fakes());  // nothing in it
  // PATH is the empty folder alone. path_with_fakes() would add the machine's own PATH, where a
  // real xdg-open may be found.
  const auto run = child("DesktopChild.DISABLED_OpenWithoutXdgOpen", {"PATH=" + fakes().string()});
  EXPECT_EQ(run.code, 0) << run.out;
}

TEST(DesktopChild, DISABLED_CopyWithoutADisplay) {
  const auto copied = desktop::copy("a\nb");
  ASSERT_FALSE(copied);
  EXPECT_TRUE(copied.error().starts_with("the clipboard: ")) << copied.error();
  // Some reason must follow the prefix, whatever its words.
  EXPECT_GT(copied.error().size(), std::string("the clipboard: ").size());
}

TEST_F(Desktop, CopyWithoutADisplayIsAnError) {
  // Both variables go, since either one could lead to a display of the machine.
  const auto run = child("DesktopChild.DISABLED_CopyWithoutADisplay", {}, {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(run.code, 0) << run.out;
}

TEST_F(Desktop, TheSystemLineReadsOsReleaseWithItsQuoting) {
  struct Case {
    const char* what;
    const char* text;  // nullptr: no such file
    const char* system;
  };
  // In double quotes a backslash escapes only the quote, the dollar, the backquote and itself:
  // a\\b in the file gives a\b, while c\d stays. In single quotes nothing is escaped. The last
  // valid PRETTY_NAME wins; if there is none or it is empty, NAME and VERSION are joined, with
  // Linux standing in for a missing NAME, so VERSION 2 alone gives Linux 2. A byte that is not
  // UTF-8 becomes U+FFFD.
  const Case cases[] = {
      {"double quotes with escapes", "NAME=Tarvo\nPRETTY_NAME=\"Tarvo \\\"Fjord\\\" \\$5 \\`q\\` a\\\\b c\\d\"\n",
       "Tarvo \"Fjord\" $5 `q` a\\b c\\d"},
      {"single quotes", "PRETTY_NAME='Tarvo \"Fjord\" $5 \\n'\n", "Tarvo \"Fjord\" $5 \\n"},
      {"no quotes, a backslash and a comment after", "PRETTY_NAME=Tarvo\\ OS # the name\n", "Tarvo OS"},
      {"quoted parts joined", "PRETTY_NAME=\"Tarvo \"'OS' \n", "Tarvo OS"},
      {"comments, blanks and a later line", "# PRETTY_NAME=\"no\"\n\n  PRETTY_NAME=\"one\"\nPRETTY_NAME=\"two\"\n",
       "two"},
      {"an open quote is no value", "PRETTY_NAME=\"Tarvo\nNAME=Tarvo\n", "Tarvo"},
      {"no PRETTY_NAME", "ID=tarvo\nNAME=\"Tarvo\"\nVERSION=\"2 (Ice)\"\n", "Tarvo 2 (Ice)"},
      {"an empty PRETTY_NAME, NAME alone", "PRETTY_NAME=\"\"\nNAME=Tarvo\n", "Tarvo"},
      {"VERSION alone", "VERSION=\"2\"\n", "Linux 2"},
      {"CR LF line ends", "PRETTY_NAME=\"Tarvo 3\"\r\n", "Tarvo 3"},
      {"not UTF-8", "PRETTY_NAME=\"Tarvo \xff\"\n", "Tarvo \xEF\xBF\xBD"},
      {"nothing of use", "ID=tarvo\n", "Linux"},
      {"no file at all", nullptr, "Linux"},
  };
  for (const Case& c : cases) {
    const fs::path first = dir_ / "etc-os-release", second = dir_ / "lib-os-release";
    // Clears the file of the round before, so that the case with a null text really has none.
    fs::remove(first);
    // Not among the paths passed in this loop, so its name must not turn up in a result; it is
    // used after the loop.
    std::ofstream(second) << "PRETTY_NAME=\"from the second file\"\n";
    if (c.text != nullptr) std::ofstream(first, std::ios::binary) << c.text;
    // The second path does not exist, so a first file with nothing of use must end in plain Linux
    // and not in another file's name.
    const fs::path files[] = {first, dir_ / "missing"};
    EXPECT_EQ(desktop::windows_version(files), std::string(c.system) + ", kernel " + kernel_release()) << c.what;
  }
  // The second file counts when the first cannot be read.
  fs::remove(dir_ / "etc-os-release");
  const fs::path files[] = {dir_ / "etc-os-release", dir_ / "lib-os-release"};
  EXPECT_EQ(desktop::windows_version(files), "from the second file, kernel " + kernel_release());
  // This machine's own line names its kernel.
  EXPECT_TRUE(desktop::windows_version().ends_with(", kernel " + kernel_release())) << desktop::windows_version();
}

}  // namespace
