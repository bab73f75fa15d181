// The player restarted in place (the output kind and the delay changed, the
// band rebuilt, the keyboard and OSC connected to the new player), the
// keyboard's port watch once a second, the loop guard, and OSC on real UDP
// sockets: a port another program holds, its retry, the OSC action and
// a note sent by python3-liblo.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_rig.hpp"
#include "jack_server.hpp"
#include "player/midi_in.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::live::App;
using orvane::live::kExclusive;
using orvane::live::kShared;
using orvane::test::AppTest;
using orvane::test::FakeDevices;
using orvane::test::python_reads;
using orvane::test::Spawned;

// Input ports that open, keep the callback each open was given, and count
// how often they were listed.
struct OpenMidi final : orvane::platform::MidiSystem {
  // Tests rewrite this list between ticks to plug and unplug ports. inputs() returns a copy, so
  // the app sees a change no sooner than its next listing.
  std::vector<std::string> ins;
  // Tests set it back to 0 after creating the app or connecting, so that listings made by those
  // steps stay out of the count.
  int listed = 0;
  // Grows with each open and is not cleared, so its size tells how often a port was opened and
  // back() is the callback of the latest open.
  std::vector<orvane::platform::MidiCallback> opened;
  std::vector<std::string> inputs() override {
    ++listed;
    return ins;
  }
  // Succeeds for whatever index and name it gets, without checking them against ins. Which port
  // the app picked is therefore read from midi_in_conn->name, not from here.
  std::expected<std::unique_ptr<orvane::platform::MidiIn>, std::string> open_input(
      std::size_t, const std::string&, orvane::platform::MidiCallback callback) override {
    opened.push_back(std::move(callback));
    return std::make_unique<orvane::platform::MidiIn>();
  }
  std::vector<std::string> outputs() override { return {}; }
  std::expected<std::unique_ptr<orvane::platform::Port>, std::string> open_output(std::size_t, const std::string&,
                                                                                  const std::string&) override {
    return std::unexpected(std::string("invalid port"));
  }
};

// The fake devices, with a shared device that can be made to refuse.
class Refusing final : public orvane::player::Devices {
 public:
  // While empty, shared starts pass through to the fake devices. A test sets it after the app
  // exists, because the app's first player needs the shared device too.
  std::optional<std::string> shared_error;
  // Still answers while shared_error is set, so the refusal comes from start() and not from the
  // question about the rate.
  std::expected<double, std::string> rate(orvane::player::OutputMode mode) override { return inner_.rate(mode); }
  std::unique_ptr<orvane::player::OutputSide> start(orvane::player::OutputMode mode, orvane::player::RingReader reader,
                                                    double rate, orvane::player::OutputReport report) override {
    // The reason travels through the report and the null side means nothing was started. The
    // report is not passed on to inner_ here, since a promise may be given its value once.
    if (mode == orvane::player::OutputMode::Shared && shared_error) {
      report.set_value(std::unexpected(*shared_error));
      return nullptr;
    }
    return inner_.start(mode, std::move(reader), rate, std::move(report));
  }

 private:
  FakeDevices inner_;
};

// A UDP port on 127.0.0.1 that nothing holds just now.
std::uint16_t free_port() {
  // The port in the zeroed address is 0, which asks the kernel to choose a free one; getsockname
  // then reads back which it was. The socket is closed before the return so that the caller can
  // bind the same number.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  socklen_t len = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
  ::close(fd);
  return ntohs(at.sin_port);
}

