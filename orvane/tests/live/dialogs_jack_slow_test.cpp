// The MIDI input chooser on real ports: a JACK server on its dummy driver
// with two of jackd2's jack_midiseq as keyboards; the chooser lists them
// after "(no MIDI input)" and highlights the one the App listens to.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app_rig.hpp"
#include "jack_server.hpp"
#include "player/midi_in.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::live::Action;
using orvane::live::App;
using orvane::live::Chooser;
using orvane::test::AppTest;
using orvane::test::FakeDevices;
using orvane::test::JackServer;
using orvane::test::Spawned;

std::unique_ptr<Spawned> keyboard(const std::string& name) {
  return std::make_unique<Spawned>(std::vector<std::string>{"jack_midiseq", name, "9600", "0", "60", "4800"});
}

class ChooserOnJack : public AppTest {
 protected:
  JackServer jack;  // before the ports: JACK_DEFAULT_SERVER is set as it starts
  std::shared_ptr<orvane::platform::MidiSystem> system = orvane::platform::machine_midi();
  FakeDevices devices;
};

TEST_F(ChooserOnJack, ListsThePortsAndHighlightsTheOpenOne) {
  ASSERT_TRUE(jack.up());
  auto one = keyboard("ChooserOne");
  auto two = keyboard("ChooserTwo");
  const auto listed = [&] {
    const auto names = orvane::player::midi_ports(*system);
    return std::count(names.begin(), names.end(), "ChooserOne:out") +
           std::count(names.begin(), names.end(), "ChooserTwo:out");
  };
  ASSERT_TRUE(orvane::test::jack_lists("ChooserOne:out") && orvane::test::jack_lists("ChooserTwo:out"));
  for (int i = 0; i < 10 && listed() < 2; ++i) std::this_thread::sleep_for(200ms);
  ASSERT_EQ(listed(), 2);
  std::this_thread::sleep_for(200ms);  // connectable, not only listed
  auto made = App::create(args(), orvane::live::Platform{system, &devices, clock});
  ASSERT_TRUE(made) << made.error();
  App& app = *made;
  app.run_action(Action::MidiIn);
  const auto* none = std::get_if<Chooser>(&*app.dialog);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->rows.front(), (std::pair<std::string, std::string>{"", "(no MIDI input)"}));
  EXPECT_EQ(none->selected, 0u);
  const auto& ports = orvane::player::midi_ports(*system);
  ASSERT_EQ(none->rows.size(), ports.size() + 1);
  for (std::size_t i = 0; i < ports.size(); ++i) EXPECT_EQ(none->rows[i + 1], (std::pair{ports[i], ports[i]}));

  for (int i = 0; i < 50 && !app.midi_in_conn; ++i) {
    app.connect_midi("choosertwo");
    if (!app.midi_in_conn) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(app.midi_in_conn) << app.status;
  app.run_action(Action::MidiIn);
  const auto* open = std::get_if<Chooser>(&*app.dialog);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->rows[open->selected].first, "ChooserTwo:out");
  // Chosen again: the port is closed.
  open = nullptr;
  std::get<Chooser>(*app.dialog).selected = 0;
  app.confirm_dialog();
  EXPECT_FALSE(app.midi_in_conn);
  EXPECT_EQ(app.status, "MIDI input closed.");
}

}  // namespace
