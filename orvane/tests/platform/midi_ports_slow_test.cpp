// The machine's MIDI ports against real JACK peers: a JACK server on its dummy
// driver (no sound card), started and stopped here under a name of its own so
// runs side by side do not meet, and jackd2's jack_midiseq as the keyboard.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jack_server.hpp"
#include "player/follower.hpp"
#include "player/keytake.hpp"
#include "player/midi_in.hpp"
#include "player/midi_out.hpp"
#include "player/player.hpp"
#include "test_engines.hpp"

namespace {

using namespace std::chrono_literals;
using namespace orvane::player;
using orvane::test::JackServer;
using orvane::test::Spawned;

TEST(MidiPortsSlow, AKeyboardOnJackPlaysThePlayer) {
  JackServer jack;
  ASSERT_TRUE(jack.up());
  Spawned keys({"jack_midiseq", "Keys", "24000", "0", "60", "8000", "12000", "63", "8000"});
  ASSERT_TRUE(keys.started());
  const auto system = orvane::platform::machine_midi();
  ASSERT_TRUE(orvane::test::jack_lists("Keys:out"));
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) {
    names = midi_ports(*system);
    if (std::ranges::find(names, "Keys:out") != names.end()) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_NE(std::ranges::find(names, "Keys:out"), names.end());

  auto [tx, rx] = make_mpsc<orvane_core::TimedEvent>();
  const auto clock = std::make_shared<Clock>(48000.0, true);
  MidiInput input{tx, std::make_shared<VelocityMap>(), std::make_shared<ThruPort>(), clock, 100, nullptr};
  // A client's port can be listed a moment before the server lets it be
  // connected, as with the output below.
  auto connection = connect_midi_thru(*system, "keys", input);
  for (int i = 0; i < 100 && !connection; ++i) {
    std::this_thread::sleep_for(50ms);
    connection = connect_midi_thru(*system, "keys", input);
  }
  ASSERT_TRUE(connection.has_value()) << connection.error();

  std::vector<orvane_core::TimedEvent> got;
  for (int i = 0; i < 200 && got.size() < 4; ++i) {
    while (auto e = rx.try_recv()) got.push_back(*e);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(got.size(), 4u);
  bool sixty = false;
  bool sixty_three = false;
  for (const auto& e : got) {
    EXPECT_EQ(e.time, 100u);
    if (e.word.is_press()) {
      sixty |= e.word.note() == 60;
      sixty_three |= e.word.note() == 63;
    }
  }
  EXPECT_TRUE(sixty);
  EXPECT_TRUE(sixty_three);
}

// The whole way: the keyboard opened for a Silent player sounds in its
// engine on the render thread, and what it plays goes into the player's take.
TEST(MidiPortsSlow, AKeyboardOnJackSoundsInASilentPlayer) {
  JackServer jack;
  ASSERT_TRUE(jack.up());
  Spawned keys({"jack_midiseq", "Keys", "24000", "0", "60", "8000", "12000", "63", "8000"});
  ASSERT_TRUE(keys.started());
  auto player = Player::start(orvane::test::probe(std::make_shared<orvane::test::ProbeLog>(), {.sines = true}), 0.02,
                              OutputMode::Silent, 0);
  ASSERT_TRUE(player) << player.error();
  player->take()->start();
  const auto system = orvane::platform::machine_midi();
  auto connection = connect_midi(*system, *player, "KEYS");
  for (int i = 0; i < 100 && !connection; ++i) {
    std::this_thread::sleep_for(50ms);
    connection = connect_midi(*system, *player, "KEYS");
  }
  ASSERT_TRUE(connection.has_value()) << connection.error();
  EXPECT_EQ(connection->name, "Keys:out");
  bool sounded = false;
  for (int i = 0; i < 300 && !sounded; ++i) {
    sounded = player->stats()->voices.load() > 0;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(sounded);
  const auto taken = player->take()->stop();
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(std::ranges::any_of(*taken, [](const auto& e) { return e.second.is_press(); }));
}

TEST(MidiPortsSlow, MessagesReachASynthOnJack) {
  JackServer jack;
  ASSERT_TRUE(jack.up());
  const auto system = orvane::platform::machine_midi();
  {
    // The server alone has audio ports only.
    const auto none = midiout::connect(*system, "midi-monitor");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "no MIDI output port matching 'midi-monitor' (this machine has none)");
  }
  const auto dump =
      (std::filesystem::temp_directory_path() / ("orvane_midi_dump_" + std::to_string(::getpid()) + ".txt")).string();
  Spawned monitor({"jack_midi_dump"}, dump.c_str());
  ASSERT_TRUE(monitor.started());
  std::expected<std::pair<std::unique_ptr<Port>, std::string>, std::string> opened = std::unexpected("");
  for (int i = 0; i < 100; ++i) {
    opened = midiout::connect(*system, "midi-monitor");
    if (opened) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->second, "midi-monitor:input");
  // A listing made while another test's server starts may find no JACK
  // client let in; the next one does.
  auto other = midiout::connect(*system, "no-such-synth");
  for (int i = 0; i < 20 && !other && other.error().ends_with("(this machine has none)"); ++i) {
    std::this_thread::sleep_for(50ms);
    other = midiout::connect(*system, "no-such-synth");
  }
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error(), "no MIDI output port matching 'no-such-synth' (there are: midi-monitor:input)");
  PortSink sink(std::move(opened->first));
  sink.send(0x90u | (63u << 8) | (64u << 16));
  sink.send(0x80u | (63u << 8));
  std::string text;
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(10ms);
    std::ifstream in(dump);
    std::stringstream all;
    all << in.rdbuf();
    text = all.str();
    if (text.find("note off") != std::string::npos) break;
  }
  const auto on = text.find("90 3f 40 note on");
  const auto off = text.find("80 3f 00 note off");
  ASSERT_NE(on, std::string::npos) << text;
  ASSERT_NE(off, std::string::npos) << text;
  EXPECT_LT(on, off);
  std::filesystem::remove(dump);
}

