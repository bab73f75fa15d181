// The picture colour answer end to end: python3-liblo asks the server for
// pictures' colours and hears "/ov/picture_color" from a port of its own;
// refusals carry the video maker's sentences; a burst of askers finds at
// most four "picture colour" threads at work, and every asker is answered.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "osc/peers.hpp"
#include "osc/picture_colour.hpp"
#include "osc/server.hpp"
#include "temp_folder.hpp"
#include "threads_named.hpp"
#include "video/backdrop.hpp"
#include "video/pictures.hpp"

namespace {

namespace osc = orvane::osc;
namespace player = orvane::player;
namespace test = orvane::test;
namespace backdrop = orvane::video::backdrop;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The receivers are moved into members so both channels stay open while the listener runs and a
// test can look at what came through. Members are destroyed in reverse order, so `in` goes first,
// while the receivers still exist.
struct Server {
  Server() {
    auto [events_tx, events_rx] = player::make_mpsc<orvane_core::TimedEvent>();
    auto [commands_tx, commands_rx] = player::make_mpsc<player::Cmd>();
    events = std::move(events_rx);
    commands = std::move(commands_rx);
    // Port 0 lets the system choose a free port; the asker is told it through `in->port()`.
    auto started = osc::listen(0, {events_tx, commands_tx, std::make_shared<player::Clock>(48000.0, false), 960,
                                   std::make_shared<player::VelocityMap>(), std::make_shared<player::Stats>()});
    if (!started) ADD_FAILURE() << started.error();
    in.emplace(std::move(*started));
  }
  player::MpscReceiver<orvane_core::TimedEvent> events;
  player::MpscReceiver<player::Cmd> commands;
  std::optional<osc::OscIn> in;
};

// One asker: asks for each picture in turn from one liblo server, then
// prints every answer ("<path> <types> <from port> <kind>|<text>") until it
// has one for each, or the seconds given pass.
constexpr const char* kAsker = R"PY(
import sys, time, liblo
target = liblo.Address('127.0.0.1', int(sys.argv[1]), liblo.UDP)
server = liblo.Server(0, liblo.UDP)
got = []
def heard(path, args, types, src):
    got.append(path)
    print('%s %s %d %s' % (path, types, src.port, '|'.join(str(a) for a in args)), flush=True)
server.add_method(None, None, heard)
for picture in sys.argv[3:]:
    server.send(target, liblo.Message('/ov/picture_color', ('s', picture)))
deadline = time.monotonic() + float(sys.argv[2])
while len(got) < len(sys.argv) - 3 and time.monotonic() < deadline:
    server.recv(10)
)PY";

struct Answer {
  std::string path, types, kind, text;
  int from = 0;
};

// `as` runs the asker under another program (setpriv, to be another user).
std::vector<Answer> ask(const Server& server, const std::vector<std::string>& pictures,
                        std::vector<std::string> as = {}, const char* seconds = "20") {
  std::vector<std::string> argv = std::move(as);
  // With `-c`, Python puts "-c" itself in sys.argv[0], so the port is argv[1], the seconds argv[2]
  // and the pictures argv[3:]. The script counts its expected answers as len(sys.argv) - 3, so an
  // argument added here must be matched there.
  argv.insert(argv.end(), {"/usr/bin/python3", "-c", kAsker, std::to_string(server.in->port()), seconds});
  argv.insert(argv.end(), pictures.begin(), pictures.end());
  const auto run = test::run_child(std::move(argv), test::this_environment());
  EXPECT_EQ(run.code, 0) << run.out;
  std::vector<Answer> answers;
  for (const auto& line : test::lines_of(run.out)) {
    Answer a;
    std::istringstream in(line);
    in >> a.path >> a.types >> a.from;
    std::string rest;
    // The sentences contain spaces, so the rest of the line is taken whole instead of word by
    // word. From "/ov/picture_color ss 40123 failed|Some words." this leaves " failed|Some
    // words.", and the blank in front is cut next.
    std::getline(in, rest);
    rest = rest.substr(rest.find_first_not_of(' '));
    a.kind = rest.substr(0, rest.find('|'));
    a.text = rest.substr(rest.find('|') + 1);
    answers.push_back(a);
  }
  return answers;
}

// Only capital hex digits pass: "#F38423" is a colour, "#f38423" is not. The length is tested
// first, so an empty text is refused before its first character is read.
bool hex_colour(const std::string& text) {
  return text.size() == 7 && text[0] == '#' && std::all_of(text.begin() + 1, text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
         });
}

