#pragma once
// Running a program, or a case of this very test binary, in a process of its
// own: with an environment of the test's choosing (setenv is not safe while
// other threads run, and some cases need variables unset), in a folder of its
// choosing, and with its output captured. Programs are started with
// posix_spawn from an argument list, never through a shell.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace orvane::test {

struct ChildRun {
  int code = -1;     // the exit code; -1 when the child did not exit normally
  std::string out;   // standard output and error, interleaved
  long peak_kb = 0;  // the child's largest resident size (getrusage's ru_maxrss)
};

// This process's environment without the variables named (and without any
// that start with one of the prefixes ending in '*').
inline std::vector<std::string> environment_without(std::initializer_list<std::string_view> names) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const std::string_view n : names)
      drop = drop || (n.ends_with('*') ? name.starts_with(n.substr(0, n.size() - 1)) : name == n);
    if (!drop) env.emplace_back(entry);
  }
  return env;
}

inline std::filesystem::path this_program() { return std::filesystem::read_symlink("/proc/self/exe"); }

// Runs argv[0] (a path) with exactly `env`, in `folder` unless it is empty.
inline ChildRun run_child(std::vector<std::string> argv, std::vector<std::string> env,
                          const std::filesystem::path& folder = {}) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  ChildRun run;
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    run.out = std::string("posix_spawn: ") + std::strerror(spawned);
    return run;
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peak_kb = usage.ru_maxrss;
  return run;
}

// One case of this test binary (usually a DISABLED_ one that only its parent
// runs), with `env` added to this process's environment minus `drop`.
inline ChildRun run_case(std::string_view name, const std::vector<std::string>& env = {},
                         std::initializer_list<std::string_view> drop = {}) {
  auto child_env = environment_without(drop);
  child_env.insert(child_env.end(), env.begin(), env.end());
  return run_child({this_program().string(), "--gtest_filter=" + std::string(name), "--gtest_also_run_disabled_tests"},
                   child_env);
}

// In a child case: files may grow to `bytes` and no further, and a write past
// that fails with EFBIG instead of stopping the process.
inline void limit_file_size(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{bytes, bytes};
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

}  // namespace orvane::test
