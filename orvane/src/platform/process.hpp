#pragma once
// Starting the desktop's helper programs (xdg-open, zenity): one way for all
// of them. A program is found on PATH and gets an argument list, never a
// shell string, so a file name with quotes, ";" or "$(...)" stays one
// argument. Its standard input is /dev/null (a helper that asks on its input
// must not wait on ours), it inherits none of our descriptors but the three
// standard ones, and its standard output comes back through a pipe when the
// caller asks for it. Every child is reaped: by its owner's wait, or else by
// a small thread that waits for it once the owner lets go.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace orvane::platform {

enum class Output { inherit, capture };

class Child {
 public:
  Child(pid_t pid, int output) noexcept : pid_(pid), output_(output) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child still running is handed to a reaper thread, so it never stays
  // behind as a zombie; the output pipe is closed.
  ~Child();

  pid_t pid() const noexcept { return pid_; }
  // The read end of the child's standard output (Output::capture), else -1.
  int output() const noexcept { return output_; }

  // Everything the child writes to its standard output, up to its end.
  std::string read_output();

  // Waits for the child's end: its exit code, or -1 when a signal ended it.
  int wait();
  // As wait, giving up after `timeout`: none while the child still runs.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);

 private:
  void release() noexcept;

  pid_t pid_ = -1;  // -1 once reaped
  int output_ = -1;
};

// Starts argv[0] (searched on PATH unless it holds a "/") with the arguments
// that follow. The error names the program and the system's reason; an
// argument holding a NUL byte cannot be passed whole and is refused.
std::expected<Child, std::string> spawn(std::span<const std::string> argv, Output output = Output::inherit);

}  // namespace orvane::platform
