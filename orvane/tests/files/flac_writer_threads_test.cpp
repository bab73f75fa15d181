/*
 * Writes four takes one after another, then again from four threads at once, and compares the
 * files byte by byte, which would show encoders disturbing each other through shared state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/files.hpp"
#include "files/flac_writer.hpp"

namespace fs = std::filesystem;
using orvane_core::read_file;

namespace {

TEST(FlacWriterThreads, FourThreadsWriteTheBytesOfOneThreadInTurn) {
  const auto dir = fs::temp_directory_path() / ("orvane_flac_threads_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<orvane_core::render::Rendered> takes(4);
  for (std::size_t t = 0; t < takes.size(); ++t) {
    auto& take = takes[t];
    take.rate = 48000;
    // The takes have 30000, 35000, 40000 and 45000 frames, so a file written from the wrong take
    // can't match.
    for (std::size_t i = 0; i < 30000 + 5000 * t; ++i) {
      take.left.push_back(0.4f * std::sin(0.01f * static_cast<float>(i * (t + 1))));
      take.right.push_back(0.3f * std::cos(0.013f * static_cast<float>(i)));
    }
  }
  const auto name = [&](const char* kind, std::size_t t) { return dir / (kind + std::to_string(t) + ".flac"); };
  for (std::size_t t = 0; t < takes.size(); ++t) ASSERT_TRUE(orvane::files::write_flac(name("alone", t), takes[t]));
  // Each thread writes only its own slot, so no lock is needed; an empty text means success.
  std::vector<std::string> errors(takes.size());
  {
    // Leaving this block joins the threads, and the checks below need the errors and files
    // complete.
    std::vector<std::jthread> writers;
    for (std::size_t t = 0; t < takes.size(); ++t)
      writers.emplace_back([&, t] {
        if (auto r = orvane::files::write_flac(name("together", t), takes[t]); !r) errors[t] = r.error();
      });
  }
  for (std::size_t t = 0; t < takes.size(); ++t) {
    EXPECT_EQ(errors[t], "");
    EXPECT_EQ(read_file(name("together", t)).value(), read_file(name("alone", t)).value()) << t;
  }
  fs::remove_all(dir);
}

}  // namespace
