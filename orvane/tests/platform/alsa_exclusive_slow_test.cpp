// The exclusive output through ALSA with `hw` redefined as a `file` PCM over
// `null`: the file holds exactly the floats the tap holds, and a player on it
// describes the device in its best format.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/audio.hpp"
#include "player/exclusive_out.hpp"
#include "player/player.hpp"
#include "player/wasapi.hpp"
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

// Every format the device can be opened in reaches it as ALSA lays it out:
// sox reads each file back in that encoding, and the tone is there, exact
// to the format's step.
TEST_F(AlsaHw, EachFormatReachesTheDeviceAsSoxReadsIt) {
  using orvane::platform::PcmFormat;
  using wasapi::ExclusiveFormat;
  struct Case {
    PcmFormat pcm;
    ExclusiveFormat format;
    const char* sox;  // the raw encoding as sox names it
    double scale;     // sox's reading times this is the value
    double step;      // one step of the format
  };
  const Case cases[] = {
      {PcmFormat::Float, ExclusiveFormat::Float32, "-e floating-point -b 32", 1.0, 0.0},
      {PcmFormat::S32, ExclusiveFormat::Pcm32, "-e signed-integer -b 32", 1.0, 1.0 / 2147483648.0},
      // The value in the low three bytes of a 32-bit word, sign-extended.
      {PcmFormat::S24, ExclusiveFormat::Pcm24In32, "-e signed-integer -b 32", 256.0, 1.0 / 8388608.0},
      {PcmFormat::S24_3, ExclusiveFormat::Pcm24, "-e signed-integer -b 24", 1.0, 1.0 / 8388608.0},
      {PcmFormat::S16, ExclusiveFormat::Pcm16, "-e signed-integer -b 16", 1.0, 1.0 / 32768.0},
  };
  constexpr int kPeriods = 100;
  // One configuration for all: ALSA reads it again only when it changes.
  raw_ = dir_ / "played.raw";
  use("");
  for (const auto& c : cases) {
    const std::string name = std::string(wasapi::label(c.format)) + " as " + c.sox;
    std::vector<float> tone;
    {
      const PcmFormat only[] = {c.pcm};
      auto pcm = orvane::platform::open_exclusive(48000, only);
      ASSERT_TRUE(pcm.has_value()) << name;
      auto& device = **pcm;
      EXPECT_EQ(device.format(), c.pcm) << name;
      // The shortest period from 128 frames on, two of them.
      EXPECT_EQ(device.period(), 128u) << name;
      EXPECT_EQ(device.buffer(), 256u) << name;
      std::vector<float> scratch(2 * device.period());
      std::vector<std::byte> bytes(wasapi::frame_bytes(c.format) * device.period());
      wasapi::Dither dither;
      for (int p = 0; p < kPeriods; ++p) {
        for (std::size_t i = 0; i < scratch.size(); ++i) {
          const double frame = static_cast<double>(tone.size() / 2);
          scratch[i] =
              static_cast<float>((i % 2 == 0 ? 0.5 : -0.25) * std::sin(2 * 3.14159265358979 * 440 * frame / 48000));
          tone.push_back(scratch[i]);
        }
        wasapi::write_period(c.format, scratch, 1.0f, 1.0f, dither, bytes.data());
        ASSERT_GE(device.wait(500), 0) << name;
        ASSERT_EQ(device.write(bytes.data()), 0) << name;
      }
    }  // dropped, closing the file
    // Read back into 32-bit words (floats for the float format): sox keeps
    // every bit on the way, where its float output would round to 24.
    const bool is_float = c.format == ExclusiveFormat::Float32;
    const auto words = dir_ / "read.raw";
    const std::string command = "sox -D -t raw -r 48000 -c 2 " + std::string(c.sox) + " " + raw_.string() +
                                " -t raw -b 32 " + (is_float ? "-e floating-point " : "-e signed-integer ") +
                                words.string() + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << name;
    const std::string read = read_all(words);
    ASSERT_EQ(read.size(), tone.size() * 4) << name;
    double worst = 0.0;
    for (std::size_t i = 0; i < tone.size(); ++i) {
      double v = 0.0;
      if (is_float) {
        float f = 0.0f;
        std::memcpy(&f, read.data() + 4 * i, 4);
        v = f;
      } else {
        std::int32_t w = 0;
        std::memcpy(&w, read.data() + 4 * i, 4);
        v = w / 2147483648.0;
      }
      worst = std::max(worst, std::fabs(v * c.scale - tone[i]));
    }
    std::filesystem::remove(raw_);
    // Rounding is half a step; the 16-bit dither spreads one step more.
    EXPECT_LE(worst, (c.format == ExclusiveFormat::Pcm16 ? 2.0 : 0.5) * c.step + 1e-7) << name;
  }
}

// Through ALSA's own mixer: a machine without a sound card has no control
// to reach, and the watcher then leaves the stream at full gain.
TEST(AlsaMixer, NoCardNoControlAndFullGain) {
  if (std::filesystem::exists("/dev/snd")) GTEST_SKIP() << "this machine has sound cards";
  EXPECT_EQ(orvane::platform::open_volume("hw:0"), nullptr);
  std::atomic<bool> stop{false};
  std::atomic<float> gain{0.0f};
  wasapi::watch_volume(&orvane::platform::open_volume, "hw:0", stop, gain);
  EXPECT_EQ(gain.load(), 1.0f);
}

}  // namespace