// The local UDP ports of this process's own sockets, read from
// /proc/net/udp through the socket inodes of /proc/self/fd.
std::set<std::uint16_t> our_udp_ports() {
  // Kept as text, since both /proc sources print the inode in decimal and the two can be compared
  // without parsing.
  std::set<std::string> inodes;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    // The listing includes the descriptor that reads the directory itself, and other threads may
    // close theirs meanwhile. With an error code a vanished entry gives an empty path, which the
    // prefix test below drops, instead of an exception.
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(fd.path(), ec).string();
    // The prefix is 8 characters and the closing bracket is one more: "socket:[12345]" has 14, so
    // substr(8, 5) leaves "12345".
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<std::uint16_t> ports;
  std::ifstream udp("/proc/net/udp");
  std::string line;
  // The first line holds the column titles and has to be dropped before rows are parsed.
  std::getline(udp, line);
  while (std::getline(udp, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
    // Split at white space, the two queue sizes are one word joined by a colon, and so are the
    // timer's two parts. That makes the inode the tenth word.
    row >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    // The local address is 8 hex digits, a colon and the port in hex, so the port starts at index
    // 9: "0100007F:2475" gives 0x2475, which is 9333.
    if (inodes.contains(inode)) ports.insert(static_cast<std::uint16_t>(std::stoul(local.substr(9), nullptr, 16)));
  }
  return ports;
}

// python3 holding the UDP port until it is stopped.
std::unique_ptr<Spawned> hold_port(std::uint16_t port, const std::filesystem::path& flag) {
  // A separate process has to hold the port, so that the app meets a socket that isn't its own. It
  // prints its word after the bind, and flushes it because Python would otherwise keep output to a
  // file in its buffer through the sleep.
  auto held = std::make_unique<Spawned>(
      std::vector<std::string>{"/usr/bin/python3", "-c",
                               fmt::format("import socket,time\ns=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                                           "s.bind(('127.0.0.1',{}))\nprint('bound',flush=True)\ntime.sleep(120)",
                                           port)},
      flag.c_str());
  // Waits up to 5 s (500 times 10 ms) for the word, opening the file afresh each time. Without the
  // wait the app could bind the port before python3 does.
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(flag);
    std::string word;
    if (in >> word && word == "bound") break;
    std::this_thread::sleep_for(10ms);
  }
  return held;
}

class Restart : public AppTest {};

TEST_F(Restart, SharedToExclusiveRefusedStaysSharedAndWritesNothing) {
  FakeDevices devices(FakeDevices::Exclusive{480, std::nullopt, std::string("the device is in use")});
  auto app = start(args(), devices);
  ASSERT_TRUE(app) << app.error();
  // Read after the app has started, so that anything saved at the start is not taken for a change
  // made by the refused switch.
  const std::string before = python_reads(settings());
  const auto result = app->restart(0.02, kExclusive, 0);
  // Two layers of result: the outer one says that a player runs, the inner string why it isn't on
  // the output asked for. A refused exclusive output falls back to shared and still counts as a
  // restart, while in the next test the outer layer itself is empty.
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, std::optional<std::string>("the device is in use"));
  EXPECT_EQ(app->output_kind, kShared);
  app->set_output(kExclusive);
  EXPECT_EQ(app->status, "The output is still shared: the device is in use.");
  EXPECT_EQ(app->output_kind, kShared);
  EXPECT_EQ(python_reads(settings()), before);
}

TEST_F(Restart, ARefusedDelayChangeLeavesTheOldPlayerPlaying) {
  Refusing devices;
  auto app = App::create(args(), orvane::live::Platform{midi, &devices, clock});
  ASSERT_TRUE(app) << app.error();
  // The clock stands for the player's identity: as long as it compares equal, the same player is
  // in place.
  const auto old_clock = app->player.clock();
  devices.shared_error = "the device went away";
  app->set_delay(0.1);
  EXPECT_EQ(app->status, "the device went away");
  EXPECT_EQ(app->player.clock(), old_clock);
  // The delay and the settings file follow the player that runs, so a failed change leaves both as
  // they were.
  EXPECT_EQ(app->delay, 0.02);
  EXPECT_EQ(python_reads(settings()).find("delay"), std::string::npos);
  // A delay the player itself refuses fails the same way.
  devices.shared_error.reset();
  EXPECT_FALSE(app->restart(20.0, kShared, 0));
  EXPECT_EQ(app->player.clock(), old_clock);
}

