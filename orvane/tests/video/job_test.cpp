// The video job's own steps that make no video: the names it gives and
// finds free, the sweep of half-made videos, the free space, and every
// failure before the sound, each with its sentence and nothing left behind.
#include "video/job.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include "temp_folder.hpp"
#include "video/job_rig.hpp"

namespace {

namespace make = orvane::video::make;
namespace hand = orvane::video::hand;
namespace rig = orvane::test::video_rig;
namespace fs = std::filesystem;

// Checks the video maker's helpers and its refusals in temporary folders, without finishing a
// video. Small tests call `stem_of`, `unused`, `sweep`, `space_needed` and `time_left` directly
// and compare exact answers. The failure tests instead send a whole job through `make::make`, with
// one thing wrong at a time, and look at both the sentence returned and what lies in the folder
// afterwards. Expected file names are built from `local_date()`, just as the maker's names carry
// the day.
class VideoJob : public orvane::test::TempFolderTest {
 protected:
  VideoJob() : TempFolderTest("orvane_video_job_") {}

  void aged(const std::string& name, double seconds) const {
    // A fatal failure here returns from this helper alone; the calling test goes on, so the name
    // is printed to show which file was missed.
    ASSERT_TRUE(rig::write_aged(dir_ / name, seconds)) << name;
  }
};

TEST(VideoJobNames, StemsAndTheDay) {
  struct Case {
    std::string title, stem;
  };
  const Case cases[] = {
      {"My Song", "My_Song"},
      {"Évening — Song", "Évening__Song"},
      {"a-b_c 1", "a-b_c_1"},
      {"?!.,;:'\"()", "video"},
      {"", "video"},
      {"歌 2", "歌_2"},
      {"tab\there", "tabhere"},
      {"bad\xE9z", "badz"},
  };
  // A space becomes an underscore but other punctuation is dropped, so the dash between two spaces
  // leaves two underscores side by side. A tab and a byte that is not UTF-8 vanish without a
  // replacement, and a title with nothing left falls back to "video".
  for (const Case& c : cases) EXPECT_EQ(make::stem_of(c.title), c.stem) << c.title;

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char meant[16];
  std::strftime(meant, sizeof meant, "%Y-%m-%d", &local);
  EXPECT_EQ(make::local_date(), meant);
}

TEST_F(VideoJob, FreeNamesCountOnFromTwo) {
  const std::string day = make::local_date();
  EXPECT_EQ(make::unused(dir_, "?!"), dir_ / ("video_" + day + ".mp4"));
  std::ofstream(dir_ / ("Song_" + day + ".mp4")) << "";
  // The first name has no number, so the second video of a day is _2 and there is never a _1.
  EXPECT_EQ(make::unused(dir_, "Song"), dir_ / ("Song_" + day + "_2.mp4"));
  std::ofstream(dir_ / ("Song_" + day + "_2.mp4")) << "";
  // A dangling link takes its name too.
  fs::create_symlink(dir_ / "nowhere", dir_ / ("Song_" + day + "_3.mp4"));
  // Names _2 and _3 are both taken now. A check that follows links would call the dangling _3
  // free, so the search has to look at the link itself.
  EXPECT_EQ(make::unused(dir_, "Song"), dir_ / ("Song_" + day + "_4.mp4"));
}

TEST_F(VideoJob, TheSweepTakesOnlyThisMakersStaleVideos) {
  // The ages lie on both sides of the limit: 122 seconds is stale and 100 is not. Changing the
  // limit in the maker means changing these numbers with it.
  aged("old.mp4.part", 122);
  aged("old.mp4.part2", 122);
  aged("young.mp4.part", 100);
  aged("UPPER.MP4.PART", 122);
  aged("download.part", 3600);  // a browser's, in a downloads folder
  aged("other.part2", 3600);
  aged("song.mp4", 3600);
  aged("bad\xE9.mp4.part", 122);  // no text: left alone
  fs::create_directory(dir_ / "folder.mp4.part");
  make::sweep(dir_);
  // Just old.mp4.part and old.mp4.part2 are gone. The capital-letter name stays although it is old
  // enough, so the ending is matched by case. The list is in byte order, capitals first.
  EXPECT_EQ(rig::names_in(dir_),
            (std::vector<std::string>{"UPPER.MP4.PART", "bad\xE9.mp4.part", "download.part", "folder.mp4.part",
                                      "other.part2", "song.mp4", "young.mp4.part"}));
  make::sweep(dir_ / "none");  // a folder that is not there: nothing
}

TEST_F(VideoJob, TheSpaceAVideoNeeds) {
  // (L + 3.5 or 2.0) × 8,192,000 × 0.125 × 2.4 bytes, and 50 MB beside.
  EXPECT_EQ(make::space_needed(10.0, true), 50'000'000u + 33'177'600u);
  EXPECT_EQ(make::space_needed(10.0, false), 50'000'000u + 29'491'200u);
  // A length that comes out negative counts as nothing and leaves the fixed 50 MB, while one too
  // large for 64 bits is held at the top value instead of being converted out of range.
  EXPECT_EQ(make::space_needed(-100.0, true), 50'000'000u);
  EXPECT_EQ(make::space_needed(1e300, true), UINT64_MAX);
  const auto free = make::free_space(dir_);
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0u);
  EXPECT_FALSE(make::free_space(dir_ / "none"));
}