class PictureColour : public test::TempFolderTest {
 protected:
  PictureColour() : TempFolderTest("orvane_picture_colour_") {}
};

TEST_F(PictureColour, RefusalsCarryTheVideoMakersSentences) {
  Server server;
  // A folder with a picture's name: it exists, yet the expected answer is the same sentence as for
  // a missing file.
  fs::create_directory(dir_ / "x.jpg");
  ASSERT_TRUE(test::solid_picture(dir_ / "photo.png", 8, 8, {1, 2, 3}));
  // The bytes are still those of a good PNG; only the ending differs, and the expected answer is
  // still the unreadable sentence.
  fs::copy_file(dir_ / "photo.png", dir_ / "photo.bmp");
  {
    const int fd = ::open((dir_ / "sparse.png").c_str(), O_CREAT | O_WRONLY, 0644);
    // Gives the file a length of 60,000,000 bytes without writing any, so the test needs neither
    // the time nor the disk space of a real picture that big.
    ASSERT_EQ(::ftruncate(fd, 60'000'000), 0);
    ::close(fd);
  }
  const std::pair<fs::path, std::string> cases[] = {
      {dir_ / "photo.bmp", backdrop::unreadable("photo.bmp")},
      {dir_ / "missing.jpg", backdrop::gone("missing.jpg")},
      {dir_ / "x.jpg", backdrop::gone("x.jpg")},
      {dir_ / "sparse.png", backdrop::too_large("sparse.png")},
      {"photo.png", backdrop::unreadable("photo.png")},  // relative: where it lies cannot be told
  };
  for (const auto& [path, sentence] : cases) {
    // One picture per asker, so the single answer must belong to this case.
    const auto answers = ask(server, {path.string()});
    ASSERT_EQ(answers.size(), 1u) << path;
    EXPECT_EQ(answers[0].path, "/ov/picture_color");
    EXPECT_EQ(answers[0].types, "ss");
    EXPECT_EQ(answers[0].kind, "failed") << path;
    EXPECT_EQ(answers[0].text, sentence) << path;
    EXPECT_NE(answers[0].from, server.in->port());
  }
  // A refusal with a sentence still counts as handled; `ignored` is for messages that get no such
  // treatment, as in the test with another user.
  EXPECT_EQ(server.in->handled(), std::size(cases));
  EXPECT_FALSE(server.events.try_recv());
}

TEST_F(PictureColour, TheOrangePhotoIsAnsweredWithItsOrange) {
  Server server;
  const auto answers = ask(server, {test::orange_photo().string()});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].kind, "color");
  // Asserted, not just expected, because the digits are turned into numbers below and std::stoi
  // throws on text that is not hex.
  ASSERT_TRUE(hex_colour(answers[0].text)) << answers[0].text;
  // Painted as (240, 128, 32) plus 0..7 in each channel, inside one key of
  // the colour grouping.
  const double painted[3] = {243.5, 131.5, 35.5};
  // Channel k has its two digits at 1 + 2k: "#F38423" gives F3 = 243, 84 = 132 and 23 = 35. The
  // painted values are the middles of their ranges, 243.5 for 240 to 247.
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_NEAR(std::stoi(answers[0].text.substr(1 + 2 * k, 2), nullptr, 16), painted[k], 8.0) << answers[0].text;
  EXPECT_NE(answers[0].from, server.in->port());
}

