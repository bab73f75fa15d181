// Dialogs at once, some of their receivers dropped before the answer: every
// kept receiver gets its one answer, the dropped ones do no harm, and every
// dialog thread and every zenity ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/browse.hpp"
#include "platform/desktop_child.hpp"
#include "platform/fake_programs.hpp"

namespace fs = std::filesystem;
namespace browse = orvane::platform::browse;
using namespace std::chrono_literals;

namespace {

// Our threads whose name is `name`.
int threads_named(const std::string& name) {
  int count = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    count += line == name ? 1 : 0;
  }
  return count;
}

// Our children that the process table still lists (running or unreaped).
int children() {
  const std::string self = std::to_string(::getpid());
  int count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    // pid (comm) state ppid ...; the name may hold spaces, so read after ")".
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    count += ppid == self ? 1 : 0;
  }
  return count;
}

TEST(BrowseThreadsChild, DISABLED_DroppedAndKept) {
  const fs::path fakes = orvane::test::child_dir() / "fakes";
  // Every dialog waits a little, so that dropped receivers go first.
  orvane::test::set_fake(fakes, "zenity", 0, "rgb(1,2,3)\n", 0.3);
  browse::Kind request;
  request.title = "Picture";
  std::vector<browse::PathAnswer> files;
  std::vector<browse::ColourAnswer> colours;
  for (int i = 0; i < 4; ++i) {
    files.push_back(browse::open_box(request));
    colours.push_back(browse::colour({9, 9, 9}));
    (void)browse::open_box(request);  // dropped at once
    (void)browse::colour({9, 9, 9});
  }
  for (auto& file : files) {
    const auto answer = file.recv_for(20s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, fs::path("rgb(1,2,3)"));
  }
  for (auto& colour : colours) {
    const auto answer = colour.recv_for(20s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (browse::Colour{1, 2, 3}));
  }
  files.clear();
  colours.clear();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while ((threads_named("orvane dialog") > 0 || threads_named("orvane colour") > 0 || children() > 0) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(threads_named("orvane dialog"), 0);
  EXPECT_EQ(threads_named("orvane colour"), 0);
  EXPECT_EQ(children(), 0) << "a zenity was left behind";
}

class BrowseThreads : public orvane::test::DesktopChildTest {
 protected:
  BrowseThreads() : DesktopChildTest("orvane_browse_threads_") {}
};

TEST_F(BrowseThreads, DroppedReceiversDoNoHarmAndEveryDialogEnds) {
  orvane::test::write_fake(fakes(), "zenity");
  const auto run = child("BrowseThreadsChild.DISABLED_DroppedAndKept",
                         {path_with_fakes(), "WAYLAND_DISPLAY=orvane-test"}, {"DISPLAY"});
  EXPECT_EQ(run.code, 0) << run.out;
}

}  // namespace
