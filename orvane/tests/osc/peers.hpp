#pragma once
// The OSC tests' peers: liblo's `oscsend` and `oscdump`, and /usr/bin/python3
// with python3-liblo for bundles and for anything that waits for a reply
// (replies go to the sender's own port, so the sender must stay to hear
// them). Programs start with posix_spawn from argument lists, never a shell.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "osc/udp.hpp"

namespace orvane::test {

// A port that was free a moment ago (for peers that must be told a port).
inline std::uint16_t free_port() {
  auto s = osc::UdpSocket::bind_loopback(0);
  return s ? s->local_port().value_or(0) : 0;
}

inline std::string udp_url(std::uint16_t port) { return "osc.udp://127.0.0.1:" + std::to_string(port); }

inline std::vector<std::string> this_environment() { return environment_without({}); }

std::vector<std::string> python_peer(std::vector<std::string> args);

// One message, its types and values as oscsend's command line takes them
// (path, type letters, values), sent by python3-liblo from a socket that
// stays open a fifth of a second: the server takes notes only from sockets
// it can see are this user's, and oscsend closes its own before that.
inline ChildRun send_typed(std::uint16_t port, std::vector<std::string> message) {
  std::vector<std::string> args{"typed", std::to_string(port), "0.2"};
  args.insert(args.end(), message.begin(), message.end());
  return run_child(python_peer(std::move(args)), this_environment());
}

// A program running beside the test, its standard output read as it comes.
class PeerProgram {
 public:
  explicit PeerProgram(std::vector<std::string> argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    auto env = this_environment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
  }
  PeerProgram(const PeerProgram&) = delete;
  PeerProgram& operator=(const PeerProgram&) = delete;
  ~PeerProgram() {
    stop();
    if (out_ >= 0) ::close(out_);
  }

  bool started() const { return pid_ > 0; }

  // Reads what is there, waiting up to `most` for more; true while the
  // program's output is still open.
  bool read_for(std::chrono::milliseconds most) {
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(most.count())) <= 0) return true;
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    text_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  // The first whole line, waiting up to `most` for it.
  std::string line(std::chrono::milliseconds most) {
    const auto until = std::chrono::steady_clock::now() + most;
    while (text_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until)
      if (!read_for(std::chrono::milliseconds(20))) break;
    const auto nl = text_.find('\n');
    return nl == std::string::npos ? std::string() : text_.substr(0, nl);
  }

  // Everything until the program ends by itself (after at most `most`, it
  // is killed).
  std::string rest(std::chrono::milliseconds most) {
    const auto until = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < until)
      if (!read_for(std::chrono::milliseconds(20))) break;
    stop();
    return text_;
  }

  const std::string& text() const { return text_; }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) lines.push_back(l);
  return lines;
}

// The python3-liblo peer. Every mode sends from a liblo server of its own
// and prints each message it receives as one line:
//   <seconds since start> <path> <types> <sender port> <args joined by '|'>
// Modes (the server's port first):
//   typed PORT WAIT PATH TYPES VALUE...  one message as oscsend takes it
//                                (type letters i h f d s T F N I), then WAIT
//                                seconds of listening
//   send PORT WAIT PATH ARG...   one message (ARG as i:7, f:2.5, s:text),
//                                then WAIT seconds of listening
//   bundle PORT TAG              a bundle dated TAG (OSC seconds, a float)
//                                with "/ov/note_on" 60 100
//   limiting PORT                "/ov/limiting" 1, then listen until 1.5 s
//                                pass without a message after the first
//                                (8 s at most)
//   limiting_off PORT            "/ov/limiting" 1; after three reports
//                                "/ov/limiting" 0 and 0.6 s more, printing
//                                "off" where it was sent
//   hold                         binds a plain UDP socket on 127.0.0.1,
//                                prints its port, sleeps
inline constexpr const char* kPythonPeer = R"PY(
import sys, time, socket
mode = sys.argv[1]
if mode == 'hold':
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(('127.0.0.1', 0))
    print(s.getsockname()[1], flush=True)
    time.sleep(30)
    sys.exit(0)
import liblo
port = int(sys.argv[2])
target = liblo.Address('127.0.0.1', port, liblo.UDP)
server = liblo.Server(0, liblo.UDP)
start = time.monotonic()
got = []
def heard(path, args, types, src):
    got.append(time.monotonic())
    print('%.3f %s %s %d %s' % (time.monotonic() - start, path, types, src.port,
                               '|'.join(str(a) for a in args)), flush=True)
server.add_method(None, None, heard)
def listen(seconds):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        server.recv(10)
def typed(text):
    kind, value = text[0], text[2:]
    if kind == 'i':
        return ('i', int(value))
    if kind == 'f':
        return ('f', float(value))
    return ('s', value)
def of_type(kind, value):
    if kind in 'ih':
        return (kind, int(value))
    if kind in 'fd':
        return (kind, float(value))
    if kind in 'TFNI':
        return (kind,)
    return (kind, value)
if mode == 'typed':
    path, kinds, values = sys.argv[4], sys.argv[5] if len(sys.argv) > 5 else '', sys.argv[6:]
    args, at = [], 0
    for kind in kinds:
        if kind in 'TFNI':
            args.append((kind,))
        else:
            args.append(of_type(kind, values[at]))
            at += 1
    server.send(target, liblo.Message(path, *args))
    listen(float(sys.argv[3]))
elif mode == 'send':
    message = liblo.Message(sys.argv[4], *[typed(a) for a in sys.argv[5:]])
    server.send(target, message)
    listen(float(sys.argv[3]))
elif mode == 'bundle':
    server.send(target, liblo.Bundle(float(sys.argv[3]), liblo.Message('/ov/note_on', ('i', 60), ('i', 100))))
    listen(0.2)
elif mode == 'limiting':
    server.send(target, liblo.Message('/ov/limiting', ('i', 1)))
    deadline = time.monotonic() + 8
    while time.monotonic() < deadline:
        server.recv(10)
        if got and time.monotonic() - got[-1] > 1.5:
            break
elif mode == 'limiting_off':
    server.send(target, liblo.Message('/ov/limiting', ('i', 1)))
    deadline = time.monotonic() + 8
    while len(got) < 3 and time.monotonic() < deadline:
        server.recv(10)
    server.send(target, liblo.Message('/ov/limiting', ('i', 0)))
    print('%.3f off' % (time.monotonic() - start), flush=True)
    listen(0.6)
)PY";

inline std::vector<std::string> python_peer(std::vector<std::string> args) {
  std::vector<std::string> argv{"/usr/bin/python3", "-c", kPythonPeer};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace orvane::test