TEST_F(VideoJob, FailuresBeforeTheSoundLeaveNothing) {
  const fs::path song = rig::write_song(dir_ / "song.mid", 1.0);
  // Named but not created, so that its absence after each failure shows that the maker stopped
  // before touching the disk.
  const fs::path folder = dir_ / "videos";
  std::ofstream(dir_ / "file.txt") << "x";
  fs::create_directory(dir_ / "x.mid");
  ASSERT_EQ(::mkfifo((dir_ / "pipe.mid").c_str(), 0600), 0);
  const std::string day = make::local_date();

  struct Case {
    const char* name;
    fs::path midi, folder;
    bool no_encoder;
    // Left empty when the sentence ends in a detail this test does not fix; then only its opening
    // words are compared.
    std::string meant;
  };
  const Case cases[] = {
      {"a folder for a MIDI file", dir_ / "x.mid", folder, false, "The MIDI file couldn't be read (it is a folder)."},
      // Read at once, without waiting for a writer that may never come.
      {"a FIFO for a MIDI file", dir_ / "pipe.mid", folder, false,
       "The MIDI file couldn't be read (it is not a regular file)."},
      {"no MIDI file", dir_ / "none.mid", folder, false, "The MIDI file couldn't be read (No such file or directory)."},
      {"not a MIDI file", dir_ / "file.txt", folder, false, ""},
      {"no notes", rig::write_no_notes(dir_ / "quiet.mid"), folder, false, std::string(make::kNoNotes)},
      {"no encoder", song, folder, true, std::string(make::kNoEncoder)},
      {"a folder that cannot be made", song, dir_ / "file.txt" / "videos", false,
       "The videos folder " + (dir_ / "file.txt" / "videos").string() + " couldn't be made (Not a directory)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The job is built afresh for each case because `make` takes it by move.
    auto job = rig::job_of(c.midi, c.folder, "Song", rig::sines());
    job.no_encoder = c.no_encoder;
    make::JobProgress progress;
    const auto made = make::make(std::move(job), progress);
    ASSERT_FALSE(made);
    if (c.meant.empty())
      EXPECT_TRUE(made.error().starts_with("This isn't a MIDI file that can be read (")) << made.error();
    else
      EXPECT_EQ(made.error(), c.meant);
    EXPECT_FALSE(fs::exists(folder));  // nothing was made before the failure
    EXPECT_EQ(progress.per_mille.load(), 0u);
  }

  // A ".part" that cannot be created: the name is a folder's.
  fs::create_directories(folder / ("Song_" + day + ".mp4.part"));
  // The blocking folder could not be made earlier: it creates `folder` too, and each case in the
  // loop expects that to be missing.
  make::JobProgress progress;
  const auto made = make::make(rig::job_of(song, folder, "Song", rig::sines()), progress);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "The video can't be saved in " + folder.string() + " (Is a directory).");
  EXPECT_EQ(rig::names_in(folder), (std::vector<std::string>{"Song_" + day + ".mp4.part"}));
}

TEST_F(VideoJob, TooLittleSpaceIsSaidInMegabytes) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const fs::path full = dir_ / "full";
  fs::create_directory(full);
  // The mount gives 30 × 1,048,576 = 31,457,280 bytes, which is the 31 MB, in millions, of the
  // sentence below.
  if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=30m") != 0) GTEST_SKIP() << "no tmpfs could be mounted here";
  // Unmounts on every way out, a failed ASSERT included. As a local it is destroyed before the
  // fixture, so the mount is gone by the time the fixture is torn down.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount(at.c_str()); }
  } unmount{full};
  // The song lies outside the small file system and takes none of its space.
  const fs::path song = rig::write_song(dir_ / "song.mid", 2.0);
  for (const bool card : {false, true}) {
    auto job = rig::job_of(song, full / "videos", "Song", rig::sines());
    job.look.card = card;
    make::JobProgress progress;
    const auto made = make::make(std::move(job), progress);
    ASSERT_FALSE(made);
    // Division cuts the fraction: without the card 59,830,400 bytes read as 59 MB, with it
    // 63,516,800 read as 63 MB.
    EXPECT_EQ(made.error(), "There isn't enough free space on the drive for this video: it needs about " +
                                std::to_string(make::space_needed(2.0, card) / 1'000'000) + " MB, and 31 MB is free.");
    EXPECT_TRUE(rig::names_in(full / "videos").empty());
  }
}

TEST(VideoJobNews, TimeLeft) {
  struct Case {
    std::uint32_t per_mille, seconds_left;
    double elapsed;
    const char* meant;
  };
  const Case cases[] = {
      {500, 65, 100.0, "1:05 left"},  // the encoder's estimate first
      {500, 0, 100.0, "0:00 left"},
      {300, make::kNoEstimate, 30.0, "1:10 left"},  // ceil(700 × 30 / 300)
      {20, make::kNoEstimate, 1.0, "0:49 left"},
      {19, make::kNoEstimate, 100.0, ""},
      {0, make::kNoEstimate, 0.0, ""},
      {20, make::kNoEstimate, 1e12, "71582788:15 left"},  // held to 4294967295 s
      {600, 4294967294u, 0.0, "71582788:14 left"},
  };
  // An estimate from the encoder wins: at 500 per mille after 100 s the elapsed time alone would
  // say 1:40, yet 65 s gives 1:05. Without one, the rest is reckoned from the share done, 980 × 1
  // / 20 = 49 s, but not below 20 per mille, where the text stays empty.
  for (const Case& c : cases) EXPECT_EQ(hand::time_left(c.per_mille, c.seconds_left, c.elapsed), c.meant);
}

}  // namespace
