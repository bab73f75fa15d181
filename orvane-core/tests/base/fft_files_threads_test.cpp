// FFT plans and file writes from many threads at once (the tsan preset runs these).
#include <gtest/gtest.h>

#include <complex>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/aligned.hpp"
#include "base/fft.hpp"
#include "base/files.hpp"

namespace oc = orvane_core;

// The same fixture as in fft_files_test.cpp.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("orvane_files_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    ASSERT_TRUE(oc::make_dirs(dir_ / "a" / "b"));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST(RealFft, PlansAreSharedAndRunFromManyThreads) {
  EXPECT_EQ(&oc::RealFft32::of_size(2048), &oc::RealFft32::of_size(2048));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      const auto& fft = oc::RealFft32::of_size(2048);
      oc::AlignedVec<float> x(2048, 0.0f), y(2048);
      oc::AlignedVec<std::complex<float>> b(1025);
      x[3] = 1.0f;
      for (int i = 0; i < 200; ++i) {
        fft.forward(x, b);
        fft.inverse(b, y);
        ASSERT_NEAR(y[3], 2048.0f, 1e-2f);
      }
    });
  }
  for (auto& t : threads) t.join();
}

TEST_F(FilesTest, ThreadsWritingOneFileAtOnceNeverMixTheirBytes) {
  const auto path = dir_ / "shared.bin";
  // A temporary file left by an earlier process of the same id is not reused.
  ASSERT_TRUE(oc::write_atomically(oc::temp_name(path), "stale"));
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      const std::string bytes(200000, static_cast<char>('a' + t));
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(oc::write_atomically(path, bytes));
    });
  }
  for (auto& w : writers) w.join();
  const auto got = oc::read_file(path).value();
  ASSERT_EQ(got.size(), 200000u);
  EXPECT_EQ(got.find_first_not_of(got[0]), std::string::npos);  // one writer's bytes, whole
  std::size_t left = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) left += e.path().extension() == ".tmp";
  EXPECT_EQ(left, 1u);  // only the stale one
}