TEST_F(PictureColour, AnotherUsersProgramIsNotAnswered) {
  // The picture is read with this user's rights: only this user's programs
  // hear of it.
  if (::geteuid() != 0) GTEST_SKIP() << "a sender of another user needs root to start (setpriv)";
  Server server;
  // No answer is expected, so the asker sits out its whole time; half a second keeps the test
  // short.
  const auto answers = ask(server, {test::orange_photo().string()},
                           {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, "0.5");
  EXPECT_TRUE(answers.empty());
  // Shows that the request did arrive and was turned away, so the empty list above is not just a
  // lost datagram.
  EXPECT_EQ(server.in->ignored(), 1u);
  EXPECT_TRUE(test::threads_named("picture colour").empty());
}

TEST_F(PictureColour, TwoQuickRequestsGetTwoAnswers) {
  Server server;
  const auto answers = ask(server, {test::orange_photo().string(), (dir_ / "gone.png").string()});
  ASSERT_EQ(answers.size(), 2u);
  std::multiset<std::string> kinds;
  // The exact colour is left out, which turns that entry into "color " with its trailing blank,
  // while a refusal keeps its sentence. A multiset compares the two whatever order they arrived
  // in.
  for (const auto& a : answers) kinds.insert(a.kind + " " + (a.kind == "color" ? "" : a.text));
  EXPECT_EQ(kinds, (std::multiset<std::string>{"color ", "failed " + backdrop::gone("gone.png")}));
}

TEST_F(PictureColour, ABurstOfFiftyFindsAtMostFourAtWork) {
  // A picture that takes a while to decode: 3000 by 3000 pixels of noise.
  ASSERT_TRUE(
      test::paint_with_pil("a = np.random.default_rng(7).integers(0, 256, size=(3000, 3000, 3), dtype=np.uint8)\n"
                           "Image.fromarray(a).save(sys.argv[1], compress_level=1)\n",
                           {(dir_ / "noise.png").string()}));
  Server server;
  std::atomic<bool> done{false};
  // Written by the watching thread alone and read here only after the join, so it needs no atomic.
  std::size_t most = 0;
  std::thread watch([&] {
    while (!done.load()) {
      most = std::max(most, test::threads_named("picture colour").size());
      std::this_thread::sleep_for(1ms);
    }
  });
  const std::string picture = (dir_ / "noise.png").string();
  const auto request = osc::encode("/ov/picture_color", std::vector<osc::Arg>{osc::Arg::of_str(picture)});
  std::vector<osc::UdpSocket> askers;
  // A socket for each asker lets the answers be counted per asker, which one shared socket could
  // not do.
  for (int i = 0; i < 50; ++i) askers.push_back(std::move(*osc::UdpSocket::bind_loopback(0)));
  for (const auto& s : askers) ASSERT_TRUE(s.send_to({0x7F000001, server.in->port()}, request));

  // Each asker hears exactly one answer.
  std::size_t coloured = 0, busy = 0, answered = 0;
  const auto until = std::chrono::steady_clock::now() + 60s;
  std::vector<int> heard(askers.size(), 0);
  while (answered < askers.size() && std::chrono::steady_clock::now() < until) {
    std::vector<pollfd> fds;
    for (const auto& s : askers) fds.push_back({s.fd(), POLLIN, 0});
    // The short timeout brings the loop back to its deadline even when no answer comes.
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      std::vector<std::uint8_t> buf(4096);
      // Takes one datagram per ready socket in each round; a further one stays queued and is
      // counted in a later round or in the last look below.
      const ssize_t n = ::recv(askers[i].fd(), buf.data(), buf.size(), 0);
      osc::MessageList list;
      osc::element({buf.data(), static_cast<std::size_t>(std::max<ssize_t>(n, 0))}, std::nullopt, list, 0);
      ASSERT_EQ(list.size(), 1u);
      ASSERT_EQ(list[0].args.size(), 2u);
      const std::string kind = list[0].args[0].s, text = list[0].args[1].s;
      if (kind == "color" && hex_colour(text)) ++coloured;
      if (kind == "failed" && text == "Cantiva is busy with other pictures; ask again.") ++busy;
      ++heard[i];
      ++answered;
    }
  }
  // Wait for the threads to be gone, then stop watching.
  for (int i = 0; i < 1000 && !test::threads_named("picture colour").empty(); ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(200ms);  // a second answer would have come by now
  // A zero timeout only looks at what has already arrived. An asker with a second answer reaches 2
  // and drops out of the count of ones, so the total falls short of 50.
  for (std::size_t i = 0; i < askers.size(); ++i) {
    pollfd p{askers[i].fd(), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) ++heard[i];
  }
  done = true;
  watch.join();
  EXPECT_EQ(std::count(heard.begin(), heard.end(), 1), 50);
  // The two kinds together make up all the answers, so a colour that is not well formed or a
  // different refusal would show here.
  EXPECT_EQ(coloured + busy, 50u);
  EXPECT_GE(coloured, 4u);
  EXPECT_GE(busy, 1u);
  EXPECT_GE(most, 1u);
  // The watcher samples about once a millisecond and can miss a short peak, so `most` may be below
  // the true peak.
  EXPECT_LE(most, static_cast<std::size_t>(osc::kMostPictureThreads));
  EXPECT_EQ(server.in->handled(), 50u);
}

}  // namespace
