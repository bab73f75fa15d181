// The live App's MIDI out and thru on real ports: a JACK server on its
// dummy driver, jackd2's jack_midi_dump as the instrument (its timestamps
// read back), jack_midiseq as the keyboard, and files written by python3's
// mido.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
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
using orvane_core::EventKind;

using Bytes = std::vector<std::uint8_t>;

// What a jack_midi_dump -a printed: (frame since it started, bytes).
std::vector<std::pair<std::uint64_t, Bytes>> dumped(const std::filesystem::path& file) {
  std::vector<std::pair<std::uint64_t, Bytes>> out;
  std::istringstream in(orvane::test::read_all(file));
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::pair<std::uint64_t, Bytes> m{std::stoull(line.substr(0, colon)), {}};
    std::istringstream bytes(line.substr(colon + 1));
    std::string word;
    while (bytes >> word && word.size() == 2 && std::isxdigit(word[0]) && std::isxdigit(word[1]))
      m.second.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    out.push_back(std::move(m));
  }
  return out;
}

// jack_midi_dump under a client name, started and listed as an output.
struct Instrument {
  Instrument(orvane::platform::MidiSystem& system, const std::filesystem::path& file, const std::string& client)
      : dump(file), name(client + ":input"), program({"jack_midi_dump", "-a", client}, file.c_str()) {
    // Watched with jack_lsp, then listed by the system.
    (void)orvane::test::jack_lists(name);
    std::this_thread::sleep_for(200ms);  // connectable, not only listed
    for (int i = 0; i < 10 && !listed(system); ++i) std::this_thread::sleep_for(100ms);
  }
  bool listed(orvane::platform::MidiSystem& system) const {
    const auto outs = system.outputs();
    return std::find(outs.begin(), outs.end(), name) != outs.end();
  }
  // The JACK ports connected to its input.
  int connections() const {
    const auto run = orvane::test::run_child({"/usr/bin/jack_lsp", "-c", name}, orvane::test::environment_without({}));
    int n = 0;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("   ")) ++n;
    return n;
  }
  // Waits until a message with these first bytes has come.
  bool wait_for(const Bytes& start, std::chrono::milliseconds limit = 3000ms) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& [at, bytes] : dumped(dump))
        if (bytes.size() >= start.size() && std::equal(start.begin(), start.end(), bytes.begin())) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::filesystem::path dump;
  std::string name;
  Spawned program;
};

class MidiOutOnJack : public AppTest {
 protected:
  std::expected<App, std::string> start_on(orvane::live::LiveArgs a) {
    return App::create(std::move(a), orvane::live::Platform{system, &devices, clock});
  }
  void song(const std::filesystem::path& path) {
    // Four notes from 0.5 s on, a quarter of a second apart, each 0.1 s.
    const auto run = orvane::test::run_child(
        {"/usr/bin/python3", "-c",
         "import sys,mido\nm=mido.MidiFile(ticks_per_beat=480)\nt=mido.MidiTrack()\nm.tracks.append(t)\n"
         "for i in range(4):\n"
         "  t.append(mido.Message('note_on',note=60+i,velocity=100,time=480 if i==0 else 144))\n"
         "  t.append(mido.Message('note_off',note=60+i,velocity=0,time=96))\n"
         "m.save(sys.argv[1])",
         path.string()},
        orvane::test::environment_without({}));
    ASSERT_EQ(run.code, 0) << run.out;
  }
  JackServer jack;  // before the ports: JACK_DEFAULT_SERVER is set as it starts
  std::shared_ptr<orvane::platform::MidiSystem> system = orvane::platform::machine_midi();
  FakeDevices devices;
};

constexpr const char* kSilent = "Cantiva is silent meanwhile; a slot, or MIDI out again, brings it back.";

