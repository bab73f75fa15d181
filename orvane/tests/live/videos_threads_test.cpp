// Videos from the live App on a silent player, on the test's clock: the
// composing program's asks over real OSC (python3-liblo plays Melvarre and
// hears the "/ov/video" news on its own port) with their refusals, the busy
// answer, the progress news before the job has an estimate and a cancel;
// the window's Make video… and the dialog's presses that need no finished
// video; a job of the composing program replaced by the dialog's; and the
// command line's request opened by the first frame. The videos that are
// made to the end are videos_slow_test's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "live/app.hpp"
#include "melvarre.hpp"
#include "video/backdrop.hpp"
#include "video/job_rig.hpp"

namespace {

namespace fs = std::filesystem;
namespace hand = orvane::video::hand;
using namespace std::chrono_literals;
using orvane::live::Action;
using orvane::live::Video;
using orvane::test::BandTest;
using orvane::test::Melvarre;

constexpr std::string_view kCancelled = "The video was cancelled. Nothing was saved.";

class Videos : public BandTest {
 protected:
  void SetUp() override {
    BandTest::SetUp();
    app().recordings = dir_ / "user" / "recordings";
    app().osc_port = orvane::test::free_port();
    app().listen_osc();
    ASSERT_TRUE(app().osc_in) << app().status;
    song_ = orvane::test::video_rig::write_song(dir_ / "My_Song.mid", 2.0);
  }
  std::uint16_t port() { return app().osc_in->port(); }

  // One ask from a python peer of its own while the test ticks the App: the
  // news it heard within `wait` seconds, or within half a second after the
  // first.
  std::vector<orvane::test::video_rig::News> ask_once(const std::vector<std::string>& message, double wait = 5) {
    Melvarre peer(port(), message, wait + 1);
    EXPECT_NE(peer.port(), 0);
    const auto start = std::chrono::steady_clock::now();
    auto until =
        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(wait));
    bool answered = false;
    while (std::chrono::steady_clock::now() < until) {
      app().tick();
      std::this_thread::sleep_for(10ms);
      if (!answered && !peer.news().empty()) {
        answered = true;
        until = std::min(until, std::chrono::steady_clock::now() + 500ms);
      }
    }
    return peer.news();
  }

  // Ticks until a job runs.
  bool job_starts() {
    return orvane::test::tick_until(
        app(), [&] { return app().video_job.has_value(); }, 20s);
  }

  // The open dialog's video box, or null.
  hand::VideoBox* box() {
    auto* video = app().dialog ? std::get_if<Video>(&*app().dialog) : nullptr;
    return video != nullptr ? video->box.get() : nullptr;
  }

  fs::path song_;
};

// Every refusal is said twice, on the status line and as Melvarre's
// "failed" news, and leaves no job: the path's checks come first, then the
// choices, then the folder.
TEST_F(Videos, RefusalsAreTheStatusLineAndTheFailedNews) {
  const fs::path text = dir_ / "x.txt";
  orvane::test::write_all(text, "not a song");
  const std::string song = song_.string();
  const struct {
    std::vector<std::string> ask;
    std::string sentence;
  } rows[] = {
      {{"/ov/make_video", "s:x.mid"}, "The MIDI file x.mid must be named by its whole path on this PC."},
      {{"/ov/make_video", "s:x.mid", "s:", "s:", "s:", "s:pink"},
       "The MIDI file x.mid must be named by its whole path on this PC."},
      {{"/ov/make_video", "s:" + text.string()}, "That isn't a MIDI file Cantiva can open: " + text.string() + "."},
      {{"/ov/make_video", "s:" + (dir_ / "Song.MIDI").string(), "s:", "s:", "s:", "s:pink"},
       hand::choices_sent(hand::Sent{.colours = "pink"}).error()},
      {{"/ov/make_video", "s:" + song, "s:", "s:", "s:", "s:", "s:", "i:1", "i:1", "s:videos"},
       "The video's folder must be melvarre or cantiva, not \u201cvideos\u201d."},
  };
  for (const auto& row : rows) {
    const auto news = ask_once(row.ask);
    ASSERT_EQ(news.size(), 1u) << row.sentence;
    EXPECT_EQ(news[0].path, "/ov/video");
    EXPECT_EQ(news[0].types, "sis");
    EXPECT_EQ(news[0].args, (std::vector<std::string>{"failed", "0", row.sentence}));
    EXPECT_EQ(app().status, row.sentence);
    EXPECT_FALSE(app().video_job);
    EXPECT_FALSE(app().dialog);
  }

  // Nothing heard: no sound for a video, and no job.
  app().muted[0] = true;
  const std::string muted = "Nothing is heard: every layer is muted, so there's no sound for a video.";
  const auto news = ask_once({"/ov/make_video", "s:" + song});
  ASSERT_EQ(news.size(), 1u);
  EXPECT_EQ(news[0].args, (std::vector<std::string>{"failed", "0", muted}));
  EXPECT_EQ(app().status, muted);
  EXPECT_FALSE(app().video_job);
  EXPECT_TRUE(orvane::test::video_rig::names_in(dir_ / "user" / "videos").empty());
}

