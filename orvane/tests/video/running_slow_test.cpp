// The running video job and its news: the job on its thread "video" below
// normal priority, the "/ov/video" news heard by a python3-liblo server
// (each from a new local port), and what dropping the handle says.
// Its jobs render the piano, whose body responses oneTBB renders, which
// ThreadSanitizer cannot see into: a slow test, not a threads one.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "osc/peers.hpp"
#include "temp_folder.hpp"
#include "threads_named.hpp"
#include "video/job.hpp"
#include "video/job_rig.hpp"
#include "video/request.hpp"

namespace {

namespace make = orvane::video::make;
namespace hand = orvane::video::hand;
namespace rig = orvane::test::video_rig;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class VideoRunning : public orvane::test::TempFolderTest {
 protected:
  VideoRunning() : TempFolderTest("orvane_video_running_") {}

  // A listener that stays `seconds` at most, ending once it hears one of
  // `ends` (and `tail` seconds more); its port.
  std::uint16_t listen(double seconds, const std::string& ends = "done,cancelled,failed", double tail = 0.5) {
    listener_ = std::make_unique<orvane::test::PeerProgram>(std::vector<std::string>{
        "/usr/bin/python3", "-c", rig::kNewsListener, std::to_string(seconds), ends, std::to_string(tail)});
    const std::string port = listener_->line(5000ms);
    EXPECT_FALSE(port.empty());
    return static_cast<std::uint16_t>(port.empty() ? 0 : std::stoi(port));
  }
  std::vector<rig::News> heard(std::chrono::milliseconds most = 10000ms) { return rig::news_of(listener_->rest(most)); }

  // Polls as the app loop does, every 30 ms, until the result comes.
  static make::Result until_result(hand::Running& running) {
    for (;;) {
      if (auto result = running.poll()) return std::move(*result);
      std::this_thread::sleep_for(30ms);
    }
  }

