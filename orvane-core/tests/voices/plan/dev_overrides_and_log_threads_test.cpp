// The syllable log written from two threads at once (the tsan preset runs this).
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "voices/plan/dev_overrides_and_log.hpp"

namespace vo = orvane_core::voices;

TEST(SyllableLog, ThreadsNeverInterleaveInsideALine) {
  // The process id keeps test processes running at the same time off each other's file.
  const auto path = std::filesystem::temp_directory_path() / ("syllable_log_" + std::to_string(::getpid()) + ".txt");
  constexpr int kLines = 3000;
  const std::string a(700, 'a'), b(900, 'b');
  {
    // The log is declared before the threads, so leaving the block joins both writers first and
    // then destroys the log, before the file is read back.
    vo::LineLog log(path);
    ASSERT_TRUE(log.is_open());
    std::jthread first([&] {
      for (int i = 0; i < kLines; ++i) log.write(a);
    });
    std::jthread second([&] {
      for (int i = 0; i < kLines; ++i) log.write(b);
    });
  }
  std::ifstream in(path);
  int as = 0, bs = 0;
  for (std::string line; std::getline(in, line);) {
    // A line torn by the other thread equals neither text, and the differing lengths make its size
    // telling in the failure message.
    if (line == a)
      ++as;
    else if (line == b)
      ++bs;
    else
      ADD_FAILURE() << "a mixed line of " << line.size() << " bytes";
  }
  EXPECT_EQ(as, kLines);
  EXPECT_EQ(bs, kLines);

  // Opening empties an existing file.
  { vo::LineLog again(path); }
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  std::filesystem::remove(path);
}
