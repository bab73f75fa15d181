#include "compare/terminal.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>

#include "base/files.hpp"
#include "base/panic.hpp"

#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <ncursesw/curses.h>
#include <term.h>

namespace orvane::compare {
namespace {

static_assert(sizeof(sigset_t) <= 128);

// What the restore needs, kept where a panic on any thread finds it.
termios g_saved{};
std::atomic<bool> g_up{false};  // raw mode is on: there is something to give back
char g_leave[256] = {};         // the terminal's "leave the alternate screen" text
orvane_core::PanicHook g_previous_hook = nullptr;
std::terminate_handler g_previous_terminate = nullptr;

// Mouse reports off (press and release, button motion, any motion, the
// extended form), written whatever the library had turned on.
constexpr const char kMouseOff[] = "\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[?1000l";
// Motion reports while a button is held, for drags on the timeline.
constexpr const char kDragOn[] = "\x1b[?1002h";
constexpr const char kCursorOn[] = "\x1b[?25h";

std::string system_text(int e) { return orvane_core::os_error_text({e, std::generic_category()}); }

void put(const char* text) noexcept {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Only plain writes and tcsetattr: callable from a panic on any thread,
// while the main thread may be inside the library.
void give_back_plainly() noexcept {
  if (!g_up.exchange(false)) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);  // raw mode off; an error still lets the rest run
  put(kMouseOff);
  put(g_leave);
  put(kCursorOn);
}

void on_terminate() {
  give_back_plainly();
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

HeldSignals::HeldSignals() {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGTERM);
  sigaddset(&held, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &held, reinterpret_cast<sigset_t*>(before_));
  fd_ = ::signalfd(-1, &held, SFD_CLOEXEC | SFD_NONBLOCK);
}

HeldSignals::~HeldSignals() {
  if (fd_ >= 0) ::close(fd_);
  ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(before_), nullptr);
}

void restore_terminal() noexcept {
  if (!g_up.load()) return;
  mousemask(0, nullptr);
  put(kMouseOff);
  endwin();  // raw mode off, the alternate screen left, the cursor shown
  std::fflush(stdout);
  give_back_plainly();  // the settings from before, whatever endwin left
}

void panic_hook(std::string_view message) {
  give_back_plainly();
  // The panic path printed the message while the alternate screen was up:
  // again, where the user sees it.
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  if (g_previous_hook) g_previous_hook(message);
}

std::expected<Terminal, std::string> Terminal::open(int signal_fd) {
  if (signal_fd < 0) return std::unexpected(system_text(errno));
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
    return std::unexpected(std::string("the compare screen needs a terminal (--list prints the pieces)"));
  if (::tcgetattr(STDIN_FILENO, &g_saved) != 0) return std::unexpected(system_text(errno));
  Terminal t;
  t.signal_fd_ = signal_fd;
  // The characters of the strip and the arrows are written in the user's
  // encoding.
  std::setlocale(LC_CTYPE, "");
  // Raw mode. The alternate screen is entered as the library sets up.
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) {
    const char* term = std::getenv("TERM");
    return std::unexpected(std::string("the terminal '") + (term ? term : "") + "' could not be set up");
  }
  t.screen_ = screen;
  g_leave[0] = '\0';
  if (const char* leave = tigetstr("rmcup"); leave != nullptr && leave != reinterpret_cast<char*>(-1))
    std::snprintf(g_leave, sizeof g_leave, "%s", leave);
  g_up.store(true);
  if (raw() == ERR || noecho() == ERR || nonl() == ERR || keypad(stdscr, TRUE) == ERR) {
    restore_terminal();
    return std::unexpected(std::string("the terminal could not be put in raw mode"));
  }
  set_escdelay(25);
  // Home as terminals other than the one described send it (tmux and
  // screen, rxvt, the Linux console): an unknown sequence would read as Esc,
  // which quits.
  for (const char* home : {"\x1b[1~", "\x1b[7~", "\x1b[H", "\x1bOH"}) define_key(home, KEY_HOME);
  curs_set(0);
  if (has_colors()) {
    start_color();
    use_default_colors();
  }
  std::fflush(stdout);
  // Mouse capture: presses, releases and motion, each as it comes.
  mousemask(ALL_MOUSE_EVENTS | REPORT_MOUSE_POSITION, nullptr);
  mouseinterval(0);
  put(kDragOn);
  std::fflush(stdout);
  // The panic path and std::terminate give the terminal back first.
  if (orvane_core::panic_hook() != &panic_hook) {
    g_previous_hook = orvane_core::panic_hook();
    orvane_core::set_panic_hook(&panic_hook);
    g_previous_terminate = std::set_terminate(on_terminate);
  }
  return t;
}

Terminal::Terminal(Terminal&& other) noexcept : screen_(other.screen_), signal_fd_(other.signal_fd_) {
  other.screen_ = nullptr;
}

Terminal::~Terminal() {
  if (screen_ == nullptr) return;
  restore_terminal();
  delscreen(static_cast<SCREEN*>(screen_));
}

std::expected<Wait, std::string> Terminal::wait(std::chrono::milliseconds limit) const {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_fd_, POLLIN, 0}};
  const int n = ::poll(fds, 2, static_cast<int>(limit.count()));
  if (n < 0) {
    if (errno == EINTR) return Wait::Nothing;  // a resize: redrawn at the next pass
    return std::unexpected(system_text(errno));
  }
  if (n == 0) return Wait::Nothing;
  if (fds[1].revents & POLLIN) {
    signalfd_siginfo info;
    while (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    return Wait::Signal;
  }
  if (fds[0].revents & POLLIN) return Wait::Input;
  return std::unexpected(std::string("the terminal was closed"));
}

}  // namespace orvane::compare
