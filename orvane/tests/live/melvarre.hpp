#pragma once
// Melvarre as the live App's video tests play it: a python3-liblo server on
// a port of its own that may first send one ask to the App from that port
// (so the App's "/ov/video" news come back to it), then prints every message
// it hears, "<seconds> <path> <types> <sender port> <args|...>", until it
// has heard one of the ending kinds or its time is up.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "../osc/peers.hpp"
#include "band_rig.hpp"
#include "live/app.hpp"
#include "video/job_rig.hpp"

namespace orvane::test {

inline constexpr const char* kMelvarre = R"PY(
import sys, time, liblo
server = liblo.Server(proto=liblo.UDP)
print(server.port, flush=True)
start = time.monotonic()
app, seconds, ends = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3].split(',')
over = [False]
def heard(path, args, types, src):
    print('%.3f %s %s %d %s' % (time.monotonic() - start, path, types, src.port, '|'.join(str(a) for a in args)),
          flush=True)
    if args and args[0] in ends: over[0] = True
server.add_method(None, None, heard)
def typed(text):
    kind, value = text[0], text[2:]
    if kind == 'i': return ('i', int(value))
    if kind == 'f': return ('f', float(value))
    return ('s', value)
if app:
    server.send(liblo.Address('127.0.0.1', app, liblo.UDP), liblo.Message(sys.argv[4], *[typed(a) for a in sys.argv[5:]]))
until = start + seconds
while time.monotonic() < until and not over[0]:
    server.recv(20)
)PY";

class Melvarre {
 public:
  // Sends `ask` (its path, then arguments as "s:text", "i:1", "f:0.5") to
  // the App's port, or nothing with port 0, then listens for `seconds`.
  Melvarre(std::uint16_t app_port, std::vector<std::string> ask, double seconds = 300,
           const std::string& ends = "done,failed,cancelled")
      : peer_(argv(app_port, std::move(ask), seconds, ends)) {}

  std::uint16_t port() {
    const std::string first = peer_.line(std::chrono::seconds(10));
    return first.empty() ? 0 : static_cast<std::uint16_t>(std::stoul(first));
  }

  // The news heard so far (whole lines only), without waiting.
  std::vector<video_rig::News> news() {
    peer_.read_for(std::chrono::milliseconds(0));
    const std::string& text = peer_.text();
    return video_rig::news_of(text.substr(0, text.rfind('\n') + 1));
  }

  // The first news of this kind heard so far.
  std::optional<video_rig::News> heard(const std::string& kind) {
    for (auto& n : news())
      if (!n.args.empty() && n.args[0] == kind) return n;
    return std::nullopt;
  }

  // Ticks the App (at 60 frames a second) until news of this kind has come.
  std::optional<video_rig::News> tick_until(orvane::live::App& app, const std::string& kind,
                                            std::chrono::milliseconds deadline = std::chrono::milliseconds(30'000)) {
    orvane::test::tick_until(
        app, [&] { return heard(kind).has_value(); }, deadline);
    return heard(kind);
  }

  void stop() { peer_.stop(); }

 private:
  static std::vector<std::string> argv(std::uint16_t app_port, std::vector<std::string> ask, double seconds,
                                       const std::string& ends) {
    std::vector<std::string> a{"/usr/bin/python3",      "-c", kMelvarre, std::to_string(app_port),
                               std::to_string(seconds), ends};
    if (app_port == 0) ask.clear();
    a.insert(a.end(), ask.begin(), ask.end());
    return a;
  }
  PeerProgram peer_;
};

}  // namespace orvane::test