TEST_F(Restart, TheBandIsRebuiltWithItsSwitchesAndTheKeyboardAndOscComeBack) {
  FakeDevices devices;
  auto ports = std::make_shared<OpenMidi>();
  ports->ins = {"Studio Keys:out"};
  auto a = args();
  const std::uint16_t port = free_port();
  a.osc_in = port;
  auto app = App::create(a, orvane::live::Platform{ports, &devices, clock});
  ASSERT_TRUE(app) << app.error();
  ASSERT_TRUE(app->osc_in);
  app->connect_midi("studio");
  ASSERT_TRUE(app->midi_in_conn);
  app->toggle_layer(2);  // A and C on
  ASSERT_EQ(app->on, (std::array<bool, 4>{true, false, true, false}));
  app->mute = true;
  app->volume_db = -6.0f;
  orvane::sound::Touch fixed;
  fixed.shape = orvane::sound::Shape::Fixed;
  fixed.loudest = 100;
  app->set_touch(fixed);
  // Taken just before the restart, so that the builds of toggle_layer above are not counted among
  // the new ones.
  const auto started = app->builds_started;

  app->set_delay(0.1);  // past the small blocks: no note
  EXPECT_EQ(app->delay, 0.1);
  EXPECT_EQ(app->status, "Delay 100 ms.");
  EXPECT_TRUE(app->keep_status);
  // The builds for the old player are gone; the new ones are for A and C,
  // in that order.
  ASSERT_EQ(app->builds.size(), 2u);
  EXPECT_EQ(app->builds[0].slot, 0u);
  EXPECT_EQ(app->builds[1].slot, 2u);
  EXPECT_EQ(app->builds_started, started + 2);
  // Mute, volume and the velocity table are read from the new player's own state, which starts
  // fresh; the restart has to carry them over from the app.
  EXPECT_TRUE(app->player.stats()->muted.load());
  EXPECT_EQ(app->player.stats()->volume_db.load(), -6.0f);
  // The fixed shape gives its loudest value whatever the key's velocity, so entries 30 and 1 both
  // read 100.
  EXPECT_EQ(app->player.velocity()->table[30].load(), 100);
  EXPECT_EQ(app->player.velocity()->table[1].load(), 100);
  // The keyboard was opened again with the new player's delay.
  ASSERT_TRUE(app->midi_in_conn);
  ASSERT_EQ(ports->opened.size(), 2u);
  // target() returns the stored callable only if its type is exactly MidiInput, and null
  // otherwise, hence the check before it is used.
  const auto* input = ports->opened.back().target<orvane::player::MidiInput>();
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->delay, app->player.delay());
  EXPECT_EQ(input->clock, app->player.clock());
  EXPECT_EQ(app->status, "Delay 100 ms.");  // the keyboard's "Listening to" is not said over it
  ASSERT_TRUE(app->osc_in);
  EXPECT_EQ(app->osc_in->port(), port);
  EXPECT_EQ(python_reads(settings()).find("'delay': '0.100'") != std::string::npos, true) << python_reads(settings());
  // Finished builds are taken by tick(), so the loop has to keep calling it; it gives them up to
  // 2000 times 5 ms, about 10 s.
  for (int i = 0; i < 2000 && !app->builds.empty(); ++i) {
    app->tick();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(app->builds.empty());
}

TEST_F(Restart, DelaysRoundToFiveMillisecondsWithinFloorAndCapAndSayTheirNote) {
  FakeDevices devices;
  auto a = args();
  a.exclusive = true;
  auto app = start(a, devices);
  ASSERT_TRUE(app) << app.error();
  ASSERT_EQ(app->output_kind, kExclusive);
  struct Row {
    double asked;
    double delay;
    const char* kept;
    const char* status;
  };
  // 17.4 ms is 3.48 steps of 5 ms and rounds to 3, so 15 ms; 3 s is cut to the cap of 2 s. Each
  // row differs from the delay before it, as an unchanged delay would say nothing, and the last
  // leaves 30 ms in use for the check after the loop.
  const Row rows[] = {
      {0.0174, 0.015, "0.015",
       "Delay 15 ms. That's short: a full chord can still drop out under 20 ms, so watch the dropouts."},
      {3.0, 2.0, "2.000", "Delay 2000 ms."},
      {0.02, 0.02, "0.020",
       "Delay 20 ms. That's short: a full chord can still drop out under 20 ms, so watch the dropouts."},
      {0.03, 0.03, "0.030", "Delay 30 ms. That's short, so it's played in pieces of 3 ms; the sound is the same."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.asked);
    app->set_delay(row.asked);
    EXPECT_NEAR(app->delay, row.delay, 1e-12);
    EXPECT_EQ(app->status, row.status);
    EXPECT_NE(python_reads(settings()).find(fmt::format("'delay': '{}'", row.kept)), std::string::npos);
  }
  // Within 1e-9 of the delay in use: no restart.
  const auto clock_before = app->player.clock();
  app->status.clear();
  // 30.1 ms rounds to 30 ms, the delay in use, so set_delay returns without a new player and the
  // cleared status stays empty.
  app->set_delay(0.0301);
  EXPECT_EQ(app->player.clock(), clock_before);
  EXPECT_EQ(app->status, "");
  // Back to shared: written, and said with the device.
  app->set_output(kShared);
  EXPECT_EQ(app->output_kind, kShared);
  EXPECT_EQ(app->status, "Output: Speakers, shared with other programs.");
  EXPECT_NE(python_reads(settings()).find("'output': 'shared'"), std::string::npos);
}

