// OSC notes routed to a real MIDI port: a JACK server on its dummy driver,
// jack_midi_dump as the synth, the port opened by midiout::connect; oscsend
// plays a note, and switching routing off leaves the 32 closing messages in
// what jack_midi_dump printed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jack_server.hpp"
#include "osc/peers.hpp"
#include "osc/server.hpp"
#include "platform/midi_ports.hpp"
#include "player/midi_out.hpp"

namespace {

namespace osc = orvane::osc;
namespace player = orvane::player;
namespace test = orvane::test;
using namespace std::chrono_literals;

// The messages jack_midi_dump printed, each as its bytes in hex
// ("  64: 90 3c 64 note on ..." gives "90 3c 64").
std::vector<std::string> dumped(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream words(line.substr(colon + 1));
    std::string bytes;
    for (std::string w; words >> w && w.size() == 2 && std::isxdigit(w[0]) && std::isxdigit(w[1]);)
      bytes += (bytes.empty() ? "" : " ") + w;
    if (!bytes.empty()) out.push_back(bytes);
  }
  return out;
}

std::vector<std::string> wait_dumped(const std::string& path, std::size_t n) {
  std::vector<std::string> got;
  for (int i = 0; i < 300 && got.size() < n; ++i) {
    std::this_thread::sleep_for(10ms);
    got = dumped(path);
  }
  return got;
}

TEST(OscRouteSlow, ANoteAndTheClosingMessagesReachJackMidiDump) {
  test::JackServer jack("orvane-route-");
  ASSERT_TRUE(jack.up());
  const auto dump =
      (std::filesystem::temp_directory_path() / ("orvane_route_dump_" + std::to_string(::getpid()) + ".txt")).string();
  test::Spawned monitor({"jack_midi_dump"}, dump.c_str());
  ASSERT_TRUE(monitor.started());
  const auto system = orvane::platform::machine_midi();
  std::unique_ptr<orvane::platform::Port> port;
  // The new client's port can be listed a moment before it can be connected.
  for (int i = 0; i < 100 && !port; ++i) {
    if (auto opened = player::midiout::connect(*system, "midi-monitor")) port = std::move(opened->first);
    if (!port) std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(port, nullptr);

  auto [events_tx, events_rx] = player::make_mpsc<orvane_core::TimedEvent>();
  auto [commands_tx, commands_rx] = player::make_mpsc<player::Cmd>();
  auto in = osc::listen(0, {events_tx, commands_tx, std::make_shared<player::Clock>(48000.0, false), 960,
                            std::make_shared<player::VelocityMap>(), std::make_shared<player::Stats>()});
  ASSERT_TRUE(in.has_value()) << in.error();
  in->route(std::make_unique<player::PortSink>(std::move(port)));
  ASSERT_EQ(test::send_typed(in->port(), {"/ov/note_on", "iii", "60", "100", "2"}).code, 0);
  ASSERT_EQ(wait_dumped(dump, 1), (std::vector<std::string>{"91 3c 64"}));

  in->route(nullptr);
  std::vector<std::string> want{"91 3c 64"};
  const char* hex = "0123456789abcdef";
  for (int ch = 0; ch < 16; ++ch) {
    want.push_back(std::string("b") + hex[ch] + " 40 00");
    want.push_back(std::string("b") + hex[ch] + " 7b 00");
  }
  EXPECT_EQ(wait_dumped(dump, want.size()), want);
  EXPECT_FALSE(events_rx.try_recv());
  std::filesystem::remove(dump);
}

}  // namespace
