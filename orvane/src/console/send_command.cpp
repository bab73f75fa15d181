#include "console/send_command.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "base/files.hpp"
#include "base/panic.hpp"
#include "platform/midi_ports.hpp"
#include "player/follower.hpp"
#include "player/midi_out.hpp"
#include "player/song.hpp"

namespace orvane::console {
namespace {

constexpr auto kLook = std::chrono::milliseconds(50);
// The follower is given a position this far before the start, so it has
// locked on (60 ms of a steady position) by about 0.14 s before it.
constexpr double kLeadIn = 0.2;
// The song is over half a second after its last event.
constexpr double kTail = 0.5;

std::string system_text(int e) { return orvane_core::os_error_text({e, std::generic_category()}); }

// The terminal's settings before raw mode, for the panic path, which may
// run on any thread.
std::atomic<int> g_tty{-1};
termios g_saved{};

void give_terminal_back(std::string_view) {
  const int fd = g_tty.load();
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &g_saved);
}

// The controlling terminal in raw mode, and the three ending signals as
// keys. Undone in reverse on destruction.
class Terminal final : public Console {
 public:
  static std::expected<std::unique_ptr<Terminal>, std::string> open(const sigset_t& signals) {
    auto t = std::unique_ptr<Terminal>(new Terminal());
    t->signals_ = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (t->signals_ < 0) return std::unexpected(system_text(errno));
    t->fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (t->fd_ < 0) return std::unexpected(system_text(errno));
    if (::tcgetattr(t->fd_, &t->saved_) != 0) return std::unexpected(system_text(errno));
    termios raw = t->saved_;
    ::cfmakeraw(&raw);
    // Output stays as it was: lines printed meanwhile keep their returns.
    raw.c_oflag = t->saved_.c_oflag;
    g_saved = t->saved_;
    g_tty.store(t->fd_);
    orvane_core::set_panic_hook(give_terminal_back);
    if (::tcsetattr(t->fd_, TCSANOW, &raw) != 0) return std::unexpected(system_text(errno));
    t->raw_ = true;
    return t;
  }

  ~Terminal() override {
    if (fd_ >= 0) {
      if (raw_) ::tcsetattr(fd_, TCSANOW, &saved_);
      orvane_core::set_panic_hook(nullptr);
      g_tty.store(-1);
      ::close(fd_);
    }
    if (signals_ >= 0) ::close(signals_);
  }

  ConsoleEvent poll(std::chrono::milliseconds wait) override {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {signals_, POLLIN, 0}};
    const int n = ::poll(fds, 2, static_cast<int>(wait.count()));
    if (n < 0) return errno == EINTR ? ConsoleEvent::Nothing : ConsoleEvent::Failed;
    if (n == 0) return ConsoleEvent::Nothing;
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info;
      while (::read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      }
      return ConsoleEvent::Key;
    }
    if (fds[0].revents & POLLIN) {
      // Every waiting byte: an arrow key is several.
      char buf[256];
      bool any = false;
      for (;;) {
        const ssize_t got = ::read(fd_, buf, sizeof buf);
        if (got > 0) {
          any = true;
          continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break;
      }
      return any ? ConsoleEvent::Key : ConsoleEvent::Failed;
    }
    // A hung-up or broken terminal answers at once, every time.
    return ConsoleEvent::Failed;
  }

 private:
  Terminal() = default;
  int fd_ = -1;
  int signals_ = -1;
  termios saved_{};
  bool raw_ = false;
};

// The ending signals held back from every thread while `send` runs, for the
// terminal's signal descriptor; the mask before, put back on destruction.
struct HeldSignals {
  sigset_t held{};
  sigset_t before{};
  HeldSignals() {
    sigemptyset(&held);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    sigaddset(&held, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &held, &before);
  }
  ~HeldSignals() { ::pthread_sigmask(SIG_SETMASK, &before, nullptr); }
};

}  // namespace

bool key_loop(Console& console, const std::function<bool()>& over) {
  while (!over()) {
    const auto looked = std::chrono::steady_clock::now();
    switch (console.poll(kLook)) {
      case ConsoleEvent::Key:
        return true;
      case ConsoleEvent::Failed:
        std::this_thread::sleep_until(looked + kLook);
        break;
      case ConsoleEvent::Nothing:
        break;
    }
  }
  return false;
}

std::expected<void, std::string> send_command(const SendArgs& a, std::FILE* out, std::FILE* err) {
  if (a.list) {
    const auto midi = platform::machine_midi();
    std::string text;
    for (const auto& name : player::midiout::ports(*midi)) text += name + "\n";
    std::fputs(text.c_str(), out);
    std::fflush(out);
    return {};
  }
  const auto start = player::midiout::parse_time(a.from_text);
  if (!start) return std::unexpected(fmt::format("--from: cannot read '{}' as a time", a.from_text));
  auto song = player::midiout::Song::load(a.input);
  if (!song) return std::unexpected(song.error());
  const double length = song->length();
  const double end = length + kTail;

  // Held before any thread starts (the MIDI system's, the follower), so the
  // signals reach the terminal's descriptor and nothing else.
  HeldSignals held;
  const auto midi = platform::machine_midi();
  auto port = player::midiout::connect(*midi, a.port);
  if (!port) return std::unexpected(port.error());
  std::fputs(fmt::format("sending {} to {} from {:.1f} s ({:.1f} s long); any key stops\n", a.input.string(),
                         port->second, *start, length)
                 .c_str(),
             err);
  std::fflush(err);

  const auto t0 = std::chrono::steady_clock::now();
  const double from = *start;
  const auto position = [t0, from] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() + from - kLeadIn;
  };
  std::optional<player::midiout::Sender> sender = player::midiout::Sender::start(
      std::move(song->messages), std::make_unique<player::PortSink>(std::move(port->first)),
      [position]() -> std::optional<double> { return position(); }, std::move(song->state));

  auto terminal = Terminal::open(held.held);
  if (!terminal) {
    sender.reset();  // the port is silenced first
    return std::unexpected(terminal.error());
  }
  key_loop(**terminal, [&] { return position() >= end; });
  terminal->reset();
  sender.reset();
  return {};
}

}  // namespace orvane::console
