// Opening a MIDI output by name over a fake port layer: an equal name before
// one that only contains the text, the texts shown when nothing matches, and
// the three bytes a packed message becomes.
#include <gtest/gtest.h>

#include <optional>

#include "player/fake_midi_port.hpp"
#include "player/midi_out.hpp"

namespace {

using namespace orvane::player;
using orvane::test::Bytes;
using orvane::test::FakePort;

// Two halves of the MIDI output are checked: picking a port by name, and turning events into port
// bytes. This fake lists the given names, can refuse to open, and notes the index and client name
// it was asked for, so the tests see both the choice and the reported text. The byte tests need no
// system: PortSink unpacks one number into three bytes for a fake port, and file_messages turns
// timed song events into three-byte messages.
struct FakeSystem final : orvane::platform::MidiSystem {
  std::vector<std::string> names;
  std::optional<std::string> refuse;
  std::optional<std::size_t> opened;
  std::string client;

  std::vector<std::string> inputs() override { return {}; }
  std::expected<std::unique_ptr<orvane::platform::MidiIn>, std::string> open_input(
      std::size_t, const std::string&, orvane::platform::MidiCallback) override {
    return std::unexpected(std::string("no inputs"));
  }
  std::vector<std::string> outputs() override { return names; }
  std::expected<std::unique_ptr<orvane::platform::Port>, std::string> open_output(std::size_t index, const std::string&,
                                                                                  const std::string& name) override {
    // Returns before opened and client are noted, so a refused open leaves no trace of a choice.
    if (refuse) return std::unexpected(*refuse);
    opened = index;
    client = name;
    return std::make_unique<FakePort>();
  }
};

TEST(MidiOutConnect, ChoosesAndExplains) {
  struct Case {
    const char* name;
    std::vector<std::string> ports;
    std::string text;
    std::optional<std::string> refuse;
    std::optional<std::size_t> opened;
    std::string error;
  };
  // In the second case "Synth:in 2" contains the text and comes first, yet index 1 wins because it
  // equals the text once case is ignored. Only without an equal name does the first container win.
  // The failure text lists the ports there are, or says that there are none.
  const Case cases[] = {
      {"contains", {"Synth A:in", "midi-monitor:input"}, "MONITOR", {}, 1, ""},
      {"equal beats an earlier container", {"Synth:in 2", "synth:in"}, "Synth:IN", {}, 1, ""},
      {"first container", {"Synth A:in", "Synth B:in"}, "synth", {}, 0, ""},
      {"none here", {}, "x", {}, {}, "no MIDI output port matching 'x' (this machine has none)"},
      {"others", {"A:in", "B:in"}, "x", {}, {}, "no MIDI output port matching 'x' (there are: A:in, B:in)"},
      {"gone", {"A:in"}, "a", "invalid port", {}, "cannot open MIDI output 'A:in': invalid port"},
  };
  for (const auto& c : cases) {
    FakeSystem system;
    system.names = c.ports;
    system.refuse = c.refuse;
    const auto got = midiout::connect(system, c.text);
    EXPECT_EQ(system.opened, c.opened) << c.name;
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name;
      // The name handed back is the port's own spelling, not the text searched for.
      EXPECT_EQ(got->second, c.ports[*c.opened]) << c.name;
      EXPECT_EQ(system.client, "orvane-out") << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    }
  }
}

TEST(PortSink, SendsThePackedBytes) {
  auto port = std::make_unique<FakePort>();
  // Taken before the sink takes over the port, as port is null after the move.
  const auto sent = port->sent;
  PortSink sink(std::move(port));
  // The status sits in the lowest byte, so this is 0x643C90 and leaves as 0x90, 60, 100.
  sink.send(0x90u | (60u << 8) | (100u << 16));
  // The third byte was never set and still goes out as 0, so the message keeps its three bytes.
  sink.send(0xB3u | (64u << 8));
  EXPECT_EQ(*sent, (std::vector<Bytes>{{0x90, 60, 100}, {0xB3, 64, 0}}));
}

TEST(FileMessages, EachEventAsPortBytes) {
  using orvane_core::EventKind;
  // Eleven events make ten messages, as the channel level at the end has no port bytes. The second
  // note on is raised to velocity 1, because velocity 0 on the wire would mean note off.
  const std::vector<orvane_core::midi::Event> events{
      {0.0, 3, EventKind::note_on(60, 100)},
      {0.1, 3, EventKind::note_on(60, 0)},  // a zero velocity still sounds at the softest
      {0.2, 0, EventKind::note_off(61)},
      {0.3, 15, EventKind::sustain(127)},
      {0.4, 1, EventKind::sostenuto(10)},
      {0.5, 2, EventKind::soft(64)},
      {0.6, 4, EventKind::controller(11, 90)},
      {0.7, 5, EventKind::bend(-8192)},
      {0.8, 5, EventKind::bend(0)},
      {0.9, 5, EventKind::bend(8191)},
      {1.0, 5, EventKind::channel_level(-6.0f)},
  };
  // The channel goes into the low half of the status, so channel 15 gives 0xBF. Bend adds 8192 and
  // splits into 7-bit halves, low one first: 0 becomes 8192, which is 0x00, 0x40, and 8191 becomes
  // 16383, which is 0x7F, 0x7F.
  const std::vector<midiout::FileMessage> want{
      {0.0, {0x93, 60, 100}},    {0.1, {0x93, 60, 1}},      {0.2, {0x80, 61, 0}},  {0.3, {0xBF, 64, 127}},
      {0.4, {0xB1, 66, 10}},     {0.5, {0xB2, 67, 64}},     {0.6, {0xB4, 11, 90}}, {0.7, {0xE5, 0x00, 0x00}},
      {0.8, {0xE5, 0x00, 0x40}}, {0.9, {0xE5, 0x7F, 0x7F}},
  };
  EXPECT_EQ(midiout::file_messages(events), want);
}

}  // namespace
