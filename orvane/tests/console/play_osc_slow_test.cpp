// Every address of docs/osc.md sent by python3-liblo to `play --osc-in`, as
// the composing program sends them: each with a reply in the document gets
// it (or its error reply) on the socket it was sent from, and the status
// line counts the served ones as messages and the unserved asks as ignored.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "console/run_render.hpp"
#include "temp_folder.hpp"

namespace {

using orvane::test::Ran;
using orvane::test::shell;
using orvane::test::shell_quote;
using orvane::test::slurp_file;

// Sends the document's addresses in its order (three loud notes ahead of
// "/ov/limiting", so that the limiter has work to tell of) and prints, for
// each address with a reply, the reply's address and arguments.
constexpr const char* kPeer = R"(import liblo, re, sys, time
port, doc, folder = int(sys.argv[1]), sys.argv[2], sys.argv[3]
rows = [[c.strip() for c in line.split('|')[1:-1]] for line in open(doc) if line.startswith('| `/ov/')]
mid = folder + '/part.mid'
args = {
  '/ov/note_on': [60, 100], '/ov/note_off': [60], '/ov/cc': [64, 0], '/ov/bend': [100],
  '/ov/all_notes_off': [], '/ov/level': [-6.0, 1], '/ov/channels': [1, 2], '/ov/space': ['Studio'],
  '/ov/preset': ['Smooth Tenor'], '/ov/presets': [], '/ov/render': [mid, folder + '/part.wav', 7],
  '/ov/make_video': [mid], '/ov/cancel_video': [], '/ov/picture_color': [folder + '/none.png'],
  '/ov/limiting': [1], '/ov/ping': [7, 'x'],
}
server = liblo.Server()
got = []
server.add_method(None, None, lambda path, a: got.append((path, a)))
for address, arguments, reply, _ in rows:
  address = address.strip('`')
  if address == '/ov/limiting':
    for n in (48, 60, 64, 67):
      server.send(('127.0.0.1', port), '/ov/note_on', n, 127)
  got.clear()
  server.send(('127.0.0.1', port), address, *args[address])
  wanted = re.findall(r'/ov/\w+', reply)
  until = time.time() + 3
  while wanted and time.time() < until and not any(p in wanted for p, _ in got):
    server.recv(50)
  heard = [(p, a) for p, a in got if p in wanted]
  print(address, heard[0] if heard else ('none' if not wanted else 'MISSING'))
)";

TEST(PlayOsc, EveryAddressOfTheDocumentIsAnsweredOrServed) {
  const auto dir = std::filesystem::temp_directory_path() / ("play_osc_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto doc = std::filesystem::path(ORVANE_EXAMPLES) / ".." / "docs" / "osc.md";
  { std::ofstream(dir / "peer.py") << kPeer; }
  std::filesystem::copy_file(std::filesystem::path(ORVANE_EXAMPLES) / "demo.mid", dir / "part.mid",
                             std::filesystem::copy_options::overwrite_existing);
  const std::string script =
      shell_quote(CANTIVA_CLI) +
      " play --silent --volume 18 --osc-in 0 --duration 6 2>err.txt & pid=$!\n"
      "for i in $(seq 400); do p=$(sed -n 's/^listening for OSC on 127.0.0.1:\\([0-9]*\\)$/\\1/p' err.txt); "
      "[ -n \"$p\" ] && break; sleep 0.05; done\n"
      "/usr/bin/python3 peer.py $p " +
      shell_quote(doc.string()) + " " + shell_quote(dir.string()) + "\nwait $pid; echo code $?\n";
  { std::ofstream(dir / "osc.sh") << script; }
  const Ran r = shell("bash osc.sh", dir);
  const std::string err = slurp_file(dir / "err.txt");
  std::printf("%s", r.out.c_str());
  EXPECT_NE(r.out.find("code 0\n"), std::string::npos) << r.err << err;

  struct Want {
    const char* address;
    const char* heard;  // how the reply line begins after the address
  };
  const Want wants[] = {
      {"/ov/note_on", "none"},
      {"/ov/note_off", "none"},
      {"/ov/cc", "none"},
      {"/ov/bend", "none"},
      {"/ov/all_notes_off", "none"},
      {"/ov/level", "none"},
      {"/ov/channels", "('/ov/channels_set', [\"Nothing changed: "},
      {"/ov/space", "('/ov/space_error', ['Studio', "},
      {"/ov/preset", "('/ov/preset_error', ['Smooth Tenor', "},
      {"/ov/presets", "('/ov/preset_error', ['', "},
      {"/ov/render", "('/ov/rendered', [7, 'error', "},
      {"/ov/make_video", "('/ov/video', ['failed', 0, "},
      {"/ov/cancel_video", "('/ov/video', ['failed', 0, "},
      {"/ov/picture_color", "('/ov/picture_color', ['failed', "},
      {"/ov/limiting", "('/ov/limiting_db', ["},
      {"/ov/ping", "('/ov/pong', [11, 'Cantiva', 7, 'x'])"},
  };
  for (const auto& w : wants)
    EXPECT_NE(r.out.find(std::string(w.address) + " " + w.heard), std::string::npos) << w.address << "\n" << r.out;
  // Served: the document's nine less the ping (counted in neither), and the
  // four loud notes; ignored: the seven asks this player does not serve.
  const std::regex count(R"(OSC messages [0-9]+ \(ignored [0-9]+\))");
  std::string counts;
  for (auto it = std::sregex_iterator(err.begin(), err.end(), count); it != std::sregex_iterator(); ++it)
    counts = it->str();
  EXPECT_EQ(counts, "OSC messages 12 (ignored 7)") << err;
  std::filesystem::remove_all(dir);
}

}  // namespace