TEST_F(Restart, ShortDelaysOnSharedOutputWarnOfThirtyMilliseconds) {
  FakeDevices devices;
  auto app = start(args(), devices);
  ASSERT_TRUE(app) << app.error();
  // On shared output the dropout warning names 30 ms, on exclusive output 20 ms, as in the test
  // above.
  app->set_delay(0.025);
  EXPECT_EQ(app->status,
            "Delay 25 ms. That's short: a full chord can still drop out under 30 ms, so watch the dropouts.");
  app->set_output(kExclusive);
  EXPECT_EQ(app->status, "Output: Studio Card, for Cantiva alone. No other program sounds on it meanwhile.");
  EXPECT_NE(python_reads(settings()).find("'output': 'exclusive'"), std::string::npos);
}

TEST_F(Restart, ADeviceThatRaisesTheDelayKeepsTheAskedOneAndSaysSo) {
  // 1024 frames a period at 48 kHz: 25 ms asked play 1024 + 240 frames late.
  FakeDevices devices({1024, std::nullopt, std::nullopt});
  auto a = args();
  a.exclusive = true;
  auto app = start(a, devices);
  ASSERT_TRUE(app) << app.error();
  app->set_delay(0.025);
  EXPECT_EQ(app->delay, 0.025);
  // 25 ms are 1200 frames at 48 kHz, fewer than the 1264 this device needs, so the player takes
  // the larger: 1264 / 48 is 26.33 ms. The app's own delay and the settings keep the 25 asked for.
  EXPECT_EQ(app->player.delay(), 1264u);
  EXPECT_EQ(app->status,
            "Studio Card takes 21.333333333333332 ms of sound at a time, so Cantiva plays 26.333333333333332 ms after "
            "the keys here instead of 25 (no dropouts).");
  EXPECT_NE(python_reads(settings()).find("'delay': '0.025'"), std::string::npos);
}

class Keyboard : public AppTest {};

TEST_F(Keyboard, PortsAreListedOnceASecondOnlyWhileAPortIsOpenOrAwaited) {
  FakeDevices devices;
  auto ports = std::make_shared<OpenMidi>();
  ports->ins = {"Keys:out"};
  auto app = App::create(args(), orvane::live::Platform{ports, &devices, clock});
  ASSERT_TRUE(app) << app.error();
  ports->listed = 0;
  for (int i = 0; i < 5; ++i) app->tick();  // nothing open, nothing awaited
  EXPECT_EQ(ports->listed, 0);
  app->connect_midi("keys");
  ports->listed = 0;
  // The ticks fall at 0, 90 and so on up to 810 ms of the stepped clock. The first one lists the
  // ports, and the next listing is due at 1000 ms, which the step of 100 ms below reaches exactly.
  for (int i = 0; i < 10; ++i) {
    app->tick();
    clock->step(90ms);
  }
  EXPECT_EQ(ports->listed, 1);  // 0.9 s of ticks
  clock->step(100ms);
  app->tick();
  EXPECT_EQ(ports->listed, 2);
  // Unplugged, then back.
  ports->ins.clear();
  clock->step(1s);
  app->tick();
  EXPECT_FALSE(app->midi_in_conn);
  EXPECT_EQ(app->lost_midi_in, std::optional<std::string>("Keys:out"));
  EXPECT_EQ(app->status,
            "The MIDI port \u201cKeys:out\u201d is disconnected. Cantiva listens to it again as soon as it's back.");
  // The port comes back at another index, behind a new one, so it has to be found again by its
  // name.
  ports->ins = {"Other:out", "Keys:out"};
  clock->step(1s);
  app->tick();
  ASSERT_TRUE(app->midi_in_conn);
  EXPECT_EQ(app->midi_in_conn->name, "Keys:out");
  EXPECT_FALSE(app->lost_midi_in);
  EXPECT_EQ(app->status, "Listening to Keys:out again.");
}