TEST_F(MidiOutOnJack, TheFilePlaysOnThePortInTimeWhileThePlayerIsSilent) {
  ASSERT_TRUE(jack.up());
  Instrument synth(*system, dir_ / "synth.txt", "synth");
  Instrument other(*system, dir_ / "other.txt", "other");
  auto app = start_on(args());  // OSC off
  ASSERT_TRUE(app) << app.error();
  song(dir_ / "song.mid");
  app->midi_out_name = "SYNTH";
  app->load_file(dir_ / "song.mid", false);
  app->set_midi_out(true);
  EXPECT_EQ(app->status, fmt::format("MIDI out: Play plays the file on synth:input. {}", kSilent));
  EXPECT_TRUE(app->midi_out_on);
  EXPECT_TRUE(app->player.stats()->muted.load());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(synth.connections(), 1);
  // Off and on again with the same port: the follower stays.
  app->set_midi_out(false);
  EXPECT_EQ(app->status, "MIDI out is off.");
  EXPECT_FALSE(app->player.stats()->muted.load());
  app->midi_out_name = "synth:input";
  app->set_midi_out(true);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(synth.connections(), 1);
  // Another port replaces it.
  app->midi_out_name = "other:input";
  app->set_midi_out(false);
  app->set_midi_out(true);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(synth.connections(), 0);
  EXPECT_EQ(other.connections(), 1);

  // Play: the file anew, MIDI out on again while it runs.
  app->midi_out_name = "synth:input";
  app->load_file(dir_ / "song.mid", true);
  EXPECT_FALSE(app->midi_out_on);
  app->set_midi_out(true);
  EXPECT_EQ(app->status, fmt::format("MIDI out: the file plays on synth:input. {}", kSilent));
  EXPECT_TRUE(app->player.stats()->muted.load());
  ASSERT_TRUE(synth.wait_for({0x80, 63, 0}, 4000ms));
  std::vector<std::uint64_t> ons;
  for (const auto& [at, bytes] : dumped(synth.dump))
    if (bytes.size() == 3 && bytes[0] == 0x90) ons.push_back(at);
  ASSERT_EQ(ons.size(), 4u);
  // A quarter of a second apart at 48 kHz, each within 10 ms of its time.
  for (std::size_t i = 1; i < ons.size(); ++i)
    EXPECT_NEAR(static_cast<double>(ons[i] - ons[0]), 12000.0 * static_cast<double>(i), 480.0) << i;
  app->stop_file();
  EXPECT_FALSE(app->midi_out_on);
  EXPECT_FALSE(app->player.stats()->muted.load());
}

TEST_F(MidiOutOnJack, AnUnpluggedPortIsWaitedForAndSentToAgainWhenBack) {
  ASSERT_TRUE(jack.up());
  auto synth = std::make_unique<Instrument>(*system, dir_ / "synth.txt", "synth");
  auto app = start_on(args());
  ASSERT_TRUE(app) << app.error();
  song(dir_ / "song.mid");
  app->midi_out_name = "synth:input";
  app->load_file(dir_ / "song.mid", false);
  app->set_midi_out(true);
  ASSERT_TRUE(app->midi_out_on) << app->status;
  // Frames 50 ms apart on the App's clock, until the line reads `want`.
  const auto ticks_until = [&](const std::string& want) {
    for (int i = 0; i < 100; ++i) {
      clock->step(50ms);
      app->tick();
      if (app->status == want) return (i + 1) * 0.05;
      std::this_thread::sleep_for(50ms);
    }
    return -1.0;
  };
  synth.reset();
  const double gone = ticks_until(
      "The MIDI out port \u201csynth:input\u201d is disconnected. Cantiva sends to it again as soon as it's back.");
  EXPECT_GT(gone, 0.0) << app->status;
  EXPECT_LE(gone, 1.05);
  EXPECT_TRUE(app->midi_out_lost);
  synth = std::make_unique<Instrument>(*system, dir_ / "synth2.txt", "synth");
  const double back = ticks_until("MIDI out: sending to synth:input again.");
  EXPECT_GT(back, 0.0) << app->status;
  EXPECT_FALSE(app->midi_out_lost);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(synth->connections(), 2);  // the follower's and thru's
}

