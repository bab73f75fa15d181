#pragma once
// The terminal as the compare screen uses it: raw mode, the alternate
// screen and mouse capture set up in that order and undone in reverse, the
// ending signals (SIGTERM, SIGHUP) taken as a quit through a descriptor that
// the input wait also watches, and the panic path and std::terminate giving
// the terminal back before they report, from whatever thread they run on.
#include <chrono>
#include <expected>
#include <string>

namespace orvane::compare {

// The ending signals held back from every thread; made before any thread
// starts so that none of them takes the signal. The mask before is put back
// on destruction.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
  int fd() const noexcept { return fd_; }

 private:
  int fd_ = -1;
  unsigned char before_[128]{};  // the sigset_t before
};

enum class Wait { Input, Nothing, Signal };

class Terminal {
 public:
  // Raw mode, the alternate screen, mouse capture; a failure undoes what was
  // set up and returns the reason.
  static std::expected<Terminal, std::string> open(int signal_fd);
  Terminal(Terminal&&) noexcept;
  Terminal& operator=(Terminal&&) = delete;
  // Gives the terminal back (when not already) and drops the library's screen.
  ~Terminal();

  // Waits for input or an ending signal, at most `limit`.
  std::expected<Wait, std::string> wait(std::chrono::milliseconds limit) const;

 private:
  Terminal() = default;
  void* screen_ = nullptr;
  int signal_fd_ = -1;
};

// Gives the terminal back in its normal state: mouse capture off, the
// alternate screen left, the settings from before raw mode. Safe to call
// twice and from a panic on any thread.
void restore_terminal() noexcept;

// The panic path's hook while the screen is up: the terminal first, then
// the message on the normal screen, then the hook installed before.
void panic_hook(std::string_view message);

}  // namespace orvane::compare
