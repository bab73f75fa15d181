// The keyboard's input callback and the port chooser, over a fake port layer:
// velocity reshaping, stamping and channels, thru, and the error texts.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "player/fake_midi_port.hpp"
#include "player/midi_in.hpp"
#include "test_engines.hpp"

namespace {

using namespace orvane::player;
using orvane::test::Bytes;
using orvane::test::FakePort;
using orvane_core::EventKind;
using orvane_core::TimedEvent;

// Messages are fed to the keyboard callback, first directly and then through a fake port layer
// that keeps the callback it was given. Without a thru port, a message is parsed, its velocity
// goes through the table, and the event is stamped, queued for the engine and recorded in the
// take. With a thru port set, the raw bytes go to that port and the queue stays empty. The connect
// tests check which port is chosen, the error texts, and that the opened port really leads to the
// player.
struct FakeIn final : orvane::platform::MidiIn {};

// The test fills names and refuse beforehand, then reads opened and callback to see what the code
// under test did.
struct FakeSystem final : orvane::platform::MidiSystem {
  std::vector<std::string> names;
  std::optional<std::string> refuse;
  std::optional<std::size_t> opened;
  orvane::platform::MidiCallback callback;

  std::vector<std::string> inputs() override { return names; }
  std::expected<std::unique_ptr<orvane::platform::MidiIn>, std::string> open_input(
      std::size_t index, const std::string&, orvane::platform::MidiCallback cb) override {
    // Refusing comes before opened is set, so a failed open leaves it empty, as the "gone" case
    // expects.
    if (refuse) return std::unexpected(*refuse);
    opened = index;
    // Kept so that a test can call it with bytes, as an open port would.
    callback = std::move(cb);
    return std::make_unique<FakeIn>();
  }
  std::vector<std::string> outputs() override { return {}; }
  std::expected<std::unique_ptr<orvane::platform::Port>, std::string> open_output(std::size_t, const std::string&,
                                                                                  const std::string&) override {
    return std::unexpected(std::string("no outputs"));
  }
};

// The members below are built before the constructor body runs, so the shared objects exist when
// input takes its pointers to them. The clock stands at 1000 and the delay is 256, hence the stamp
// 1256 throughout.
struct Rig {
  Rig() {
    auto [tx, rx] = make_mpsc<TimedEvent>();
    receiver = std::move(rx);
    clock->played.store(1000);
    input = MidiInput{tx, velocity, thru, clock, 256, take};
    // Recording runs from the start, so each test can call take->stop() to see what was kept.
    take->start();
  }
  std::vector<TimedEvent> drain() {
    std::vector<TimedEvent> out;
    while (auto e = receiver.try_recv()) out.push_back(*e);
    return out;
  }
  std::shared_ptr<VelocityMap> velocity = std::make_shared<VelocityMap>();
  std::shared_ptr<ThruPort> thru = std::make_shared<ThruPort>();
  std::shared_ptr<Clock> clock = std::make_shared<Clock>(48000.0, true);
  std::shared_ptr<KeyTake> take = std::make_shared<KeyTake>();
  MpscReceiver<TimedEvent> receiver;
  MidiInput input;
};

TEST(MidiInput, NoteOnIsReshapedStampedAndSent) {
  Rig rig;
  rig.input(Bytes{0x92, 60, 100});  // channel 3, counted from 1
  EXPECT_EQ(rig.drain(), (std::vector<TimedEvent>{{1256, 2, EventKind::note_on(60, 100)}}));
  // One word packs a running count of notes, the velocity as played and the velocity after the
  // table. The table still leaves 100 unchanged here.
  EXPECT_EQ(rig.velocity->last.load(), (1u << 16) | (100u << 8) | 100u);
  // Only velocity 90 is remapped. The second note then reports count 2, 90 as played and 120 as
  // sent.
  rig.velocity->table[90].store(120);
  rig.input(Bytes{0x90, 61, 90});
  EXPECT_EQ(rig.drain(), (std::vector<TimedEvent>{{1256, 0, EventKind::note_on(61, 120)}}));
  EXPECT_EQ(rig.velocity->last.load(), (2u << 16) | (90u << 8) | 120u);
}

TEST(MidiInput, TableEntryZeroTurnsTheNoteOff) {
  Rig rig;
  // A reshaped velocity of 0 means note off, as it does in a raw message, and the take records
  // that result and not the key press.
  rig.velocity->table[5].store(0);
  rig.input(Bytes{0x90, 60, 5});
  EXPECT_EQ(rig.drain(), (std::vector<TimedEvent>{{1256, 0, EventKind::note_off(60)}}));
  using Recorded = std::vector<std::pair<std::uint64_t, EventKind>>;
  EXPECT_EQ(rig.take->stop(), (Recorded{{1256, EventKind::note_off(60)}}));
}

TEST(MidiInput, AllNotesOffSharesOneStamp) {
  Rig rig;
  rig.input(Bytes{0xB4, 123, 0});
  const auto got = rig.drain();
  // 88 note offs from 21 to 108 plus three pedals. Status 0xB4 puts each of them on channel 4.
  ASSERT_EQ(got.size(), 91u);
  for (const auto& e : got) {
    EXPECT_EQ(e.time, 1256u);
    EXPECT_EQ(e.channel, 4);
  }
}

TEST(MidiInput, ThruPassesMessagesWholeAndFeedsNothing) {
  Rig rig;
  auto port = std::make_unique<FakePort>();
  // Taken before the port is moved into the rig, after which port is null.
  const auto sent = port->sent;
  rig.thru->port = std::move(port);
  // This message yields no event words, so its arrival shows that thru forwards the raw bytes and
  // not the parsed result.
  const Bytes sysex{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
  rig.input(sysex);
  rig.input(Bytes{0x90, 60, 100});
  EXPECT_EQ(*sent, (std::vector<Bytes>{sysex, {0x90, 60, 100}}));
  EXPECT_TRUE(rig.drain().empty());

  // With pass off and a port still set, the message reaches neither the port nor the queue, and
  // the take does not record it.
  rig.thru->pass = false;
  rig.input(Bytes{0x90, 62, 100});
  EXPECT_EQ(sent->size(), 2u);
  EXPECT_TRUE(rig.drain().empty());
  // What passed through is in the take; what the keyboard sounded alone is not.
  using Recorded = std::vector<std::pair<std::uint64_t, EventKind>>;
  EXPECT_EQ(rig.take->stop(), (Recorded{{1256, EventKind::note_on(60, 100)}}));
}

TEST(ConnectMidi, ChoosesTheFirstPortContainingTheTextIgnoringCase) {
  struct Case {
    const char* name;
    std::vector<std::string> ports;
    std::string text;
    std::optional<std::string> refuse;
    std::optional<std::size_t> opened;
    std::string error;
  };
  const Case cases[] = {
      {"capitals", {"Midi Through:0", "Keys:out"}, "keys", {}, 1, ""},
      {"first of two", {"Keys A:out", "Keys B:out"}, "KEYS", {}, 0, ""},
      {"none", {"Keys:out"}, "x", {}, {}, "no MIDI input matching 'x'"},
      {"no ports", {}, "x", {}, {}, "no MIDI input matching 'x'"},
      {"gone", {"Keys:out"}, "keys", "invalid port", {}, "cannot open MIDI input 'Keys:out': invalid port"},
  };
  // Each case gets its own system and rig, so opened starts out empty every time.
  for (const auto& c : cases) {
    FakeSystem system;
    system.names = c.ports;
    system.refuse = c.refuse;
    Rig rig;
    const auto got = connect_midi_thru(system, c.text, rig.input);
    EXPECT_EQ(system.opened, c.opened) << c.name;
    // An empty error text marks a case that should connect. Those cases also set opened, which is
    // why it can be dereferenced below.
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(got->name, c.ports[*c.opened]) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    }
  }
}

TEST(ConnectMidi, TheOpenedPortFeedsThePlayer) {
  FakeSystem system;
  system.names = {"Keys:out"};
  Rig rig;
  const auto got = connect_midi_thru(system, "keys", rig.input);
  ASSERT_TRUE(got.has_value());
  // Plays the part of the port: status 0x91 has to come out of the rig's own queue on channel 1.
  system.callback(Bytes{0x91, 64, 70});
  EXPECT_EQ(rig.drain(), (std::vector<TimedEvent>{{1256, 1, EventKind::note_on(64, 70)}}));
}

TEST(ConnectMidi, WithoutThruTheKeyboardAlwaysPlaysTheEngine) {
  FakeSystem system;
  system.names = {"Keys:out"};
  Rig rig;
  rig.thru->port = std::make_unique<FakePort>();  // ignored: the connection has an empty thru port of its own
  const auto got = connect_midi(system, "keys", rig.input);
  ASSERT_TRUE(got.has_value());
  system.callback(Bytes{0x90, 64, 70});
  EXPECT_EQ(rig.drain(), (std::vector<TimedEvent>{{1256, 0, EventKind::note_on(64, 70)}}));
}

TEST(ConnectMidi, ThePlayersKeyboardRecordsIntoTheTakeThePlayerMade) {
  FakeSystem system;
  system.names = {"Keys:out"};
  auto player =
      Player::start(orvane::test::probe(std::make_shared<orvane::test::ProbeLog>()), 0.01, OutputMode::Host, 48'000);
  ASSERT_TRUE(player) << player.error();
  ASSERT_NE(player->take(), nullptr);
  EXPECT_FALSE(player->take()->recording());
  // Sets the player's clock by hand, so the expected stamp is 1000 plus whatever delay the player
  // reports.
  player->clock()->played.store(1000);
  const auto got = connect_midi(system, *player, "keys");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->name, "Keys:out");
  // Recording starts after the connection is made, so the key is kept only if the callback holds
  // the same take as the player.
  player->take()->start();
  system.callback(Bytes{0x90, 64, 70});
  using Recorded = std::vector<std::pair<std::uint64_t, EventKind>>;
  EXPECT_EQ(player->take()->stop(), (Recorded{{1000 + player->delay(), EventKind::note_on(64, 70)}}));
}

}  // namespace
