// Opening a MIDI output by name over a fake port layer: an equal name before
// one that only contains the text, the texts shown when nothing matches, and
// the three bytes a packed message becomes.
#include <gtest/gtest.h>

#include <optional>

#include "player/midi_out.hpp"

namespace {

using namespace orvane::player;
using Bytes = std::vector<std::uint8_t>;

struct FakePort final : orvane::platform::Port {
  std::shared_ptr<std::vector<Bytes>> sent = std::make_shared<std::vector<Bytes>>();
  bool send_raw(std::span<const std::uint8_t> message) override {
    sent->emplace_back(message.begin(), message.end());
    return true;
  }
};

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
  const auto sent = port->sent;
  PortSink sink(std::move(port));
  sink.send(0x90u | (60u << 8) | (100u << 16));
  sink.send(0xB3u | (64u << 8));
  EXPECT_EQ(*sent, (std::vector<Bytes>{{0x90, 60, 100}, {0xB3, 64, 0}}));
}

}  // namespace
