#pragma once
// Stand-ins for the desktop's programs (xdg-open, zenity), put first on PATH
// by the cases that run them. Each records its arguments and does what the
// small files beside it say, so a case can choose the exit code, the output
// and a delay before every call, and read back exactly what the program got.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

// Writes the program `name` into `dir`. It records its arguments in
// NAME.args (NUL after each), its process id in NAME.pid, then sleeps for
// NAME.sleep seconds, prints NAME.out, marks NAME.done and exits with
// NAME.code (0 when absent).
inline void write_fake(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::create_directories(dir);
  const auto program = dir / name;
  std::ofstream(program) << R"sh(#!/bin/sh
me="$0"
echo $$ > "$me.pid.part" && mv "$me.pid.part" "$me.pid"
printf '%s\0' "$@" > "$me.args.part" && mv "$me.args.part" "$me.args"
if [ -f "$me.sleep" ]; then sleep "$(cat "$me.sleep")"; fi
if [ -f "$me.out" ]; then cat "$me.out"; fi
: > "$me.done"
if [ -f "$me.code" ]; then exit "$(cat "$me.code")"; fi
exit 0
)sh";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
}

// Sets what the next call of the fake does; an empty `out` prints nothing,
// a zero `sleep_s` does not wait. Clears what the last call left.
inline void set_fake(const std::filesystem::path& dir, const std::string& name, int code, const std::string& out = {},
                     double sleep_s = 0) {
  const auto at = [&](const char* what) { return dir / (name + what); };
  for (const char* old : {".args", ".pid", ".done", ".out", ".sleep"}) std::filesystem::remove(at(old));
  std::ofstream(at(".code")) << code;
  if (!out.empty()) std::ofstream(at(".out"), std::ios::binary) << out;
  if (sleep_s > 0) std::ofstream(at(".sleep")) << sleep_s;
}

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits up to `timeout` for the file to appear.
inline bool wait_for_file(const std::filesystem::path& file, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The arguments the fake's last call got; none when it was not called.
inline std::optional<std::vector<std::string>> fake_args(const std::filesystem::path& dir, const std::string& name) {
  const auto file = dir / (name + ".args");
  if (!std::filesystem::exists(file)) return std::nullopt;
  const std::string text = read_text(file);
  std::vector<std::string> args;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\0', at);
    args.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return args;
}

// True once the process is gone from the process table: ended and reaped.
// A zombie stays listed until its parent waits for it.
inline bool wait_until_reaped(pid_t pid, std::chrono::milliseconds timeout) {
  const auto entry = std::filesystem::path("/proc") / std::to_string(pid);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::filesystem::exists(entry)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace orvane::test
