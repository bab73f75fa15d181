// The live App's takes on a silent player: Record arming, collecting and
// saving a take of notes fed to the engine, and the key take recorded from
// keyboard events and played back through the engine, once or round and
// round.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include <fmt/format.h>
#include <thread>

#include "app_rig.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::test::AppTest;
using orvane::test::FakeDevices;
using orvane_core::EventKind;

class TakesTest : public AppTest {
 protected:
  std::optional<orvane::live::App> app;
  FakeDevices devices;
  void SetUp() override {
    AppTest::SetUp();
    auto a = args();
    a.silent = true;
    auto started = start(a, devices);
    ASSERT_TRUE(started) << started.error();
    app.emplace(std::move(*started));
  }
  bool wait_capture(std::uint8_t state) {
    for (int i = 0; i < 500; ++i) {
      if (app->player.stats()->capture.load() == state) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::uint64_t now() const { return app->player.clock()->now() + app->player.delay(); }
  double rate() const { return app->player.rate(); }
  // Ticks until a take is collected, for at most `limit`.
  void tick_for(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      app->tick();
      std::this_thread::sleep_for(10ms);
    }
  }
  void play_notes(int n, std::uint8_t channel = 0) {
    const auto t = now();
    for (int i = 0; i < n; ++i) {
      const auto note = static_cast<std::uint8_t>(60 + i);
      (void)app->player.events().send({t + 2400 * std::uint64_t(i), channel, EventKind::note_on(note, 100)});
      (void)app->player.events().send({t + 2400 * std::uint64_t(i) + 1200, channel, EventKind::note_off(note)});
    }
  }
};

TEST_F(TakesTest, RecordArmsTakesAndSavesADatedFlacWithItsMidiFile) {
  app->record();
  EXPECT_EQ(app->status,
            "Record is ready. The first note starts the take, and it ends by itself when the sound has died, or faded "
            "out 8 s after the last note. Press Record again to switch it off.");
  ASSERT_TRUE(wait_capture(orvane::player::kCaptureArmed));
  play_notes(3);
  ASSERT_TRUE(wait_capture(orvane::player::kCaptureRecording));
  tick_for(300ms);
  EXPECT_EQ(app->status, "Recording. It ends by itself when the sound has died; Record ends it now.");
  ASSERT_TRUE(app->take);
  app->record();
  EXPECT_EQ(app->status, "Ending the take. It fades out over 4 s; press Record again to end it at once.");
  app->record();  // at once
  ASSERT_TRUE(wait_capture(orvane::player::kCaptureOff));
  for (int i = 0; i < 500 && !app->status.starts_with("Recorded "); ++i) {
    app->tick();
    std::this_thread::sleep_for(10ms);
  }
  const std::regex form(R"(Recorded (\d{4}-\d\d-\d\d_\d{6}_3_notes\.flac) and its MIDI file in the recordings )"
                        R"(folder \(0:0\d\.\d, 3 notes(, faded out)?\)\. .+)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(app->status, m, form)) << app->status;
  EXPECT_TRUE(app->take_savers.empty());
  const auto flac = app->recordings / m[1].str();
  const auto env = orvane::test::environment_without({});
  EXPECT_EQ(orvane::test::run_child({"/usr/bin/flac", "-t", "-s", flac.string()}, env).code, 0);
  EXPECT_EQ(orvane::test::run_child({"/usr/bin/metaflac", "--show-bps", flac.string()}, env).out, "24\n");
  EXPECT_EQ(orvane::test::run_child({"/usr/bin/metaflac", "--show-sample-rate", flac.string()}, env).out,
            std::to_string(static_cast<int>(rate())) + "\n");
  auto mid = flac;
  mid.replace_extension("mid");
  // Times from the take's start: a second of pre-roll before the first note.
  const auto notes =
      orvane::test::run_child({"/usr/bin/python3", "-c",
                               "import sys,mido\nt=0.0\nfor m in mido.MidiFile(sys.argv[1]):\n  t+=m.time\n"
                               "  if m.type=='note_on' and m.velocity>0: print(m.note, '%.2f'%t)",
                               mid.string()},
                              env);
  EXPECT_EQ(notes.out, "60 1.00\n61 1.05\n62 1.10\n");
}

TEST_F(TakesTest, AnOpenTakeIsSavedOnTheCallingThreadAtExit) {
  app->ring_out = true;
  app->record();
  EXPECT_EQ(app->status,
            "Record is ready. The first note starts the take, and it ends by itself when the sound has died. Press "
            "Record again to switch it off.");
  ASSERT_TRUE(wait_capture(orvane::player::kCaptureArmed));
  play_notes(1);
  ASSERT_TRUE(wait_capture(orvane::player::kCaptureRecording));
  tick_for(200ms);
  ASSERT_TRUE(app->take);
  app->collect_takes(true);
  EXPECT_FALSE(app->take);
  EXPECT_TRUE(app->take_savers.empty());
  EXPECT_TRUE(std::regex_match(app->status, std::regex(R"(Recorded \S+_1_notes\.flac .*\(0:01\.\d, 1 note.*)")))
      << app->status;
}

TEST_F(TakesTest, AKeyTakeKeepsPedalsFromBeforeItsFirstNoteAndEndsEveryKeyAtItsEnd) {
  auto& keys = *app->player.take();
  app->take_record();
  EXPECT_EQ(app->status, "Recording the keyboard: play, then Stop. It starts at the first note.");
  EXPECT_TRUE(keys.recording());
  // Only a pedal: nothing to take.
  keys.played(now(), EventKind::sustain(127));
  app->take_record();
  EXPECT_EQ(app->status, "Nothing was played: the take before is kept.");
  EXPECT_FALSE(app->key_take);

  app->take_record();
  const auto p = now();
  const auto r = static_cast<std::uint64_t>(rate());
  keys.played(p - r / 10, EventKind::sustain(100));
  keys.played(p - r / 20, EventKind::soft(0));
  keys.played(p, EventKind::note_on(60, 90));
  keys.played(p + r / 100, EventKind::note_on(64, 80));
  keys.played(p + r / 50, EventKind::note_off(60));
  keys.played(p + 100 * r, EventKind::note_on(67, 70));  // after Stop: at the end, no later
  std::this_thread::sleep_for(300ms);
  app->take_record();
  ASSERT_TRUE(app->key_take) << app->status;
  const double length = app->key_take->length;
  EXPECT_GT(length, 0.29);
  EXPECT_LT(length, 2.0);
  const std::vector<std::pair<double, EventKind>> want = {
      {0.0, EventKind::sustain(100)},    {0.0, EventKind::note_on(60, 90)},    {0.01, EventKind::note_on(64, 80)},
      {0.02, EventKind::note_off(60)},   {length, EventKind::note_on(67, 70)}, {length, EventKind::note_off(64)},
      {length, EventKind::note_off(67)}, {length, EventKind::sustain(0)}};
  ASSERT_EQ(app->key_take->events.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(app->key_take->events[i].first, want[i].first, 1e-9) << i;
    EXPECT_EQ(app->key_take->events[i].second, want[i].second) << i;
  }
  EXPECT_EQ(app->status, fmt::format("Took 3 notes, {:.1f} s: Play plays it.", length));
  // Another recording of pedals only keeps this take.
  const auto kept = app->key_take;
  app->take_record();
  app->take_record();
  EXPECT_EQ(app->key_take, kept);
}

TEST_F(TakesTest, PlaybackReachesTheEngineOnTheTakeChannelOnceOrRoundAndRound) {
  app->take_play();
  EXPECT_EQ(app->status, "No take yet: Rec, play a few keys, then Stop.");
  // Slot A hears channel 10 only: the take plays there.
  app->routing[0].channels = 1u << 9;
  app->tick();
  EXPECT_EQ(app->take_channel->load(), 9);
  // Play while recording: the recording stops and plays.
  app->take_record();
  app->player.take()->played(now(), EventKind::note_on(72, 100));
  std::this_thread::sleep_for(200ms);
  app->take_play();
  EXPECT_FALSE(app->player.take()->recording());
  ASSERT_TRUE(app->key_take);
  ASSERT_TRUE(app->take_playing);
  EXPECT_EQ(app->status, fmt::format("Playing 1 note, {:.1f} s.", app->key_take->length));
  app->take_play();
  EXPECT_EQ(app->status, "The keyboard's take stopped.");
  EXPECT_FALSE(app->take_playing);

  // Round and round, captured as the engine plays it.
  // Armed after the stopped playback's last events have sounded.
  std::this_thread::sleep_for(200ms);
  (void)app->player.commands().send(orvane::player::capture_start(std::nullopt));
  ASSERT_TRUE(wait_capture(orvane::player::kCaptureArmed));
  app->take_loop->store(true);
  app->take_play();
  EXPECT_EQ(app->status, fmt::format("Playing 1 note, {:.1f} s, round and round.", app->key_take->length));
  // Three and a half passes as the engine plays them, however slowly this
  // machine renders: counted in the frames the render thread has made.
  const auto until =
      app->player.stats()->rendered.load() + static_cast<std::uint64_t>(app->key_take->length * 3.5 * rate());
  for (int i = 0; i < 6000 && app->player.stats()->rendered.load() < until; ++i) std::this_thread::sleep_for(10ms);
  app->tick();
  ASSERT_TRUE(app->take_playing);  // still going
  app->take_loop->store(false);    // seen at the end of this pass
  for (int i = 0; i < 300 && app->take_playing; ++i) {
    app->tick();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(app->take_playing);
  std::this_thread::sleep_for(100ms);
  app->tick();
  ASSERT_TRUE(app->take);
  std::size_t ons = 0;
  for (const auto& e : app->take->events) {
    EXPECT_EQ(e.channel & 0x0F, 9);
    if (e.word.is_press()) ++ons;
  }
  // Three and a half passes asked for: the fourth is the last.
  EXPECT_GE(ons, 3u);
  EXPECT_LE(ons, 6u);
}

}  // namespace