TEST_F(Keyboard, NamesMatchInAnyCaseAndKeptNamesOnlyWhole) {
  FakeDevices devices;
  auto ports = std::make_shared<OpenMidi>();
  ports->ins = {"Piano:out", "ÉTUDE Keys:out"};
  // Written before the app is created, because the kept name is looked up at its start.
  orvane::test::write_all(settings(), "{\n  \"midi_in\": \"étude keys:out\",\n  \"version\": 1\n}");
  {
    // A kept name differing in a non-ASCII letter's case is not the port.
    auto app = App::create(args(), orvane::live::Platform{ports, &devices, clock});
    ASSERT_TRUE(app) << app.error();
    EXPECT_FALSE(app->midi_in_conn);
    EXPECT_EQ(app->lost_midi_in, std::optional<std::string>("étude keys:out"));
    EXPECT_EQ(app->status,
              "The MIDI port \u201c\u00e9tude keys:out\u201d isn't connected. Cantiva listens to it as soon as it's "
              "there, or choose another.");
    // Typed in, part of a name in any case, Unicode letters too.
    app->connect_midi("étude");
    ASSERT_TRUE(app->midi_in_conn);
    EXPECT_EQ(app->midi_in_conn->name, "ÉTUDE Keys:out");
    EXPECT_EQ(app->status, "Listening to ÉTUDE Keys:out.");
    EXPECT_FALSE(app->lost_midi_in);
    // A name that matches nothing also closes the port that was open.
    app->connect_midi("zzz");
    EXPECT_FALSE(app->midi_in_conn);
    EXPECT_EQ(app->status, "no MIDI input matching 'zzz'");
  }
  // Differs from "Piano:out" in ASCII letters alone and is the whole name, so this one matches
  // where the name with É did not.
  orvane::test::write_all(settings(), "{\n  \"midi_in\": \"piano:OUT\",\n  \"version\": 1\n}");
  auto app = App::create(args(), orvane::live::Platform{ports, &devices, clock});
  ASSERT_TRUE(app) << app.error();
  ASSERT_TRUE(app->midi_in_conn);
  EXPECT_EQ(app->midi_in_conn->name, "Piano:out");
  EXPECT_EQ(app->status, "Listening to Piano:out.");
}

TEST_F(Keyboard, ThruIsBarredWhenMidiOutIsTheKeyboardItself) {
  FakeDevices devices;
  auto ports = std::make_shared<OpenMidi>();
  ports->ins = {"Keys"};
  auto app = App::create(args(), orvane::live::Platform{ports, &devices, clock});
  ASSERT_TRUE(app) << app.error();
  struct Row {
    const char* out;
    const char* in;  // typed; "" leaves the input closed
    bool loops;
  };
  // Spaces around the output's name and its case don't count, but the whole name must match:
  // "keys2" is another port. In the second row "k" merely finds the input; the comparison uses the
  // full name "Keys". Two empty names are no loop.
  const Row rows[] = {
      {" keys ", "keys", true}, {"KEYS", "k", true}, {"", "keys", false}, {"keys2", "keys", false}, {"", "", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.out) + "|" + row.in);
    // Set before connecting, because connect_midi decides from it whether thru may pass notes on.
    app->midi_out_name = row.out;
    if (*row.in) {
      app->connect_midi(row.in);
      EXPECT_EQ(app->thru->pass, !row.loops);
    } else {
      // The row before left its input open, so it is closed by hand here.
      app->midi_in_conn.reset();
    }
    EXPECT_EQ(app->keyboard_loops(), row.loops);
  }
}

class Osc : public AppTest {};

