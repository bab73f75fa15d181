#pragma once
// A desktop of the test's own for the end-to-end cases: an X server (Xvfb)
// and a session bus (dbus-daemon), each started on a free display or address
// and stopped when the case ends. Nothing of the machine's own desktop is
// used, and none is needed.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace orvane::test {

// A program that runs for the length of the case; stopped with SIGTERM and
// waited for at the end.
class Background {
 public:
  explicit Background(const std::vector<std::string>& argv)
      : child_(platform::spawn(argv, platform::Output::capture)) {}
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() {
    if (!child_) return;
    ::kill(child_->pid(), SIGTERM);
    child_->wait();
  }

  // Why the program did not start, or "".
  std::string error() const { return child_ ? "" : child_.error(); }

  // The first line of its standard output (without the line end), waiting
  // up to `timeout`.
  std::optional<std::string> first_line(std::chrono::milliseconds timeout) {
    if (!child_) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{child_->output(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char c = 0;
      if (::read(child_->output(), &c, 1) != 1) return std::nullopt;
      if (c == '\n') return line;
      line += c;
    }
  }

 private:
  std::expected<platform::Child, std::string> child_;
};

// An X server on a display of its own choosing; display() is ":N", or ""
// with the reason in error().
class Xvfb {
 public:
  Xvfb() : server_({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"}) {
    if (const auto number = server_.first_line(std::chrono::seconds(20)))
      display_ = ":" + *number;
    else
      error_ = server_.error().empty() ? "Xvfb gave no display number" : server_.error();
  }
  const std::string& display() const { return display_; }
  const std::string& error() const { return error_; }

 private:
  Background server_;
  std::string display_, error_;
};

// A private session bus; address() is what DBUS_SESSION_BUS_ADDRESS takes.
class SessionBus {
 public:
  SessionBus() : daemon_({"dbus-daemon", "--session", "--nofork", "--print-address=1"}) {
    if (const auto address = daemon_.first_line(std::chrono::seconds(20)))
      address_ = *address;
    else
      error_ = daemon_.error().empty() ? "dbus-daemon gave no address" : daemon_.error();
  }
  const std::string& address() const { return address_; }
  const std::string& error() const { return error_; }

 private:
  Background daemon_;
  std::string address_, error_;
};

// What another program reads from the clipboard, while GLFW answers it on
// this thread.
inline std::string clipboard_as_seen_by_xclip() {
  const std::vector<std::string> argv = {"xclip", "-o", "-selection", "clipboard"};
  auto xclip = platform::spawn(argv, platform::Output::capture);
  EXPECT_TRUE(xclip) << xclip.error();
  if (!xclip) return {};
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    glfwPollEvents();
    pollfd p{xclip->output(), POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(xclip->output(), buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(xclip->wait(), 0);
  return got;
}

}  // namespace orvane::test
