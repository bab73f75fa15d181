#include "console/render_signals.hpp"

#include <unistd.h>

#include <csignal>
#include <cstring>

#include "base/files.hpp"

namespace orvane::console {
namespace {

// Only async-signal-safe calls: the handler may interrupt any thread
// anywhere, a writer halfway through its file included.
void on_signal(int signal) {
  orvane_core::remove_parts_now();
  const char* line = signal == SIGINT    ? "error: stopped by SIGINT; no file is left half-written\n"
                     : signal == SIGTERM ? "error: stopped by SIGTERM; no file is left half-written\n"
                                         : "error: stopped by SIGHUP; no file is left half-written\n";
  const ssize_t put = ::write(STDERR_FILENO, line, std::strlen(line));
  (void)put;
  ::_exit(128 + signal);
}

}  // namespace

void stop_cleanly_on_signals() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigfillset(&action.sa_mask);  // one handler at a time, whichever signal
  action.sa_flags = SA_RESETHAND;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored from the start stays ignored (nohup, a shell's
    // background job).
    struct sigaction before {};
    if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace orvane::console