// Opens the monitor's input, retrying while the new client's port becomes
// connectable.
std::unique_ptr<Port> open_monitor(orvane::platform::MidiSystem& system) {
  for (int i = 0; i < 100; ++i) {
    if (auto opened = midiout::connect(system, "midi-monitor")) return std::move(opened->first);
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

TEST(MidiPortsSlow, ATakeAndAFileReachTheSynthInOrder) {
  JackServer jack;
  ASSERT_TRUE(jack.up());
  const auto system = orvane::platform::machine_midi();
  const auto dump =
      (std::filesystem::temp_directory_path() / ("orvane_follow_dump_" + std::to_string(::getpid()) + ".txt")).string();
  Spawned monitor({"jack_midi_dump"}, dump.c_str());
  ASSERT_TRUE(monitor.started());

  // The take, out of the thru port.
  auto thru = std::make_shared<ThruPort>();
  thru->port = open_monitor(*system);
  ASSERT_NE(thru->port, nullptr);
  using orvane_core::EventKind;
  auto take = std::make_shared<Take>(Take{
      {{0.0, EventKind::note_on(60, 100)}, {0.05, EventKind::sustain(127)}, {0.1, EventKind::note_off(60)}}, 0.15});
  auto done = std::make_shared<std::atomic<bool>>(false);
  {
    auto playing = keytake::play(
        {}, thru, std::make_shared<Clock>(48000.0, false), take, std::make_shared<std::atomic<bool>>(false),
        std::make_shared<std::atomic<std::uint8_t>>(0), std::make_shared<std::atomic<bool>>(false), done, 0);
    for (int i = 0; i < 500 && !done->load(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(done->load());
  }

  // The file, through the follower, as the console's send plays it: the
  // position starts 0.2 s early.
  auto port = open_monitor(*system);
  ASSERT_NE(port, nullptr);
  const std::vector<orvane_core::midi::Event> file{{0.1, 1, EventKind::note_on(62, 90)},
                                                   {0.15, 1, EventKind::sustain(100)},
                                                   {0.2, 1, EventKind::note_off(62)},
                                                   {0.25, 1, EventKind::bend(0)}};
  {
    const auto t0 = std::chrono::steady_clock::now();
    auto sender = midiout::Sender::start(
        midiout::file_messages(file), std::make_unique<PortSink>(std::move(port)), [t0]() -> std::optional<double> {
          return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() - 0.2;
        });
    std::this_thread::sleep_for(700ms);
  }  // dropped: the pedal and the bend go back

  const std::vector<std::string> want{"90 3c 64", "b0 40 7f", "80 3c 00", "b0 40 00", "91 3e 5a",
                                      "b1 40 64", "81 3e 00", "e1 00 40", "b1 40 00", "e1 00 40"};
  std::string text;
  for (int i = 0; i < 200; ++i) {
    text = read_all(dump);
    if (std::ranges::count(text, '\n') >= static_cast<long>(want.size())) break;
    std::this_thread::sleep_for(10ms);
  }
  std::size_t at = 0;
  for (const auto& w : want) {
    const auto found = text.find(w, at);
    ASSERT_NE(found, std::string::npos) << w << " after " << at << " in\n" << text;
    at = found + w.size();
  }
  std::filesystem::remove(dump);
}

// A port dropped right after its last message, again and again while the
// server runs its cycles: every message still arrives, and closing never
// races the cycle that reads the queue (RtMidi's JACK output freed its
// queue under a running cycle, and `send` crashed now and then as it ended).
TEST(MidiPortsSlow, PortsDroppedAtOnceDeliverEveryMessage) {
  JackServer jack;
  ASSERT_TRUE(jack.up());
  const auto system = orvane::platform::machine_midi();
  const auto dump =
      (std::filesystem::temp_directory_path() / ("orvane_drop_dump_" + std::to_string(::getpid()) + ".txt")).string();
  Spawned monitor({"jack_midi_dump"}, dump.c_str());
  ASSERT_TRUE(monitor.started());
  ASSERT_NE(open_monitor(*system), nullptr);
  constexpr int kRounds = 60;
  for (int i = 0; i < kRounds; ++i) {
    auto port = open_monitor(*system);
    ASSERT_NE(port, nullptr) << i;
    const std::uint8_t on[3] = {0x90, static_cast<std::uint8_t>(i), 64};
    const std::uint8_t off[3] = {0x80, static_cast<std::uint8_t>(i), 0};
    EXPECT_TRUE(port->send_raw(on));
    EXPECT_TRUE(port->send_raw(off));
  }
  std::string text;
  for (int i = 0; i < 300; ++i) {
    text = read_all(dump);
    if (std::ranges::count(text, '\n') >= 2 * kRounds) break;
    std::this_thread::sleep_for(10ms);
  }
  for (int i = 0; i < kRounds; ++i) {
    char on[16], off[16];
    std::snprintf(on, sizeof on, "90 %02x 40", i);
    std::snprintf(off, sizeof off, "80 %02x 00", i);
    const auto at = text.find(on);
    ASSERT_NE(at, std::string::npos) << on << " in\n" << text;
    EXPECT_NE(text.find(off, at), std::string::npos) << off << " in\n" << text;
  }
  std::filesystem::remove(dump);
}

TEST(MidiPortsSlow, NoServerNoPortsAndNoText) {
  ::setenv("JACK_DEFAULT_SERVER", ("orvane-none-" + std::to_string(::getpid())).c_str(), 1);
  const auto system = orvane::platform::machine_midi();
  testing::internal::CaptureStderr();
  const auto names = midi_ports(*system);
  const auto printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::ranges::find(names, "Keys:out"), names.end());
  // JACK's library may complain of the missing server; RtMidi itself is quiet.
  EXPECT_EQ(printed.find("MidiIn"), std::string::npos) << printed;
  MidiInput input{
      {},     std::make_shared<VelocityMap>(), std::make_shared<ThruPort>(), std::make_shared<Clock>(48000.0, true), 0,
      nullptr};
  const auto got = connect_midi_thru(*system, "keys", input);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "no MIDI input matching 'keys'");
  if (midiout::ports(*system).empty()) {
    const auto out = midiout::connect(*system, "x");
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "no MIDI output port matching 'x' (this machine has none)");
  }
}

}  // namespace
