// The live App's keyboard and MIDI out on real ports: a JACK server on its
// dummy driver, jackd2's jack_midiseq as the keyboard (unplugged by stopping
// it, plugged back by starting it again) and jack_midi_dump as the synth
// that OSC notes go to while MIDI out is on.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "app_rig.hpp"
#include "jack_server.hpp"
#include "player/midi_in.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::live::App;
using orvane::test::AppTest;
using orvane::test::FakeDevices;
using orvane::test::JackServer;
using orvane::test::Spawned;

constexpr const char* kPort = "MySeqKeys:out";

// jack_midiseq playing middle C over and over, a tenth of a second each.
std::unique_ptr<Spawned> keyboard() {
  return std::make_unique<Spawned>(std::vector<std::string>{"jack_midiseq", "MySeqKeys", "9600", "0", "60", "4800"});
}

// Waits until the machine lists the port (`listed`) or no longer does:
// watched with jack_lsp, a process of its own, then listed by the system
// (a few times at most): libjack can crash or deadlock closing one of many
// listing clients opened and closed in quick turns in one process.
bool wait_listed(orvane::platform::MidiSystem& system, bool listed) {
  if (!orvane::test::jack_lists(kPort, listed)) return false;
  for (int i = 0; i < 10; ++i) {
    const auto names = orvane::player::midi_ports(system);
    if ((std::find(names.begin(), names.end(), kPort) != names.end()) == listed) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

class KeyboardOnJack : public AppTest {
 protected:
  std::expected<App, std::string> start_on(orvane::live::LiveArgs a) {
    return App::create(std::move(a), orvane::live::Platform{system, &devices, clock});
  }
  // Ticks as frames would come, the clock 50 ms on each, until the status
  // line reads `want`; the seconds of ticks it took, or a negative number.
  double ticks_until(App& app, const std::string& want) {
    for (int i = 0; i < 100; ++i) {
      clock->step(50ms);
      app.tick();
      if (app.status == want) return (i + 1) * 0.05;
      std::this_thread::sleep_for(50ms);
    }
    return -1.0;
  }

  JackServer jack;  // before the ports: JACK_DEFAULT_SERVER is set as it starts
  std::shared_ptr<orvane::platform::MidiSystem> system = orvane::platform::machine_midi();
  FakeDevices devices;
};

TEST_F(KeyboardOnJack, FoundByPartOfItsNamePlayedThroughItsCurveAndHeardAgainWhenBack) {
  ASSERT_TRUE(jack.up());
  auto keys = keyboard();
  ASSERT_TRUE(wait_listed(*system, true));
  // Its kept curve: Fixed, loudest 100.
  orvane::test::write_all(settings(), fmt::format("{{\n  \"touch:{}\": \"fixed 0.5 1 100 0.125 0.25 0.375 0.5 0.625 "
                                                  "0.75 0.875 1\",\n  \"version\": 1\n}}",
                                                  kPort));
  auto a = args();
  a.midi_in = "SEQKEYS";
  auto app = start_on(a);
  ASSERT_TRUE(app) << app.error();
  // A port listed a moment before JACK lets it be connected: asked again.
  for (int i = 0; i < 50 && !app->midi_in_conn; ++i) {
    std::this_thread::sleep_for(50ms);
    app->connect_midi("SEQKEYS");
  }
  ASSERT_TRUE(app->midi_in_conn) << app->status;
  EXPECT_EQ(app->midi_in_conn->name, kPort);
  EXPECT_EQ(app->status, fmt::format("Listening to {}.", kPort));
  // What arrives: jack_midiseq's velocity 64 in, the curve's 100 out.
  std::uint32_t last = 0;
  for (int i = 0; i < 200 && (last >> 16) == 0; ++i) {
    std::this_thread::sleep_for(10ms);
    last = app->player.velocity()->last.load();
  }
  ASSERT_NE(last >> 16, 0u);
  EXPECT_EQ(last & 0xFF, 100u);
  EXPECT_EQ((last >> 8) & 0xFF, 64u);

  // Unplugged, then plugged back in.
  keys.reset();
  const double gone = ticks_until(*app, fmt::format("The MIDI port \u201c{}\u201d is disconnected. Cantiva listens to "
                                                    "it again as soon as it's back.",
                                                    kPort));
  ASSERT_GT(gone, 0.0) << app->status;
  EXPECT_FALSE(app->midi_in_conn);
  keys = keyboard();
  ASSERT_TRUE(wait_listed(*system, true));
  const double back = ticks_until(*app, fmt::format("Listening to {} again.", kPort));
  ASSERT_GT(back, 0.0) << app->status;
  EXPECT_LE(back, 1.05);  // the port was listed before the first of these ticks
  ASSERT_TRUE(app->midi_in_conn);
  const auto count = app->player.velocity()->last.load() >> 16;
  for (int i = 0; i < 200 && (app->player.velocity()->last.load() >> 16) == count; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_GT(app->player.velocity()->last.load() >> 16, count);

  // A text matching nothing closes the port.
  app->connect_midi("zzz");
  EXPECT_FALSE(app->midi_in_conn);
  EXPECT_EQ(app->status, "no MIDI input matching 'zzz'");
}

TEST_F(KeyboardOnJack, AKeptNameReconnectsInOtherCaseButNotAsAPart) {
  ASSERT_TRUE(jack.up());
  auto keys = keyboard();
  ASSERT_TRUE(wait_listed(*system, true));
  std::this_thread::sleep_for(200ms);  // connectable, not only listed
  orvane::test::write_all(settings(), "{\n  \"midi_in\": \"myseqkeys:OUT\",\n  \"version\": 1\n}");
  {
    auto app = start_on(args());
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(app->midi_in_conn) << app->status;
    EXPECT_EQ(app->midi_in_conn->name, kPort);
    EXPECT_EQ(app->status, fmt::format("Listening to {}.", kPort));
  }
  orvane::test::write_all(settings(), "{\n  \"midi_in\": \"MySeqKeys\",\n  \"version\": 1\n}");
  auto app = start_on(args());
  ASSERT_TRUE(app) << app.error();
  EXPECT_FALSE(app->midi_in_conn);
  EXPECT_EQ(app->lost_midi_in, std::optional<std::string>("MySeqKeys"));
  EXPECT_EQ(app->status,
            "The MIDI port \u201cMySeqKeys\u201d isn't connected. Cantiva listens to it as soon as it's there, or "
            "choose another.");
}

TEST_F(KeyboardOnJack, WithMidiOutOnAServerStartedLaterSendsOscNotesToThePort) {
  ASSERT_TRUE(jack.up());
  const auto dump = dir_ / "dump.txt";
  Spawned monitor({"jack_midi_dump"}, dump.c_str());
  ASSERT_TRUE(monitor.started());
  ASSERT_TRUE(orvane::test::jack_lists("midi-monitor:input"));
  std::this_thread::sleep_for(200ms);
  auto app = start_on(args());  // OSC off
  ASSERT_TRUE(app) << app.error();
  app->midi_out_on = true;
  app->midi_out_name = "midi-monitor";
  // A port the system picked and let go again: free for the server.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t len = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
  ::close(fd);
  app->osc_port = ntohs(at.sin_port);
  app->osc_now();
  ASSERT_TRUE(app->osc_in) << app->status;
  EXPECT_EQ(app->status, fmt::format("OSC is listening on port {}, where Melvarre plays.", app->osc_port));
  Spawned send({"/usr/bin/python3", "-c",
                "import sys,time,liblo\n"
                "s=liblo.Server(0,liblo.UDP)\n"
                "s.send(liblo.Address('127.0.0.1',int(sys.argv[1]),liblo.UDP),"
                "liblo.Message('/ov/note_on',('f',60.0),('f',100.0)))\n"
                "time.sleep(1)",
                std::to_string(app->osc_port)});
  std::string text;
  for (int i = 0; i < 300 && text.find("90 3c 64") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
    text = orvane::test::read_all(dump);
  }
  EXPECT_NE(text.find("90 3c 64 note on"), std::string::npos) << text;
  EXPECT_EQ(send.wait(5s), 0);
}

}  // namespace
