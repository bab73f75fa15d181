/*
 * Starts a program with posix_spawnp and gives its process id and the read end of its output pipe
 * to a Child, which owns both. In either field -1 means nothing is held, so a second wait or
 * release does no harm. A caller that captures output should read it before waiting, because a
 * child blocked on a full pipe does not exit.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/panic.hpp"
#include "platform/detached.hpp"

extern char** environ;

namespace orvane::platform {
namespace {

std::string reason(int err) { return std::generic_category().message(err); }

// Exit codes run from 0 to 255, so -1 cannot be mistaken for one.
int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// waitpid, again after a signal interrupts it; false when the child is
// no longer ours to wait for.
bool wait_pid(pid_t pid, int& status, int flags, pid_t& got) {
  for (;;) {
    got = ::waitpid(pid, &status, flags);
    if (got >= 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

Child::Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)), output_(std::exchange(other.output_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child held so far is let go first, or its pipe and process id would be lost.
    release();
    pid_ = std::exchange(other.pid_, -1);
    output_ = std::exchange(other.output_, -1);
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() noexcept {
  if (output_ >= 0) ::close(std::exchange(output_, -1));
  if (pid_ < 0) return;
  const pid_t pid = std::exchange(pid_, -1);
  int status = 0;
  pid_t got = 0;
  // A child that has already ended is reaped here, without a thread.
  if (wait_pid(pid, status, WNOHANG, got) && got == pid) return;
  // Still running (a browser that xdg-open keeps in the foreground, say):
  // waiting here could block the window, so a thread of its own waits.
  start_detached("orvane reaper", [pid] {
    int st = 0;
    pid_t done = 0;
    wait_pid(pid, st, 0, done);
  });
}

std::string Child::read_output() {
  std::string out;
  if (output_ < 0) return out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(output_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the output; a read error also ends the loop and keeps what came before
    // it.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(std::exchange(output_, -1));
  return out;
}

int Child::wait() {
  if (pid_ < 0) return -1;
  int status = 0;
  pid_t got = 0;
  const bool waited = wait_pid(pid_, status, 0, got);
  // Cleared even when the wait failed: the system may reuse the number, and release must not wait
  // on a stranger.
  pid_ = -1;
  return waited ? exit_code(status) : -1;
}

std::optional<int> Child::wait_for(std::chrono::milliseconds timeout) {
  if (pid_ < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t got = 0;
    if (!wait_pid(pid_, status, WNOHANG, got)) {
      pid_ = -1;
      return -1;
    }
    // With WNOHANG, waitpid gives 0 while the child runs. The check comes before the deadline, so
    // a timeout of zero still polls once.
    if (got == pid_) {
      pid_ = -1;
      return exit_code(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::expected<Child, std::string> spawn(std::span<const std::string> argv, Output output) {
  ORVANE_ASSERT(!argv.empty(), "spawn needs a program");
  const std::string& program = argv[0];
  for (const std::string& arg : argv)
    if (arg.find('\0') != std::string::npos) return std::unexpected(program + ": an argument holds a NUL byte");

  int pipe_fds[2] = {-1, -1};
  // Close-on-exec keeps the pipe out of programs that other threads start meanwhile; a stray write
  // end would hold off the end of the output.
  if (output == Output::capture && ::pipe2(pipe_fds, O_CLOEXEC) != 0)
    return std::unexpected(program + ": " + reason(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output == Output::capture) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  // Actions run in the order added: the pipe must be copied to descriptor 1 before everything from
  // 3 up is closed.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // A thread's blocked signals and an ignored SIGPIPE are ours, not the
  // helper's: it starts with the defaults.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The mask and default set above take effect only with these flags.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers borrow from argv, which outlives the call; the list must end in a null.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // While our own copy of the write end stayed open, read_output would never see the end.
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  if (spawned != 0) {
    if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
    // posix_spawnp returns its error number, so errno is not consulted here.
    return std::unexpected(program + ": " + reason(spawned));
  }
  return Child(pid, pipe_fds[0]);
}

}  // namespace orvane::platform
