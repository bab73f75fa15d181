// The render command's peak memory as /usr/bin/time -v measures it, for the
// demo's song and band played over and over for 1, 3 and 9 minutes: the
// take is held once, and past what memory holds comfortably it lies in a
// file, so the 9-minute render stays under 300 MiB.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "console/run_render.hpp"
#include "frame/midi.hpp"
#include "temp_folder.hpp"

namespace {

using orvane::test::shell;
using orvane::test::shell_quote;

class RenderMemory : public orvane::test::TempFolderTest {
 protected:
  RenderMemory() : TempFolderTest("cantiva_render_memory_") {}
};

// The demo's events again and again, a second apart, until `minutes` are
// filled.
std::string song_of(double minutes) {
  const auto demo = orvane::test::slurp_file(std::filesystem::path(ORVANE_EXAMPLES) / "demo.mid");
  const auto once = orvane_core::midi::parse(demo);
  EXPECT_TRUE(once) << once.error();
  const double length = once->events.back().time + 1.0;
  std::vector<orvane_core::midi::Event> events;
  for (double at = 0.0; at + length <= minutes * 60.0 + 1.0; at += length)
    for (auto e : once->events) {
      e.time += at;
      events.push_back(e);
    }
  return orvane_core::midi::to_smf(events);
}

TEST_F(RenderMemory, PeakStopsGrowingWithTheSong) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's own memory would be measured";
#endif
  std::vector<double> peaks;
  for (const double minutes : {1.0, 3.0, 9.0}) {
    const std::string name = "song" + std::to_string(static_cast<int>(minutes));
    std::ofstream(dir_ / (name + ".mid"), std::ios::binary) << song_of(minutes);
    const auto r = shell("/usr/bin/time -v " + shell_quote(CANTIVA_CLI) + " render " + name + ".mid --preset-file " +
                             shell_quote((std::filesystem::path(ORVANE_EXAMPLES) / "demo_preset.json").string()) +
                             " -o " + name + ".flac",
                         dir_);
    ASSERT_EQ(r.code, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(Maximum resident set size \(kbytes\): (\d+))"))) << r.err;
    peaks.push_back(std::stod(m[1]) / 1024.0);
    const auto seconds = shell("metaflac --show-total-samples " + name + ".flac", dir_);
    std::printf("%g-minute render (%.0f s of audio): peak %.1f MiB\n", minutes, std::stod(seconds.out) / 48000.0,
                peaks.back());
    std::filesystem::remove(dir_ / (name + ".flac"));
  }
  EXPECT_LT(peaks[2], 300.0);
}

}  // namespace