TEST_F(Osc, ABusyPortIsTakenOnTheFirstTickPastTheSecondAndNotesSound) {
  FakeDevices devices;
  const std::uint16_t port = free_port();
  auto held = hold_port(port, dir_ / "held.txt");
  auto a = args();
  a.osc_in = port;
  auto app = start(a, devices);
  ASSERT_TRUE(app) << app.error();
  EXPECT_FALSE(app->osc_in);
  EXPECT_EQ(app->status, fmt::format("OSC is off: port {} is in use by another program. Cantiva takes the port as "
                                     "soon as it is free.",
                                     port));
  held.reset();  // the other program lets go
  // The retry runs on the stepped clock, so real time spent in the test doesn't matter: at 999 ms
  // it is not yet due, at 1000 ms it is.
  clock->step(999ms);
  app->tick();
  EXPECT_FALSE(app->osc_in);
  clock->step(1ms);
  app->tick();
  ASSERT_TRUE(app->osc_in);
  EXPECT_EQ(app->status, fmt::format("OSC is listening on port {}, where Melvarre plays.", port));
  EXPECT_TRUE(our_udp_ports().contains(port));
  // The OSC action while listening says so again.
  app->status.clear();
  app->osc_now();
  EXPECT_EQ(app->status, fmt::format("OSC is listening on port {}, where Melvarre plays.", port));

  // From python3-liblo, whose socket stays open a while: the server takes
  // notes only from this user's programs, and asks the kernel whose socket
  // sent them after the datagram came.
  Spawned send({"/usr/bin/python3", "-c",
                "import sys,time,liblo\n"
                "s=liblo.Server(0,liblo.UDP)\n"
                "s.send(liblo.Address('127.0.0.1',int(sys.argv[1]),liblo.UDP),"
                "liblo.Message('/ov/note_on',('f',60.0),('f',100.0)))\n"
                "time.sleep(1)",
                std::to_string(port)});
  bool held_key = false;
  for (int i = 0; i < 400 && !held_key; ++i) {
    std::this_thread::sleep_for(5ms);
    // Asks for the keys one second ahead (48000 frames at 48 kHz), since a note takes effect only
    // after the player's delay. The loop doesn't call tick(), so the note must reach the player
    // without it.
    held_key = app->player.keys()->at(app->player.clock()->now() + 48000).held[60];
  }
  EXPECT_TRUE(held_key);
  EXPECT_EQ(app->osc_in->handled(), 1u);
  EXPECT_EQ(app->osc_in->ignored(), 0u);
  EXPECT_EQ(send.wait(5s), 0);
}

TEST_F(Osc, PortZeroOpensNothingUntilTheOscAction) {
  FakeDevices devices;
  // Compared as a whole set later, so a socket opened on whatever port would show.
  const auto before = our_udp_ports();
  auto app = start(args(), devices);  // --osc-in 0
  ASSERT_TRUE(app) << app.error();
  for (int i = 0; i < 3; ++i) {
    clock->step(1s);
    app->tick();
  }
  EXPECT_FALSE(app->osc_in);
  EXPECT_FALSE(app->osc_retry_at);
  EXPECT_EQ(our_udp_ports(), before);
  EXPECT_EQ(app->status, "");
  app->osc_now();
  // With no port chosen, the OSC action falls back to 9333 and remembers it.
  EXPECT_EQ(app->osc_port, 9333);
  // 9333 is a real port that another program on the machine may hold, so both outcomes pass, each
  // with its own status and retry state.
  if (app->osc_in) {
    EXPECT_EQ(app->status, "OSC is listening on port 9333, where Melvarre plays.");
  } else {
    EXPECT_EQ(app->status, "OSC is off: port 9333 is in use by another program. Cantiva keeps trying, once a second.");
    EXPECT_TRUE(app->osc_retry_at);
  }
}

TEST_F(Osc, AHostedAppNeverListens) {
  FakeDevices devices;
  auto a = args();
  // A port other than 0, so that it is the host setting that keeps OSC off and not the lack of a
  // port.
  a.osc_in = free_port();
  a.host = orvane::live::HostSetting{};
  auto app = start(a, devices);
  ASSERT_TRUE(app) << app.error();
  EXPECT_FALSE(app->osc_in);
  EXPECT_FALSE(app->osc_retry_at);
  // A restart in the host leaves it off too, even with a port asked for.
  app->osc_port = free_port();
  ASSERT_TRUE(app->restart(0.0, orvane::live::kHost, 48000));
  EXPECT_FALSE(app->osc_in);
  EXPECT_FALSE(app->osc_retry_at);
}

}  // namespace