// A job of Melvarre's: "started"; progress news before the job has an
// estimate or 2.0 % carry no time left; a second ask is answered "busy"
// and nothing else, with the status line as it was; Make video… points to
// Melvarre; a cancel ask ends the job with "cancelled" and the status line
// says the cancel sentence.
TEST_F(Videos, MelvarresJobStartedProgressBusyCancelled) {
  Melvarre melvarre(port(), {"/ov/make_video", "s:" + song_.string()});
  ASSERT_NE(melvarre.port(), 0);
  ASSERT_TRUE(job_starts()) << app().status;
  EXPECT_FALSE(app().video_job->window);
  // Two whole seconds by the App's clock a moment after the start: the job
  // is still reading its song, far below 2 %.
  for (int second = 0; second < 2; ++second) {
    clock->step(1s);
    app().tick();
  }
  EXPECT_EQ(app().status, "Making a video for Melvarre: 0%. Make video stops it.");
  ASSERT_TRUE(orvane::test::tick_until(
      app(), [&] { return melvarre.news().size() >= 3; }, 10s));
  const auto early = melvarre.news();
  EXPECT_EQ(early[0].args, (std::vector<std::string>{"started", "0", ""}));
  for (std::size_t i : {1u, 2u}) EXPECT_EQ(early[i].args, (std::vector<std::string>{"progress", "0", ""})) << i;

  const std::string before = app().status;
  const auto busy = ask_once({"/ov/make_video", "s:" + song_.string()});
  ASSERT_EQ(busy.size(), 1u);
  EXPECT_EQ(busy[0].args, (std::vector<std::string>{"busy", "0", ""}));
  EXPECT_NE(app().status, "A video is already being made. Make video shows how far it is.");
  EXPECT_TRUE(app().status.starts_with("Making a video for Melvarre: ")) << app().status;

  app().run_action(Action{Action::MakeVideo});
  EXPECT_EQ(app().status, "A video is being made for Melvarre; Melvarre shows how far it is.");
  EXPECT_FALSE(app().dialog);

  EXPECT_TRUE(ask_once({"/ov/cancel_video"}, 0.5).empty());  // the asker of a cancel hears nothing
  const auto cancelled = melvarre.tick_until(app(), "cancelled");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->args, (std::vector<std::string>{"cancelled", "0", ""}));
  EXPECT_EQ(app().status, kCancelled);
  EXPECT_FALSE(app().video_job);
  EXPECT_FALSE(app().saved_video);
  for (const auto& n : melvarre.news())
    EXPECT_TRUE(n.args[0] == "started" || n.args[0] == "progress" || n.args[0] == "cancelled") << n.args[0];
}

// A job that fails says so twice: a FIFO named as the song is refused by
// the job at once (it would wait for a writer, and hold its cancel and the
// App's close with it).
TEST_F(Videos, AJobThatFailsIsTheFailedNewsAndTheStatusLine) {
  const fs::path fifo = dir_ / "pipe.mid";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Melvarre melvarre(port(), {"/ov/make_video", "s:" + fifo.string()});
  ASSERT_NE(melvarre.port(), 0);
  const auto failed = melvarre.tick_until(app(), "failed");
  ASSERT_TRUE(failed) << app().status;
  const std::string sentence = "The MIDI file couldn't be read (it is not a regular file).";
  EXPECT_EQ(failed->args, (std::vector<std::string>{"failed", "0", sentence}));
  EXPECT_EQ(app().status, sentence);
  EXPECT_FALSE(app().video_job);
  EXPECT_FALSE(app().saved_video);
  const auto news = melvarre.news();
  ASSERT_EQ(news.size(), 2u);
  EXPECT_EQ(news[0].args[0], "started");
}