TEST_F(MidiOutOnJack, ThruTakesTheKeyboardTheScreenKeysAndTheKeyTakeToThePort) {
  ASSERT_TRUE(jack.up());
  Instrument synth(*system, dir_ / "synth.txt", "synth");
  Spawned keys({"jack_midiseq", "SeqKeys", "9600", "0", "60", "4800"});
  auto a = args();
  a.midi_out = "synth";
  auto app = start_on(a);
  ASSERT_TRUE(app) << app.error();
  for (int i = 0; i < 50 && !app->midi_in_conn; ++i) {
    std::this_thread::sleep_for(50ms);
    app->connect_midi("SeqKeys");
  }
  ASSERT_TRUE(app->midi_in_conn) << app->status;
  song(dir_ / "song.mid");
  app->load_file(dir_ / "song.mid", false);
  app->set_midi_out(true);
  ASSERT_TRUE(app->midi_out_on) << app->status;
  const std::string switched = app->status;
  app->tick();  // thru follows one frame later
  EXPECT_TRUE(app->thru_on);
  EXPECT_EQ(app->status, switched);
  // The keyboard's notes go to the port, none to the engine: an armed
  // capture is never started.
  (void)app->player.commands().send(orvane::player::capture_start(std::nullopt));
  EXPECT_TRUE(synth.wait_for({0x90, 60, 64}));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(app->player.stats()->capture.load(), orvane::player::kCaptureArmed);
  // The screen's key: channel 1 whatever the slots hear.
  app->routing[0].channels = 1u << 4;
  app->hold_key_at(true, 70, 100);
  app->hold_key_at(false, 70, 0);
  EXPECT_TRUE(synth.wait_for({0x90, 70, 100}));
  EXPECT_TRUE(synth.wait_for({0x80, 70, 0}));
  // The key take on the take channel.
  app->tick();
  app->take_record();
  app->player.take()->played(app->player.clock()->now(), EventKind::note_on(65, 90));
  std::this_thread::sleep_for(100ms);
  app->take_record();
  app->take_play();
  EXPECT_TRUE(synth.wait_for({0x94, 65, 90}));
  EXPECT_TRUE(synth.wait_for({0x84, 65, 0}));
  EXPECT_EQ(app->player.stats()->capture.load(), orvane::player::kCaptureArmed);

  // Closing thru with OSC off: sustain off, then all notes off, channel by
  // channel.
  app->set_midi_out(false);
  app->tick();
  EXPECT_FALSE(app->thru_on);
  Bytes want, got;
  for (unsigned c = 0; c < 16; ++c)
    for (unsigned cc : {0x40u, 0x7Bu})
      want.insert(want.end(), {static_cast<std::uint8_t>(0xB0 | c), static_cast<std::uint8_t>(cc), std::uint8_t{0}});
  ASSERT_TRUE(synth.wait_for({0xBF, 0x7B, 0}));
  for (const auto& [at, bytes] : dumped(synth.dump))
    if ((bytes[0] & 0xF0) == 0xB0 && (bytes[1] == 0x40 || bytes[1] == 0x7B))
      got.insert(got.end(), bytes.begin(), bytes.end());
  EXPECT_EQ(got, want);
}

TEST_F(MidiOutOnJack, AKeyboardThatIsTheOutputSendsNothingButTheScreenKeysStillPlayThere) {
  ASSERT_TRUE(jack.up());
  // The keyboard's port is "Loop:out"; the instrument's "Loop:out:input"
  // holds that name, so MIDI out would go back into the keyboard.
  Instrument loop(*system, dir_ / "loop.txt", "Loop:out");
  Spawned keys({"jack_midiseq", "Loop", "9600", "0", "60", "4800"});
  auto a = args();
  a.midi_out = "Loop:out";
  auto app = start_on(a);
  ASSERT_TRUE(app) << app.error();
  for (int i = 0; i < 50 && !app->midi_in_conn; ++i) {
    std::this_thread::sleep_for(50ms);
    app->connect_midi("Loop:out");
  }
  ASSERT_TRUE(app->midi_in_conn) << app->status;
  ASSERT_EQ(app->midi_in_conn->name, "Loop:out");
  song(dir_ / "song.mid");
  app->load_file(dir_ / "song.mid", false);
  app->set_midi_out(true);
  ASSERT_TRUE(app->midi_out_on) << app->status;
  app->tick();
  EXPECT_TRUE(app->status.ends_with(
      " The screen's keyboard plays there too; what comes in on MIDI in isn't sent back out to the same port, where it "
      "would go round and round."))
      << app->status;
  {
    std::lock_guard lock(app->thru->mutex);
    EXPECT_FALSE(app->thru->pass);
    EXPECT_TRUE(app->thru->port);
  }
  (void)app->player.commands().send(orvane::player::capture_start(std::nullopt));
  std::this_thread::sleep_for(600ms);  // six of the keyboard's notes
  app->hold_key_at(true, 72, 90);
  EXPECT_TRUE(loop.wait_for({0x90, 72, 90}));
  for (const auto& [at, bytes] : dumped(loop.dump)) EXPECT_NE(bytes, (Bytes{0x90, 60, 64}));
  EXPECT_EQ(app->player.stats()->capture.load(), orvane::player::kCaptureArmed);
}

}  // namespace
