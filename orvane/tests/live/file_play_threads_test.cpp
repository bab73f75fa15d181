// The live App's loaded MIDI file on a fake shared device: loading (files
// written by python3's mido), the transport's moves and start point, the
// end note, the file-open answer, and what MIDI out says with no port.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_rig.hpp"
#include "base/channel.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::test::AppTest;
using orvane::test::FakeDevices;

// Writes a one-track file at 120 bpm, 480 ticks a beat, whose messages the
// Python lines append to `t` (a MidiTrack), times in ticks.
void mido_file(const std::filesystem::path& path, const std::string& body) {
  std::filesystem::create_directories(path.parent_path());
  const auto run = orvane::test::run_child(
      {"/usr/bin/python3", "-c",
       "import sys,mido\nm=mido.MidiFile(ticks_per_beat=480)\nt=mido.MidiTrack()\nm.tracks.append(t)\n" + body +
           "\nm.save(sys.argv[1])",
       path.string()},
      orvane::test::environment_without({}));
  ASSERT_EQ(run.code, 0) << run.out;
}

class FilePlayTest : public AppTest {
 protected:
  std::optional<orvane::live::App> app;
  FakeDevices devices;
  void SetUp() override {
    AppTest::SetUp();
    auto started = start(args(), devices);
    ASSERT_TRUE(started) << started.error();
    app.emplace(std::move(*started));
  }
};

TEST_F(FilePlayTest, LoadingTable) {
  const auto gone = dir_ / "gone.mid";
  app->load_file(gone, false);
  EXPECT_EQ(app->status, "gone.mid can't be played: No such file or directory.");
  EXPECT_FALSE(app->file);

  // A FIFO or a device is refused at once, where reading it would wait.
  const auto fifo = dir_ / "pipe.mid";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  app->load_file(fifo, false);
  EXPECT_EQ(app->status, "pipe.mid can't be played: it is not a regular file.");
  app->load_file("/dev/zero", false);
  EXPECT_EQ(app->status, "zero can't be played: it is not a regular file.");
  EXPECT_FALSE(app->file);

  orvane::test::write_all(dir_ / "text.mid", "not a MIDI file");
  app->load_file(dir_ / "text.mid", false);
  EXPECT_TRUE(app->status.starts_with("text.mid can't be played: invalid MIDI file: ")) << app->status;
  EXPECT_TRUE(app->status.ends_with(".") && !app->status.ends_with("..")) << app->status;

  // No events: length 0, an empty outline, nothing for MIDI out.
  mido_file(dir_ / "empty.mid", "t.append(mido.MetaMessage('track_name',name='x',time=0))");
  app->load_file(dir_ / "empty.mid", false);
  ASSERT_TRUE(app->file) << app->status;
  EXPECT_EQ(app->status, "Opened empty.mid. Click Play (or press Space) to hear it.");
  EXPECT_EQ(app->file->length, 0.0);
  EXPECT_EQ(app->file->outline, (std::array<float, orvane::live::kOutlineBins>{}));
  EXPECT_TRUE(app->file->out_notes.empty());

  // The extreme bends, as mido writes them: E0 00 00 and E0 7F 7F.
  mido_file(dir_ / "bends.mid",
            "t.append(mido.Message('pitchwheel',channel=3,pitch=-8192,time=0))\n"
            "t.append(mido.Message('pitchwheel',channel=3,pitch=8191,time=480))\n"
            "t.append(mido.Message('note_on',channel=3,note=60,velocity=90,time=480))\n"
            "t.append(mido.Message('note_off',channel=3,note=60,velocity=30,time=480))");
  app->load_file(dir_ / "bends.mid", false);
  ASSERT_TRUE(app->file) << app->status;
  using M = orvane::player::midiout::FileMessage;
  const std::vector<M> want = {
      {0.0, {0xE3, 0x00, 0x00}}, {0.5, {0xE3, 0x7F, 0x7F}}, {1.0, {0x93, 60, 90}}, {1.5, {0x83, 60, 0}}};
  EXPECT_EQ(app->file->out_notes, want);
  EXPECT_DOUBLE_EQ(app->file->length, 1.5);
}

