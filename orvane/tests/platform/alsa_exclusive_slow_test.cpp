// The exclusive output through ALSA with `hw` redefined as a `file` PCM over
// `null`: the file holds exactly the floats the tap holds, and a player on it
// describes the device in its best format.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "player/player.hpp"
#include "temp_folder.hpp"
#include "test_engines.hpp"

namespace {

using namespace orvane::player;
using namespace std::chrono_literals;
using orvane::test::probe;
using orvane::test::ProbeLog;

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class AlsaHw : public orvane::test::TempFolderTest {
 protected:
  AlsaHw() : TempFolderTest("orvane_alsa_hw_") {}
  void TearDown() override {
    ::unsetenv("ALSA_CONFIG_PATH");
    ::unsetenv("ORVANE_TAP_WAV");
    TempFolderTest::TearDown();
  }
  void use(const std::string& format) {
    const auto conf = dir_ / "asound.conf";
    std::ofstream(conf) << "pcm.!hw {\n  type file\n  slave.pcm { type null }\n  file \"" << raw_.string()
                        << "\"\n  format \"raw\"\n"
                        << format << "}\n"
                        << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n}\n";
    ::setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf.string()).c_str(), 1);
  }
  std::filesystem::path raw_ = std::filesystem::temp_directory_path() / "unused";
};

TEST_F(AlsaHw, TheDeviceGetsExactlyWhatTheTapHolds) {
  raw_ = dir_ / "played.raw";
  use("");
  const auto wav = dir_ / "tap.wav";
  ::setenv("ORVANE_TAP_WAV", wav.c_str(), 1);
  {
    auto player = Player::start(probe(std::make_shared<ProbeLog>()), 0.02, OutputMode::Exclusive, 0);
    ASSERT_TRUE(player) << player.error();
    EXPECT_EQ(player->name(), " (exclusive: 3 ms at a time, 32-bit float)");
    std::this_thread::sleep_for(200ms);
  }
  const std::string played = read_all(raw_);
  const std::string tap = read_all(wav);
  // The `file` PCM is not paced: the device takes periods as fast as they
  // come, and the tap's ring (4 s) drops what overflows it. Up to the first
  // ring's worth, the tap and the device hold the same floats.
  ASSERT_GT(played.size(), 48000u * 8u / 10u);
  ASSERT_GT(tap.size(), 68u + 48000u * 8u / 10u);
  const std::size_t n = std::min({tap.size() - 68, played.size(), std::size_t{4 * 48000 * 8}});
  EXPECT_TRUE(tap.compare(68, n, played, 0, n) == 0);
}

}  // namespace
