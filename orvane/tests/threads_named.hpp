#pragma once
// This process's threads by name, as the kernel lists them
// (/proc/self/task/<tid>/comm), and what it counts of one thread.
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::test {

inline std::vector<pid_t> threads_named(const std::string& name) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream in(task.path() / "comm");
    std::string comm;
    if (std::getline(in, comm) && comm == name) found.push_back(static_cast<pid_t>(std::stol(task.path().filename())));
  }
  return found;
}

// How often the thread has given up the processor of its own accord (each
// wait that blocked), or -1 when it is gone.
inline long voluntary_switches(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(line.find(':') + 1));
  return -1;
}

// The thread's nice value (field 19 of its stat line), or 99 when it is gone.
inline int nice_of(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 99;
  // The name in brackets may hold blanks: count fields after its end.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 19 && rest >> field; ++i) {
  }
  return std::stoi(field);
}

}  // namespace orvane::test
