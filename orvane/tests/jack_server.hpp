#pragma once
// A JACK server of a test's own on its dummy driver (no sound card), under a
// name of its own so runs side by side do not meet, and programs run beside
// it (jack_midi_dump as a synth that prints what it hears). Clients find the
// server through JACK_DEFAULT_SERVER, which the server's making sets.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"

namespace orvane::test {

// A program started with posix_spawnp, its standard output to `out`,
// stopped with SIGTERM when dropped.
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

 private:
  pid_t pid_ = -1;
};

class JackServer {
 public:
  explicit JackServer(const std::string& prefix = "orvane-test-")
      : name_(prefix + std::to_string(::getpid())),
        server_((::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1),
                 std::vector<std::string>{"jackd", "-n", name_, "-d", "dummy", "-r", "48000", "-p", "128"})) {
    // jack_wait gives up at once when its client cannot be opened, which
    // happens while other tests' servers start beside this one: ask again.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (server_.started() && !up_ && std::chrono::steady_clock::now() < until) {
      up_ = run_child({"/usr/bin/timeout", "10", "/usr/bin/jack_wait", "-w"}, environment_without({})).code == 0;
      if (!up_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  bool up() const { return up_; }

 private:
  std::string name_;
  Spawned server_;
  bool up_ = false;
};

}  // namespace orvane::test
