// Videos made to the end by the live App on a silent player, on the
// machine's clock: Melvarre's ask with only a path heard as "started",
// progress a second apart and "done", its MP4 read by ffprobe; and the
// window's dialog from Make to the saved video, closed and brought back on
// the way, with the saved video opened and shown in its folder by a fake
// xdg-open, and the failures of both.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "live/app.hpp"
#include "melvarre.hpp"
#include "platform/fake_programs.hpp"
#include "video/encode.hpp"
#include "video/ffprobe.hpp"
#include "video/job.hpp"
#include "video/job_rig.hpp"

namespace {

namespace fs = std::filesystem;
namespace hand = orvane::video::hand;
namespace rig = orvane::test::video_rig;
using namespace std::chrono_literals;
using orvane::live::Action;
using orvane::live::Video;
using orvane::test::Melvarre;

// The songs' seconds; their videos last 3.5 s more, for the end card. The
// long one takes several seconds to make even on an idle machine, so that
// its progress news come more than once.
constexpr double kLength = 2.0;
constexpr double kLongLength = 20.0;

class VideosMade : public orvane::test::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The desktop's programs are the test's, and no session bus answers,
    // so showing in the folder comes to xdg-open of the folder.
    path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (fakes() + ":" + path_).c_str(), 1);
    fs::create_directories(dir_ / "run");
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    orvane::test::write_fake(fakes(), "xdg-open");
    orvane::test::set_fake(fakes(), "xdg-open", 0);

    auto a = args();
    a.silent = true;
    auto made = orvane::live::App::create(a, orvane::live::Platform{midi, &devices_, orvane::live::system_clock()});
    ASSERT_TRUE(made) << made.error();
    app_ = std::make_unique<orvane::live::App>(std::move(*made));
    app_->auto_level.enabled = false;
    app_->osc_port = orvane::test::free_port();
    app_->listen_osc();
    ASSERT_TRUE(app_->osc_in) << app_->status;
    song_ = rig::write_song(dir_ / "Evening_Song.mid", kLength);
  }
  void TearDown() override {
    app_.reset();
    ::setenv("PATH", path_.c_str(), 1);
    AppTest::TearDown();
  }
  std::string fakes() const { return (dir_ / "fakes").string(); }
  orvane::live::App& app() { return *app_; }
  hand::VideoBox* box() {
    auto* video = app().dialog ? std::get_if<Video>(&*app().dialog) : nullptr;
    return video != nullptr ? video->box.get() : nullptr;
  }

  // One H.264 picture stream of every frame and one AAC sound stream, as
  // long as the song and its end card.
  static void check_video(const fs::path& file, double length) {
    const auto streams = rig::run(
        {"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", file.string()});
    EXPECT_EQ(streams.out, "h264\naac\n");
    auto v = orvane::test::probe_stream(file, "v:0", orvane::test::kPictureEntries);
    orvane::test::expect_picture_format(v, 1080, 1920, orvane::video::make::frame_count(length, true));
    const auto duration = rig::run(
        {"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()});
    EXPECT_NEAR(std::stod(duration.out), length + 3.5, 0.1) << duration.out;
  }

  orvane::test::FakeDevices devices_;
  std::unique_ptr<orvane::live::App> app_;
  std::string path_;
  fs::path song_;
};

// Melvarre's ask with only the path: the title from the file's name, the
// choices the defaults (tall, end card), Cantiva's videos folder; the news
// "started", progress at most once a second and rising, "done" 100 with the
// path; the status line says where it went, and the saved video is kept.
TEST_F(VideosMade, MelvarresAskWithOnlyAPath) {
  const fs::path song = rig::write_song(dir_ / "Long_Evening_Song.mid", kLongLength);
  Melvarre melvarre(app().osc_in->port(), {"/ov/make_video", "s:" + song.string()});
  ASSERT_NE(melvarre.port(), 0);
  const auto done = melvarre.tick_until(app(), "done", 240s);
  ASSERT_TRUE(done) << app().status;
  EXPECT_FALSE(app().video_job);
  const fs::path video = dir_ / "user" / "videos" / ("Long_Evening_Song_" + orvane::video::make::local_date() + ".mp4");
  EXPECT_EQ(done->args, (std::vector<std::string>{"done", "100", video.string()}));
  ASSERT_TRUE(fs::exists(video));
  EXPECT_EQ(rig::names_in(video.parent_path()), std::vector<std::string>{video.filename().string()});
  check_video(video, kLongLength);

  const auto news = melvarre.news();
  ASSERT_GE(news.size(), 3u);
  EXPECT_EQ(news.front().args, (std::vector<std::string>{"started", "0", ""}));
  EXPECT_EQ(news.back().args[0], "done");
  std::vector<const rig::News*> progress;
  for (const auto& n : news)
    if (n.args[0] == "progress") progress.push_back(&n);
  ASSERT_GE(progress.size(), 2u);
  for (std::size_t i = 1; i < progress.size(); ++i) {
    // The App sends them a whole second apart by its clock; here they are
    // timed as they arrive, each a little late.
    EXPECT_GE(progress[i]->at - progress[i - 1]->at, 0.95) << i;
    EXPECT_GE(std::stoi(progress[i]->args[1]), std::stoi(progress[i - 1]->args[1])) << i;
  }
  EXPECT_GT(std::stoi(progress.back()->args[1]), std::stoi(progress.front()->args[1]));
  EXPECT_LE(std::stoi(progress.back()->args[1]), 100);

  // The song's length, and the making time in whole seconds.
  const std::string said = "Saved the video " + video.string() + " (0:20, made in ";
  ASSERT_TRUE(app().status.starts_with(said)) << app().status;
  EXPECT_TRUE(std::regex_match(app().status.substr(said.size()), std::regex(R"(\d+ s\)\.)"))) << app().status;
  ASSERT_TRUE(app().saved_video);
  EXPECT_EQ(app().saved_video->path, video);
  EXPECT_EQ(app().saved_video->text, app().status);
}

// The window's way: Make starts the dialog's job in its making stage;
// Close keeps the box and Make video… brings it back with its progress;
// done moves it to its done stage and keeps the saved video, which Open and
// Show in folder hand to the desktop, each failure said with where the
// video is.
TEST_F(VideosMade, TheDialogFromMakeToTheSavedVideo) {
  app().load_file(song_, false);
  ASSERT_TRUE(app().file) << app().status;
  app().run_action(Action{Action::MakeVideo});
  ASSERT_NE(box(), nullptr);
  EXPECT_TRUE(std::holds_alternative<hand::Choosing>(box()->stage));
  box()->title = "  Evening at Home ";
  app().video_box(0);
  EXPECT_EQ(app().status, "Making the video.");
  ASSERT_NE(box(), nullptr);
  EXPECT_EQ(box()->stage, hand::Stage(hand::Making{0, ""}));
  ASSERT_TRUE(app().video_job);
  EXPECT_TRUE(app().video_job->window);

  const auto* kept = box();
  app().video_box(3);
  EXPECT_FALSE(app().dialog);
  ASSERT_TRUE(app().kept_video_box);
  ASSERT_TRUE(orvane::test::tick_until(
      app(), [&] { return !app().video_job || app().video_job->running.progress->per_mille.load() >= 10; }, 120s));
  ASSERT_TRUE(app().video_job);
  app().run_action(Action{Action::MakeVideo});
  ASSERT_EQ(box(), kept);
  EXPECT_FALSE(app().kept_video_box);
  app().tick();
  const auto* making = std::get_if<hand::Making>(&box()->stage);
  ASSERT_NE(making, nullptr);
  EXPECT_GE(making->percent, 1u);

  ASSERT_TRUE(orvane::test::tick_until(
      app(), [&] { return !app().video_job; }, 240s));
  const fs::path video = dir_ / "user" / "videos" / ("Evening_at_Home_" + orvane::video::make::local_date() + ".mp4");
  ASSERT_NE(box(), nullptr);
  EXPECT_EQ(box()->stage, hand::Stage(hand::Done{video, app().status}));
  ASSERT_TRUE(app().saved_video);
  EXPECT_EQ(app().saved_video->path, video);
  EXPECT_TRUE(app().status.starts_with("Saved the video " + video.string() + " (0:02, made in ")) << app().status;
  check_video(video, kLength);

  // Show in folder while the status line names the video.
  app().run_action(Action{Action::ShowVideo});
  ASSERT_TRUE(orvane::test::wait_for_file(dir_ / "fakes" / "xdg-open.done", 10s));
  EXPECT_EQ(orvane::test::fake_args(dir_ / "fakes", "xdg-open"),
            std::vector<std::string>{video.parent_path().string()});

  // Open, refused by the desktop.
  orvane::test::set_fake(dir_ / "fakes", "xdg-open", 3);
  const std::string saved = app().status;
  app().video_box(4);
  EXPECT_EQ(orvane::test::fake_args(dir_ / "fakes", "xdg-open"), std::vector<std::string>{video.string()});
  EXPECT_EQ(app().status, "the desktop could not open " + video.string() + ". The video is " + video.string() + ".");
  ASSERT_NE(box(), nullptr);  // the dialog stays

  // Show in folder offers the video only while the status line announces it.
  orvane::test::set_fake(dir_ / "fakes", "xdg-open", 0);
  app().run_action(Action{Action::ShowVideo});
  EXPECT_FALSE(orvane::test::wait_for_file(dir_ / "fakes" / "xdg-open.done", 1s));
  app().status = saved;
  fs::remove(video);
  app().run_action(Action{Action::ShowVideo});
  EXPECT_EQ(app().status, video.string() + " isn't there any more. The video is " + video.string() + ".");
  app().video_box(5);
  EXPECT_EQ(app().status, video.string() + " isn't there any more. The video is " + video.string() + ".");

  app().video_box(3);
  EXPECT_FALSE(app().dialog);
  EXPECT_FALSE(app().kept_video_box);
}

}  // namespace
