// The output tap on a player over the fake shared device: the file holds
// every frame the device got, its header the final sizes, and sox reads it;
// a path that cannot be written gives one line and a player without a tap.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/fake_audio.hpp"
#include "player/fake_shared_devices.hpp"
#include "player/player.hpp"
#include "player/shared_out.hpp"
#include "player/tap.hpp"
#include "temp_folder.hpp"
#include "test_engines.hpp"

using orvane::test::FakeShared;

namespace {

using namespace orvane::player;
using namespace std::chrono_literals;
using orvane::platform::FakeAudioHost;
using orvane::test::probe;
using orvane::test::ProbeLog;

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string run_text(const std::string& command) {
  std::string out;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    ::pclose(pipe);
  }
  return out;
}

class TapTest : public orvane::test::TempFolderTest {
 protected:
  TapTest() : TempFolderTest("orvane_tap_") {}
  void TearDown() override {
    ::unsetenv("ORVANE_TAP_WAV");
    TempFolderTest::TearDown();
  }
};

TEST_F(TapTest, HoldsEveryFrameTheDeviceGotWithTheFinalSizes) {
  const auto wav = dir_ / "tap.wav";
  ::setenv("ORVANE_TAP_WAV", wav.c_str(), 1);
  FakeAudioHost host({});
  FakeShared devices(host);
  std::uint64_t frames = 0;
  {
    auto player = Player::start(probe(std::make_shared<ProbeLog>()), 0.02, OutputMode::Shared, 0, devices);
    ASSERT_TRUE(player) << player.error();
    std::this_thread::sleep_for(1500ms);
    // Read while running: a valid file, the sizes at most about a second behind.
    const std::string running = read_all(wav);
    ASSERT_GE(running.size(), 68u);
    EXPECT_EQ(running.substr(0, 4), "RIFF");
    std::uint32_t size = 0;
    std::memcpy(&size, running.data() + 64, 4);
    EXPECT_GT(size, 0u);
    EXPECT_LE(size, running.size() - 68);
    host.stall();  // the device takes no more, so its count is final
    std::this_thread::sleep_for(100ms);
    frames = host.frames();
  }
  const std::string file = read_all(wav);
  ASSERT_EQ(file.size(), 68 + 8 * frames);
  EXPECT_EQ(file.substr(0, 68), tap_header(48000.0, static_cast<std::uint32_t>(8 * frames)));
  EXPECT_EQ(run_text("soxi -s " + wav.string()), std::to_string(frames) + "\n");
  EXPECT_EQ(run_text("soxi -r " + wav.string()), "48000\n");
}

TEST_F(TapTest, NoneWhereItCannotBeWrittenOrInSilentMode) {
  ::setenv("ORVANE_TAP_WAV", dir_.c_str(), 1);
  FakeAudioHost host({});
  FakeShared devices(host);
  testing::internal::CaptureStderr();
  {
    auto player = Player::start(probe(std::make_shared<ProbeLog>()), 0.02, OutputMode::Shared, 0, devices);
    EXPECT_TRUE(player);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "the tap " + dir_.string() + ": Is a directory (os error 21)\n");

  const auto wav = dir_ / "silent.wav";
  ::setenv("ORVANE_TAP_WAV", wav.c_str(), 1);
  {
    auto player = Player::start(probe(std::make_shared<ProbeLog>()), 0.02, OutputMode::Silent, 0);
    EXPECT_TRUE(player);
  }
  EXPECT_FALSE(std::filesystem::exists(wav));
}

}  // namespace
