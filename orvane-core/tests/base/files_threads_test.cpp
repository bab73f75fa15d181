#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/files.hpp"

namespace oc = orvane_core;

namespace {

TEST(FilesThreads, WritersOfOneFileTakeTurnsAndNeverMixTheirBytes) {
  const auto dir = std::filesystem::temp_directory_path() / ("orvane_files_threads_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(oc::make_dirs(dir));
  const auto path = dir / "shared.bin";
  // A temporary file left by an earlier process of the same id is replaced.
  ASSERT_TRUE(oc::write_atomically(oc::part_name(path), "stale"));
  // The same file named two ways: one folder, one temporary name, one turn.
  const std::filesystem::path names[] = {path, dir / "." / "shared.bin"};
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      const std::string bytes(200000, static_cast<char>('a' + t));
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(oc::write_atomically(names[t % 2], bytes));
    });
  }
  for (auto& w : writers) w.join();
  const auto got = oc::read_file(path).value();
  ASSERT_EQ(got.size(), 200000u);
  EXPECT_EQ(got.find_first_not_of(got[0]), std::string::npos);  // one writer's bytes, whole
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    ++files;
    EXPECT_EQ(e.path().filename(), "shared.bin");
  }
  EXPECT_EQ(files, 1u);
  std::filesystem::remove_all(dir);
}

}  // namespace
