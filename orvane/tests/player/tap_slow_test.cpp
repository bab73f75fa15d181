// The output tap on a player over the fake shared device: the file holds
// every frame the device got, its header the final sizes, and sox reads it;
// a path that cannot be written gives one line and a player without a tap.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/fake_audio.hpp"
#include "player/fake_shared_devices.hpp"
#include "player/player.hpp"
#include "player/ring_reader.hpp"
#include "player/shared_out.hpp"
#include "player/tap.hpp"
#include "player/wake.hpp"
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
  for (const auto mode : {OutputMode::Silent, OutputMode::Host}) {
    auto player = Player::start(probe(std::make_shared<ProbeLog>()), 0.02, mode, 48000);
    EXPECT_TRUE(player);
  }
  EXPECT_FALSE(std::filesystem::exists(wav));

  // An empty name is no tap, and nothing is said.
  ::setenv("ORVANE_TAP_WAV", "", 1);
  testing::internal::CaptureStderr();
  {
    auto player = Player::start(probe(std::make_shared<ProbeLog>()), 0.02, OutputMode::Shared, 0, devices);
    EXPECT_TRUE(player);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 0);
}

// Ten seconds of 480-frame device cycles at 48 kHz, fed as fast as the tap
// keeps up: 3,840,000 data bytes, and sox reads back exactly what the device
// was given.
TEST_F(TapTest, TenSecondsOfCyclesMakeTheirExactSize) {
  const auto wav = dir_ / "ten.wav";
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto setup = tap_start(wav.string(), 48000.0, stop);
  ASSERT_TRUE(setup.has_value());
  auto stats = std::make_shared<Stats>();
  auto [producer, consumer] = make_ring<float>(2 * 4800);
  RingReader reader(stats, std::move(consumer), std::make_shared<Clock>(48000.0, false), std::make_shared<Wake>(),
                    48000.0);
  reader.set_tap(std::move(setup->producer));
  std::vector<float> given;
  given.reserve(2 * 480000);
  std::vector<float> buffer(2 * 480);
  std::uint32_t n = 0;
  for (int cycle = 0; cycle < 1000; ++cycle) {
    for (int i = 0; i < 2 * 480; ++i, ++n) producer.push(static_cast<float>(n % 2000) / 2000.0f - 0.5f);
    reader.fill(buffer, 2);
    given.insert(given.end(), buffer.begin(), buffer.end());
    if (cycle % 50 == 0) std::this_thread::sleep_for(25ms);  // the tap thread's turn
  }
  stop->store(true);
  { auto done = std::move(setup->tap); }  // joined: the final sizes are written
  const std::string file = read_all(wav);
  ASSERT_EQ(file.size(), 68u + 3'840'000u);
  EXPECT_EQ(file.substr(0, 68), tap_header(48000.0, 3'840'000));
  EXPECT_EQ(run_text("soxi -s " + wav.string()), "480000\n");
  const auto raw = dir_ / "ten.f32";
  ASSERT_EQ(std::system(("sox -D " + wav.string() + " -t raw -e floating-point -b 32 " + raw.string()).c_str()), 0);
  const std::string read = read_all(raw);
  ASSERT_EQ(read.size(), given.size() * 4);
  // sox carries samples as 32-bit integers: back in floats, within one
  // float step at the loudest (2^-24 near 0.5).
  double worst = 0.0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    float v = 0.0f;
    std::memcpy(&v, read.data() + 4 * i, 4);
    worst = std::max(worst, std::fabs(static_cast<double>(v) - given[i]));
  }
  EXPECT_LE(worst, 1.0 / 16777216.0);
  EXPECT_EQ(file.compare(68, std::string::npos, reinterpret_cast<const char*>(given.data()), given.size() * 4), 0);
}

}  // namespace