  std::unique_ptr<orvane::test::PeerProgram> listener_;
};

TEST_F(VideoRunning, TheAskerHearsStartedProgressAndDone) {
  const fs::path song = rig::write_song(dir_ / "song.mid", 5.0);
  const std::uint16_t port = listen(120.0);
  hand::MakeVideoArgs args;
  args.make_video = song;
  args.reply_port = port;
  const auto request = args.request();
  ASSERT_TRUE(request && request->reply);

  auto running = hand::Running::start(rig::job_of(song, dir_ / "videos", "News", rig::sines()), request->reply);
  ASSERT_TRUE(running.thread.joinable());
  // The job's thread by its name, its nice value 5 above this one's.
  std::vector<pid_t> threads;
  for (int i = 0; i < 200 && threads.empty(); ++i) {
    threads = orvane::test::threads_named("video");
    if (threads.empty()) std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(threads.size(), 1u);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(orvane::test::nice_of(threads[0]), std::min(::getpriority(PRIO_PROCESS, 0) + 5, 19));

  const auto result = until_result(running);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(running.done);
  const auto news = heard();
  ASSERT_GE(news.size(), 3u);
  EXPECT_EQ(news.front().args, (std::vector<std::string>{"started", "0", ""}));
  EXPECT_EQ(news.back().args, (std::vector<std::string>{"done", "100", result->path.string()}));
  std::set<int> from;
  int progress = 0, with_time = 0;
  double last = -1.0;
  for (const auto& n : news) {
    EXPECT_EQ(n.path, "/ov/video");
    EXPECT_EQ(n.types, "sis");
    from.insert(n.from);
    if (n.args[0] != "progress") continue;
    ++progress;
    const int number = std::stoi(n.args[1]);
    EXPECT_GE(number, 0);
    EXPECT_LE(number, 100);
    if (!n.args[2].empty()) {
      ++with_time;
      EXPECT_TRUE(std::regex_match(n.args[2], std::regex("[0-9]+:[0-5][0-9] left"))) << n.args[2];
    }
    if (last >= 0) {
      EXPECT_GE(n.at - last, 0.9);  // at most once a second
    }
    last = n.at;
  }
  EXPECT_GE(progress, 1);
  EXPECT_GE(with_time, 1);
  EXPECT_EQ(from.size(), news.size());  // a fresh socket for each
  EXPECT_EQ(std::count_if(news.begin(), news.end(), [](const rig::News& n) { return n.args[0] == "done"; }), 1);
}

TEST_F(VideoRunning, DroppedUnfinishedItCancelsAndSaysSo) {
  const fs::path song = rig::write_song(dir_ / "song.mid", 8.0);
  const std::uint16_t port = listen(60.0);
  {
    auto running = hand::Running::start(rig::job_of(song, dir_ / "videos", "Dropped", rig::sines()),
                                        orvane::osc::Address{0x7F000001, port});
    while (running.progress->per_mille.load() < 300) std::this_thread::sleep_for(5ms);
  }  // dropped here: cancelled and joined
  const auto news = heard();
  ASSERT_EQ(news.size(), 2u);
  EXPECT_EQ(news[0].args[0], "started");
  EXPECT_EQ(news[1].args, (std::vector<std::string>{"cancelled", "0", ""}));
  EXPECT_TRUE(rig::names_in(dir_ / "videos").empty());
}

TEST_F(VideoRunning, DroppedAfterItsResultItSaysNothingMore) {
  const fs::path song = rig::write_song(dir_ / "song.mid", 1.0);
  const std::uint16_t port = listen(60.0, "done,cancelled,failed", 1.0);
  {
    auto running = hand::Running::start(rig::job_of(song, dir_ / "videos", "Taken", rig::sines()),
                                        orvane::osc::Address{0x7F000001, port});
    ASSERT_TRUE(until_result(running));
    // Moved, the handle still belongs to one owner.
    hand::Running moved = std::move(running);
  }
  const auto news = heard();
  ASSERT_FALSE(news.empty());
  EXPECT_EQ(news.back().args[0], "done");
  for (const auto& n : news) EXPECT_NE(n.args[0], "cancelled");
}

TEST_F(VideoRunning, DroppedAfterTheVideoWasSavedItSaysDone) {
  // The job saw no cancel before its last step: the video is there, and the
  // asker is told so, not that it was cancelled.
  const fs::path song = rig::write_song(dir_ / "song.mid", 1.0);
  const std::uint16_t port = listen(60.0);
  fs::path saved;
  {
    auto running = hand::Running::start(rig::job_of(song, dir_ / "videos", "Saved", rig::sines()),
                                        orvane::osc::Address{0x7F000001, port});
    while (running.progress->per_mille.load() < 1000) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(200ms);
  }
  const auto news = heard();
  ASSERT_EQ(news.size(), 2u);
  EXPECT_EQ(news[1].args[0], "done");
  EXPECT_EQ(news[1].args[1], "100");
  EXPECT_TRUE(fs::exists(news[1].args[2])) << news[1].args[2];
  EXPECT_EQ(rig::names_in(dir_ / "videos"), (std::vector<std::string>{fs::path(news[1].args[2]).filename().string()}));
}

TEST_F(VideoRunning, AFailedJobIsSaidWithItsSentence) {
  const std::uint16_t port = listen(30.0);
  auto running = hand::Running::start(rig::job_of(dir_ / "none.mid", dir_ / "videos", "None", rig::sines()),
                                      orvane::osc::Address{0x7F000001, port});
  const auto result = until_result(running);
  ASSERT_FALSE(result);
  const auto news = heard();
  ASSERT_EQ(news.size(), 2u);
  EXPECT_EQ(news[1].args, (std::vector<std::string>{"failed", "0", result.error()}));
  // Without an address the job runs all the same.
  auto unheard =
      hand::Running::start(rig::job_of(dir_ / "none.mid", dir_ / "videos", "None", rig::sines()), std::nullopt);
  EXPECT_FALSE(until_result(unheard));
}

}  // namespace
