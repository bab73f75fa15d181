// ALSA's shared stream through a private configuration: `default` is a
// `file` PCM over `null`, so the file holds exactly the samples that went
// through snd_pcm, and they are read back and compared with what the data
// callback gave.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio.hpp"
#include "temp_folder.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::platform::alsa_host;

class AlsaFile : public orvane::test::TempFolderTest {
 protected:
  AlsaFile() : TempFolderTest("orvane_alsa_") {}
  void SetUp() override {
    TempFolderTest::SetUp();
    raw_ = dir_ / "played.raw";
    const auto conf = dir_ / "asound.conf";
    std::ofstream(conf) << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" << raw_.string()
                        << "\"\n  format \"raw\"\n}\n";
    ::setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf.string()).c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ALSA_CONFIG_PATH");
    TempFolderTest::TearDown();
  }
  std::filesystem::path raw_;
};

TEST_F(AlsaFile, TheFileHoldsExactlyWhatTheCallbackGaveInOrder) {
  auto& host = alsa_host();
  ASSERT_TRUE(host.default_output());
  const auto config = host.default_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->rate, 48000u);
  EXPECT_EQ(config->channels, 2u);
  EXPECT_EQ(config->format, "F32");

  std::mutex mutex;
  std::vector<float> given;
  std::atomic<bool> lost{false};
  {
    auto stream = host.build(
        2, 48000.0,
        [&](std::span<float> buffer, unsigned channels) {
          EXPECT_EQ(channels, 2u);
          std::lock_guard lock(mutex);
          for (float& x : buffer) {
            x = static_cast<float>(given.size() % 1000) / 1000.0f - 0.5f;
            given.push_back(x);
          }
        },
        [&](const orvane::platform::AudioError&) { lost = true; });
    ASSERT_TRUE(stream);
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < give_up) {
      {
        std::lock_guard lock(mutex);
        if (given.size() >= 2 * 48000) break;
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  EXPECT_FALSE(lost);
  std::ifstream in(raw_, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size() % sizeof(float), 0u);
  std::vector<float> played(bytes.size() / sizeof(float));
  std::memcpy(played.data(), bytes.data(), bytes.size());
  // Every period given was written, save perhaps the last one when the
  // stream was dropped; none was written that was not given.
  ASSERT_GE(played.size(), 2u * 48000u);
  ASSERT_LE(played.size(), given.size());
  EXPECT_TRUE(std::equal(played.begin(), played.end(), given.begin()));
}

}  // namespace
