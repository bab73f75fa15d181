// Whole video jobs through make::make with the piano as the song's engine,
// the videos read back by ffprobe: a finished job leaves only its video,
// later ones on the same day count on, stale half-made videos are swept, a
// cancel leaves nothing, and a failed hardware encode is made again in
// software from the first frame.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <atomic>
#include <thread>

#include "temp_folder.hpp"
#include "video/encode.hpp"
#include "video/job.hpp"
#include "video/job_rig.hpp"

namespace {

namespace make = orvane::video::make;
namespace rig = orvane::test::video_rig;
namespace fs = std::filesystem;

class VideoJobMade : public orvane::test::TempFolderTest {
 protected:
  VideoJobMade() : TempFolderTest("orvane_video_job_made_") {}

  void SetUp() override {
    TempFolderTest::SetUp();
    song_ = rig::write_song(dir_ / "song.mid", kLength);
    folder_ = dir_ / "videos";
  }

  void aged(const fs::path& p, double seconds) const { ASSERT_TRUE(rig::write_aged(p, seconds)) << p; }

  // The checks of a finished video: H.264 High at 30 a second in BT.709
  // video range with no B pictures, every frame there, AAC 48 kHz stereo,
  // the index in front.
  void check_video(const fs::path& file, std::uint64_t frames) const {
    auto v = orvane::test::probe_stream(file, "v:0", orvane::test::kPictureEntries);
    orvane::test::expect_picture_format(v, 1920, 1080, frames);
    auto a = orvane::test::probe_stream(file, "a:0", "codec_name,sample_rate,channels");
    EXPECT_EQ(a["codec_name"], "aac");
    EXPECT_EQ(a["sample_rate"], "48000");
    EXPECT_EQ(a["channels"], "2");
    const auto boxes = orvane::test::boxes_of(file);
    EXPECT_LT(boxes.find("moov"), boxes.find("mdat")) << boxes;
    EXPECT_EQ(boxes.find("edts"), std::string::npos) << boxes;
    const auto first = rig::run({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#1",
                                 "-show_entries", "frame=pts", "-of", "csv=p=0", file.string()});
    EXPECT_EQ(first.out.substr(0, first.out.find_first_of(",\n")), "0") << first.out;
  }

  static constexpr double kLength = 1.6;  // (1.6 + 2.0) × 30 = 108 frames
  fs::path song_, folder_;
};

TEST_F(VideoJobMade, AJobLeavesOnlyItsVideoAndTheNextOnesCountOn) {
  const std::string day = make::local_date();
  const std::uint64_t frames = make::frame_count(kLength, false);
  ASSERT_EQ(frames, 108u);
  std::vector<std::string> names;
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    if (n == 2) {
      // Left by jobs that are no more: only this maker's names, and only
      // those last written more than 121 s ago, are swept.
      aged(folder_ / "old.mp4.part", 122);
      aged(folder_ / "old.mp4.part2", 122);
      aged(folder_ / "young.mp4.part", 100);
      aged(folder_ / "OLD.MP4.PART", 122);
      aged(folder_ / "download.part", 600);
    }
    make::JobProgress progress;
    const auto made = make::make(rig::job_of(song_, folder_, "Evening Song", rig::piano()), progress);
    ASSERT_TRUE(made) << made.error();
    const std::string name = "Evening_Song_" + day + (n == 1 ? "" : "_" + std::to_string(n)) + ".mp4";
    EXPECT_EQ(made->path, folder_ / name);
    EXPECT_DOUBLE_EQ(made->seconds, kLength);
    EXPECT_GT(made->took, 0.0);
    EXPECT_FALSE(made->software);
    EXPECT_FALSE(made->level.empty());
    EXPECT_EQ(progress.per_mille.load(), 1000u);
    names.push_back(name);
    auto meant = names;
    if (n >= 2) meant.insert(meant.end(), {"OLD.MP4.PART", "download.part", "young.mp4.part"});
    std::sort(meant.begin(), meant.end());
    EXPECT_EQ(rig::names_in(folder_), meant);
    if (n == 1) check_video(made->path, frames);
  }
}

TEST_F(VideoJobMade, ACancelDuringTheSoundEncodesNothing) {
  make::JobProgress progress;
  auto job = rig::job_of(song_, folder_, "Song", rig::piano());
  // The cancel comes as the engine is built: the render sees it at its
  // first progress call.
  job.engine = [&progress, piano = rig::piano()](double rate) mutable {
    progress.cancel = true;
    return piano(rate);
  };
  const auto made = make::make(std::move(job), progress);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), make::kCancelled);
  EXPECT_LE(progress.per_mille.load(), 250u);  // no frame
  EXPECT_TRUE(rig::names_in(folder_).empty());
}

TEST_F(VideoJobMade, ACancelDuringTheEncodeRemovesThePartFile) {
  make::JobProgress progress;
  std::jthread asker([&progress](std::stop_token stop) {
    while (!stop.stop_requested() && progress.per_mille.load() < 600) std::this_thread::yield();
    progress.cancel = true;
  });
  const auto made = make::make(rig::job_of(song_, folder_, "Song", rig::piano()), progress);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), make::kCancelled);
  EXPECT_GE(progress.per_mille.load(), 600u);
  EXPECT_LT(progress.per_mille.load(), 1000u);
  EXPECT_TRUE(rig::names_in(folder_).empty());
}

TEST_F(VideoJobMade, AFailedHardwareEncodeIsMadeAgainInSoftwareFromTheFirstFrame) {
  make::JobProgress progress;
  auto job = rig::job_of(song_, folder_, "Song", rig::piano());
  job.hardware = true;
  job.fail_at_frame = 100;  // of the hardware attempt only
  // The progress goes back to the start of the frames for the second try.
  std::atomic<std::uint32_t> highest{0}, lowest_after{1000};
  std::jthread watcher([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      const std::uint32_t now = progress.per_mille.load();
      if (now > highest) highest = now;
      if (highest >= 875 && now < lowest_after) lowest_after = now;
      std::this_thread::yield();
    }
  });
  const auto made = make::make(std::move(job), progress);
  watcher.request_stop();
  watcher.join();
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(made->software);
  EXPECT_LT(lowest_after.load(), 875u);
  check_video(made->path, make::frame_count(kLength, false));
  EXPECT_EQ(rig::names_in(folder_), (std::vector<std::string>{made->path.filename().string()}));
}

}  // namespace