TEST_F(FilePlayTest, MovesClampToTheSongAndTheEndNoteComesOnlyForAPlayedFileOnAnEmptyLine) {
  mido_file(dir_ / "song.mid",
            "t.append(mido.Message('note_on',note=60,velocity=90,time=0))\n"
            "t.append(mido.Message('note_off',note=60,velocity=0,time=480))");  // 0.5 s
  // Loaded to play: the channels go to the player, the transport runs.
  app->load_file(dir_ / "song.mid", true);
  ASSERT_TRUE(app->file) << app->status;
  EXPECT_EQ(app->status, "Playing song.mid.");
  EXPECT_EQ(app->player.stats()->file_channels.load(), 1u);
  app->jump_file(60.0);
  EXPECT_DOUBLE_EQ(app->file->transport.position(), 0.5);
  app->jump_file(-60.0);
  EXPECT_DOUBLE_EQ(app->file->transport.position(), 0.0);
  app->set_origin(true, 99.0);
  EXPECT_EQ(app->file->origin, std::optional<double>(0.5));
  app->set_origin(false, 0.0);
  EXPECT_FALSE(app->file->origin);

  // The end note waits for an empty line, and is not repeated.
  for (int i = 0; i < 300 && !app->file->transport.finished(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(app->file->transport.finished());
  app->tick();
  EXPECT_EQ(app->status, "Playing song.mid.");
  app->status.clear();
  app->tick();
  EXPECT_EQ(app->status, "The file has finished.");

  // Loaded without playing: finished from the start, never announced.
  app->load_file(dir_ / "song.mid", false);
  ASSERT_TRUE(app->file);
  EXPECT_DOUBLE_EQ(app->file->transport.position(), 0.0);
  app->status.clear();
  app->tick();
  EXPECT_EQ(app->status, "");
}

TEST_F(FilePlayTest, APlayedFileReachesTheEngineAndStopsWithItsPositionFrozen) {
  mido_file(dir_ / "long.mid",
            "for n in range(40):\n"
            "  t.append(mido.Message('note_on',note=48+n,velocity=100,time=0 if n==0 else 48))\n"
            "t.append(mido.Message('note_off',note=48,velocity=0,time=4800))");
  // The capture armed: the first note the engine plays starts a take.
  (void)app->player.commands().send(orvane::player::capture_start(std::nullopt));
  app->load_file(dir_ / "long.mid", true);
  ASSERT_TRUE(app->file);
  bool heard = false;
  for (int i = 0; i < 300 && !heard; ++i) {
    std::this_thread::sleep_for(10ms);
    heard = app->player.stats()->capture.load() >= orvane::player::kCaptureRecording;
  }
  EXPECT_TRUE(heard);
  const auto transport = app->file->transport.clone();
  // Played on for a tenth of a second at least, however slowly this machine
  // renders.
  for (int i = 0; i < 300 && transport.position() <= 0.1; ++i) std::this_thread::sleep_for(10ms);
  app->stop_file();
  EXPECT_FALSE(app->file);
  const double at = transport.position();
  EXPECT_GT(at, 0.1);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(transport.position(), at);
  EXPECT_TRUE(transport.stopped());
}

TEST_F(FilePlayTest, TheFileOpenAnswerKeepsTheFolderAndLoadsOrSaysNoFileChosen) {
  mido_file(dir_ / "songs" / "picked.mid", "t.append(mido.Message('note_on',note=60,velocity=90,time=0))");
  {
    auto [send, answer] = orvane_core::make_channel<std::optional<std::filesystem::path>>();
    app->file_choice = std::move(answer);
    app->tick();  // no answer yet: waits
    EXPECT_TRUE(app->file_choice);
    (void)send.send(dir_ / "songs" / "picked.mid");
  }  // the dialog's thread ends right after it answers
  app->tick();
  EXPECT_FALSE(app->file_choice);
  ASSERT_TRUE(app->file) << app->status;
  EXPECT_EQ(app->status, "Opened picked.mid. Click Play (or press Space) to hear it.");
  EXPECT_NE(orvane::test::python_reads(settings()).find("'midi_folder': '" + (dir_ / "songs").string() + "'"),
            std::string::npos)
      << orvane::test::python_reads(settings());
  {
    auto [send, answer] = orvane_core::make_channel<std::optional<std::filesystem::path>>();
    app->file_choice = std::move(answer);
  }  // dropped without an answer
  app->tick();
  EXPECT_EQ(app->status, "No file chosen.");
}

TEST_F(FilePlayTest, MidiOutWithNoFileAndNoOscExplainsAndStaysOff) {
  app->set_midi_out(true);
  EXPECT_EQ(app->status,
            "MIDI out sends a file's notes, or what comes in by OSC, to the MIDI port. Open a MIDI file first, or let "
            "Cantiva listen for OSC.");
  EXPECT_FALSE(app->midi_out_on);
  // On for OSC notes whose input has gone since: off still works.
  app->midi_out_on = true;
  app->player.stats()->muted.store(true);
  app->set_midi_out(false);
  EXPECT_FALSE(app->midi_out_on);
  EXPECT_FALSE(app->player.stats()->muted.load());
  EXPECT_EQ(app->status, "MIDI out is off.");
}

}  // namespace
