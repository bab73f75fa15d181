#pragma once
// A JACK server of a test's own on its dummy driver (no sound card); clients
// find it through JACK_DEFAULT_SERVER. One test's server runs at a time on
// the machine (JackTurn), always under the same name: JACK's registry holds
// eight servers, a server that was killed keeps its entry, and only a server
// of the same name takes a dead one's entry back, so names of their own
// (one per process) filled it until no server could start. And the child programs the tests run as JACK's peers
// (jackd2's jack_midiseq, jack_midi_dump, jack_rec), stopped with SIGTERM
// when they go out of scope unless they ended by themselves.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"

extern char** environ;

namespace orvane::test {

class Spawned {
 public:
  explicit Spawned(std::vector<std::string> argv, const char* out = "/dev/null") {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;
  ~Spawned() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool started() const { return pid_ > 0; }
  // Waits for the program to end by itself, at most `limit`; its exit code,
  // or -1.
  int wait(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

// One JACK test at a time on the machine: several dummy servers starting and
// running side by side turn clients away and list ports late, which made the
// tests fail for reasons of their neighbours, not their own. The lock is the
// kernel's, so a test that dies lets the next one in.
class JackTurn {
 public:
  JackTurn() : fd_(::open("/tmp/orvane-jack-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  JackTurn(const JackTurn&) = delete;
  JackTurn& operator=(const JackTurn&) = delete;
  ~JackTurn() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

class JackServer {
 public:
  explicit JackServer(const std::string& prefix = "orvane-test-")
      : name_(prefix + "server"),
        server_((::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1),
                 std::vector<std::string>{"jackd", "-n", name_, "-d", "dummy", "-r", "48000", "-p", "128"})) {
    // Up once a client gets in. A server starting beside others (tests run
    // side by side) may turn the first clients away, so keep knocking.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (server_.started() && !up_ && std::chrono::steady_clock::now() < until) {
      up_ = std::system("timeout 5 jack_lsp >/dev/null 2>&1") == 0;
      if (!up_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  bool up() const { return up_; }

 private:
  JackTurn turn_;  // first made, last let go: the server stops before the next test's starts
  std::string name_;
  Spawned server_;
  bool up_ = false;
};

// Waits until the server lists a port of this full name (or, with
// `present` false, no longer does), 10 s at most, asking jack_lsp: a process
// of its own, so that the test's process does not open and close many
// listing clients in quick turns, in which libjack can deadlock or crash.
inline bool jack_lists(const std::string& port, bool present = true) {
  for (int i = 0; i < 200; ++i) {
    const auto run = run_child({"/usr/bin/jack_lsp"}, environment_without({}));
    std::istringstream in(run.out);
    bool found = false;
    for (std::string line; std::getline(in, line) && !found;) found = line == port;
    if (found == present) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace orvane::test