// The window's Make video…: without a file only the status line; with one
// the dialog in its choosing stage, titled from the file's name; Cancel
// keeps the choices and closes it, Esc too; a second Make video… while it
// chooses is busy.
TEST_F(Videos, MakeVideoOpensTheDialogToChoose) {
  app().run_action(Action{Action::MakeVideo});
  EXPECT_EQ(app().status, "Open a MIDI file first. Make video then makes a video of it with the sound as it is.");
  EXPECT_FALSE(app().dialog);
  EXPECT_FALSE(app().video_job);

  app().load_file(song_, false);
  ASSERT_TRUE(app().file) << app().status;
  app().run_action(Action{Action::MakeVideo});
  ASSERT_NE(box(), nullptr);
  EXPECT_TRUE(std::holds_alternative<hand::Choosing>(box()->stage));
  EXPECT_EQ(box()->title, "My Song");
  EXPECT_EQ(box()->request.path, song_);
  EXPECT_FALSE(box()->request.reply);
  ASSERT_TRUE(box()->length);
  EXPECT_NEAR(*box()->length, 2.0, 1e-9);

  const auto* first = box();
  app().status = "before";
  app().run_action(Action{Action::MakeVideo});
  EXPECT_EQ(box(), first);
  EXPECT_EQ(app().status, "A video is already being made. Make video shows how far it is.");

  box()->choices.landscape = true;
  app().video_box(1);
  EXPECT_FALSE(app().dialog);
  EXPECT_TRUE(hand::Choices::load(hand::choices_file()).landscape);

  app().run_action(Action{Action::MakeVideo});
  ASSERT_NE(box(), nullptr);
  EXPECT_TRUE(box()->choices.landscape);
  app().run_action(Action{Action::Cancel});
  EXPECT_FALSE(app().dialog);
  EXPECT_FALSE(app().video_job);

  // A kept picture that is gone is taken away, with its sentence.
  auto kept = hand::Choices::load(hand::choices_file());
  const fs::path photo = dir_ / "gone.jpg";
  kept.picture = photo;
  kept.keep(hand::choices_file());
  app().run_action(Action{Action::MakeVideo});
  ASSERT_NE(box(), nullptr);
  EXPECT_FALSE(box()->choices.picture);
  EXPECT_EQ(box()->notice, orvane::video::backdrop::allowed(photo));
  EXPECT_TRUE(box()->notice);
  app().run_action(Action{Action::Cancel});

  // A FIFO where the song should be does not hold the dialog: its length is
  // unknown.
  const fs::path fifo = dir_ / "pipe.mid";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  hand::Request request;
  request.path = fifo;
  request.title = "Pipe";
  app().open_video(request);
  ASSERT_NE(box(), nullptr);
  EXPECT_FALSE(box()->length);
  EXPECT_EQ(box()->title, "Pipe");
}

// A make ask answered while the dialog chooses starts Melvarre's job; Make
// then drops it (Melvarre hears "cancelled") and starts the dialog's, which
// "Cancel video" stops with the dialog left open on the reason.
TEST_F(Videos, MakeReplacesMelvarresJob) {
  app().load_file(song_, false);
  app().run_action(Action{Action::MakeVideo});
  ASSERT_NE(box(), nullptr);
  Melvarre melvarre(port(), {"/ov/make_video", "s:" + song_.string()});
  ASSERT_TRUE(job_starts()) << app().status;
  EXPECT_FALSE(app().video_job->window);
  ASSERT_TRUE(melvarre.heard("started") || melvarre.tick_until(app(), "started"));

  app().run_action(Action{Action::Confirm});  // Enter: Make
  EXPECT_EQ(app().status, "Making the video.");
  ASSERT_TRUE(app().video_job);
  EXPECT_TRUE(app().video_job->window);
  ASSERT_NE(box(), nullptr);
  EXPECT_EQ(box()->stage, hand::Stage(hand::Making{0, ""}));
  const auto cancelled = melvarre.tick_until(app(), "cancelled", 5s);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->args, (std::vector<std::string>{"cancelled", "0", ""}));

  app().video_box(2);
  ASSERT_NE(box(), nullptr);  // the dialog stays
  ASSERT_TRUE(orvane::test::tick_until(
      app(), [&] { return !app().video_job; }, 30s));
  ASSERT_NE(box(), nullptr);
  EXPECT_EQ(box()->stage, hand::Stage(hand::Failed{std::string(kCancelled)}));
  EXPECT_EQ(app().status, kCancelled);
  app().run_action(Action{Action::Cancel});  // Esc: Close
  EXPECT_FALSE(app().dialog);
  EXPECT_FALSE(app().kept_video_box);
}

// The video options of the command line: the first frame opens the request,
// with its choices, and starts the job for Melvarre at its reply port.
class StartUpVideo : public orvane::test::AppTest {};

TEST_F(StartUpVideo, OpenedByTheFirstFrame) {
  const fs::path song = orvane::test::video_rig::write_song(dir_ / "Start Song.mid", 2.0);
  Melvarre melvarre(0, {});
  const std::uint16_t reply = melvarre.port();
  ASSERT_NE(reply, 0);
  auto a = args();
  a.silent = true;
  a.video.make_video = song;
  a.video.reply_port = reply;
  a.video.folder = "melvarre";
  orvane::test::FakeDevices devices;
  auto made = start(a, devices);
  ASSERT_TRUE(made) << made.error();
  auto& app = *made;
  app.auto_level.enabled = false;
  ASSERT_TRUE(app.start_video_request);
  EXPECT_FALSE(app.video_job);

  app.tick_start_video();
  EXPECT_EQ(app.status, "Making a video for Melvarre.");
  ASSERT_TRUE(app.video_job);
  EXPECT_FALSE(app.start_video_request);
  app.tick();
  EXPECT_TRUE(app.status.starts_with("Making a video for Melvarre: ")) << app.status;
  const auto started = melvarre.tick_until(app, "started", 10s);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->args, (std::vector<std::string>{"started", "0", ""}));
}

}  // namespace
