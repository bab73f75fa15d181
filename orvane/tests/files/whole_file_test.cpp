#include "files/whole_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <unistd.h>

#include "base/files.hpp"
#include "child_process.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;
using orvane::files::write_whole;
using orvane_core::part_name;
using orvane_core::read_file;

namespace {

class WholeFile : public orvane::test::TempFolderTest {
 protected:
  WholeFile() : TempFolderTest("orvane_whole_") {}

  // Every name in the folder, so that a temporary file left anywhere shows.
  std::vector<std::string> names(const fs::path& folder) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

using Names = std::vector<std::string>;

TEST_F(WholeFile, WritesWholeFilesAndMakesTheFoldersOnTheWay) {
  // Empty contents give an empty file; missing parents are made.
  const auto deep = dir_ / "a" / "b" / "settings.json";
  ASSERT_TRUE(write_whole(deep, ""));
  EXPECT_TRUE(fs::is_regular_file(deep));
  EXPECT_EQ(fs::file_size(deep), 0u);
  // Replaced whole, bytes of any value kept.
  const std::string text("{\n  \"a\": 1\n}\n\0\xff", 16);
  ASSERT_TRUE(write_whole(deep, text));
  EXPECT_EQ(read_file(deep).value(), text);
  EXPECT_EQ(names(deep.parent_path()), Names{"settings.json"});

  // A stale temporary file of this process's id is replaced and moved in.
  const auto stale = part_name(dir_ / "video.json");
  EXPECT_EQ(stale.filename().string(), "video.json." + std::to_string(getpid()) + ".part");
  std::ofstream(stale) << "stale bytes that are longer than the new ones";
  ASSERT_TRUE(write_whole(dir_ / "video.json", "{}"));
  EXPECT_EQ(read_file(dir_ / "video.json").value(), "{}");
  EXPECT_EQ(names(dir_), (Names{"a", "video.json"}));
}

TEST_F(WholeFile, ABareNameLandsInTheCurrentFolder) {
  const auto back = fs::current_path();
  fs::current_path(dir_);
  const auto r = write_whole("settings.json", "x");
  fs::current_path(back);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(names(dir_), Names{"settings.json"});
  EXPECT_EQ(read_file(dir_ / "settings.json").value(), "x");
}

TEST_F(WholeFile, FailuresAreTheSystemsAndLeaveNothingBehind) {
  // A folder where the file should go: the rename's error; the temporary file goes.
  fs::create_directories(dir_ / "settings.json" / "inner");
  auto r = write_whole(dir_ / "settings.json", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_EQ(names(dir_), Names{"settings.json"});
  // A regular file where a folder should be made: that error, nothing written.
  std::ofstream(dir_ / "plain") << "kept";
  r = write_whole(dir_ / "plain" / "sub" / "settings.json", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
  EXPECT_EQ(read_file(dir_ / "plain").value(), "kept");
  EXPECT_EQ(names(dir_), (Names{"plain", "settings.json"}));
}

// The child of the case below: the file may not grow past 1000 bytes.
TEST(WholeFileChild, DISABLED_WriteCutOff) {
  const fs::path target = std::getenv("ORVANE_TEST_TARGET");
  orvane::test::limit_file_size(1000);
  const auto r = write_whole(target, std::string(100000, 'n'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File too large (os error 27)");
}

TEST_F(WholeFile, AWriteCutOffMidwayKeepsTheOldFileAndLeavesNoTemporaryFile) {
  const auto target = dir_ / "settings.json";
  ASSERT_TRUE(write_whole(target, "old"));
  const auto run =
      orvane::test::run_case("WholeFileChild.DISABLED_WriteCutOff", {"ORVANE_TEST_TARGET=" + target.string()});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(read_file(target).value(), "old");
  EXPECT_EQ(names(dir_), Names{"settings.json"});
}

// The child of the case below: one write, to be traced.
TEST(WholeFileChild, DISABLED_WriteOnce) {
  ASSERT_TRUE(write_whole(fs::path(std::getenv("ORVANE_TEST_TARGET")), "{\"volume\": 0.5}"));
}

TEST_F(WholeFile, TheFileIsOnDiskBeforeTheRenameAndTheFolderAfterIt) {
  const fs::path strace = "/usr/bin/strace";
  ASSERT_TRUE(fs::exists(strace)) << "scripts/install-deps installs strace";
  const auto target = dir_ / "settings.json";
  const auto log = dir_ / "trace.txt";
  auto env = orvane::test::environment_without({"ASAN_OPTIONS"});
  env.push_back("ORVANE_TEST_TARGET=" + target.string());
  // The leak check of a sanitizer build cannot run under a tracer.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") + "detect_leaks=0");
  const auto run =
      orvane::test::run_child({strace.string(), "-f", "-o", log.string(), "-e",
                               "trace=openat,fsync,rename,renameat,renameat2", orvane::test::this_program().string(),
                               "--gtest_filter=WholeFileChild.DISABLED_WriteOnce", "--gtest_also_run_disabled_tests"},
                              env);
  ASSERT_EQ(run.code, 0) << run.out;
  // One call a line, spaces between a call and its result collapsed.
  const std::string trace = std::regex_replace(read_file(log).value(), std::regex("\\) +="), ") =");
  // The folder, opened once; the temporary file made in it; then, in this
  // order, the file forced, the rename in that folder, the folder forced.
  std::smatch m;
  const std::string folder = dir_.string();
  ASSERT_TRUE(std::regex_search(
      trace, m, std::regex("openat\\(AT_FDCWD, \"" + folder + "\", O_RDONLY[^)]*O_DIRECTORY[^)]*\\) = (\\d+)")))
      << trace;
  const std::string d = m[1];
  ASSERT_TRUE(std::regex_search(trace, m,
                                std::regex("openat\\(" + d + ", \"(settings\\.json\\.\\d+\\.part)\"[^)]*\\) = (\\d+)")))
      << trace;
  const std::string part = m[1], f = m[2];
  const auto at = [&](const std::string& call) {
    const auto pos = trace.find(call);
    EXPECT_NE(pos, std::string::npos) << call << " missing in\n" << trace;
    return pos;
  };
  const auto file_synced = at("fsync(" + f + ") = 0");
  const auto renamed = at("renameat(" + d + ", \"" + part + "\", " + d + ", \"settings.json\") = 0");
  const auto folder_synced = at("fsync(" + d + ") = 0");
  EXPECT_LT(file_synced, renamed);
  EXPECT_LT(renamed, folder_synced);
  EXPECT_EQ(read_file(target).value(), "{\"volume\": 0.5}");
}

}  // namespace
