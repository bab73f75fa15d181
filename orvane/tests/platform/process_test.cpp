// The process layer: arguments arrive as they are, the child gets nothing of
// ours but its three standard descriptors, and every child is reaped.
#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/fake_programs.hpp"

namespace {

using orvane::platform::Output;
using orvane::platform::spawn;
using namespace std::chrono_literals;

// Pieces end at a NUL: "a\0\0b\0" gives "a", "", "b". An empty argument is kept, and the closing
// NUL adds no extra entry.
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\0', at);
    out.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

TEST(Process, ArgumentsArriveAsTheyAreWithoutAShell) {
  const std::vector<std::string> args = {
      "with space", "\"quoted\" 'too'", "; echo no", "$(echo no)", "`echo no`", "", "-n", "é\t*", "a\nb"};
  // printf goes through its format again for each further argument, so every one comes back with a
  // NUL behind it. No argument can hold a NUL, so the split is exact even for "a\nb".
  std::vector<std::string> argv = {"printf", "%s\\0"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = spawn(argv, Output::capture);
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(split_nul(child->read_output()), args);
  EXPECT_EQ(child->wait(), 0);
}

TEST(Process, TheChildGetsDevNullAndNoneOfOurDescriptors) {
  // Left open across exec on purpose: the layer must close it all the same.
  const int ours = ::open("/proc/self/exe", O_RDONLY);
  // Below 3 it would pass for a standard descriptor in the child's listing.
  ASSERT_GE(ours, 3);
  // $$ stays the shell's pid, so ls lists the shell's descriptors and not its own, which would
  // include the directory it is reading.
  const std::vector<std::string> argv = {"sh", "-c", "readlink /proc/$$/fd/0; ls /proc/$$/fd"};
  auto child = spawn(argv, Output::capture);
  ::close(ours);
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(child->read_output(), "/dev/null\n0\n1\n2\n");
  EXPECT_EQ(child->wait(), 0);
}

TEST(Process, ExitCodesSignalsAndWaitingWithATimeout) {
  struct Case {
    const char* script;
    int code;
  };
  // Death by a signal reads as -1, outside the 0 to 255 of exit codes, so "exit 255" must stay
  // apart from it.
  for (const Case c : {Case{"exit 0", 0}, Case{"exit 3", 3}, Case{"exit 255", 255}, Case{"kill -TERM $$", -1}}) {
    const std::vector<std::string> argv = {"sh", "-c", c.script};
    auto child = spawn(argv);
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(child->wait(), c.code) << c.script;
  }
  const std::vector<std::string> argv = {"sleep", "0.3"};
  auto child = spawn(argv);
  ASSERT_TRUE(child) << child.error();
  // Running out of time must leave the child running and still waitable: the next call collects
  // its exit code.
  EXPECT_EQ(child->wait_for(20ms), std::nullopt);
  EXPECT_EQ(child->wait_for(10s), 0);
}

TEST(Process, AProgramThatCannotStartIsAnError) {
  const std::vector<std::string> missing = {"orvane-no-such-program", "x"};
  const auto child = spawn(missing);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "orvane-no-such-program: No such file or directory");
  // An argument cut at a NUL would name something else.
  const std::vector<std::string> cut = {"printf", std::string("a\0b", 3)};
  const auto refused = spawn(cut);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "printf: an argument holds a NUL byte");
}

TEST(Process, AChildLetGoWhileRunningIsReapedWhenItEnds) {
  // Copied out of the block, because the child object is destroyed there while sleep still runs.
  pid_t pid = -1;
  {
    const std::vector<std::string> argv = {"sleep", "0.3"};
    auto child = spawn(argv);
    ASSERT_TRUE(child) << child.error();
    pid = child->pid();
  }
  EXPECT_TRUE(orvane::test::wait_until_reaped(pid, 10s)) << "process " << pid << " was left a zombie";
}

}  // namespace
