// The device outputs paced in real time: ALSA's `jack` PCM as `default`
// (shared) or `hw` (exclusive), over a JACK server of the test's own on its
// dummy driver. jackd2's jack_rec records what the player's client plays and
// sox finds the tone in it; the tap, read with soxi while the player runs,
// is a valid file about a second behind at most, never ahead of the clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/jack_server.hpp"
#include "player/player.hpp"
#include "temp_folder.hpp"
#include "test_engines.hpp"

namespace {

using namespace orvane::player;
using namespace std::chrono_literals;
using orvane::test::JackServer;
using orvane::test::Spawned;

std::string run_text(const std::string& command) {
  std::string out;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    ::pclose(pipe);
  }
  return out;
}

// A number sox's `stat` prints after `label`.
double stat_value(const std::string& stat, const std::string& label) {
  const auto at = stat.find(label);
  if (at == std::string::npos) return -1.0;
  return std::atof(stat.c_str() + stat.find(':', at) + 1);
}

class AlsaJack : public orvane::test::TempFolderTest {
 protected:
  AlsaJack() : TempFolderTest("orvane_alsa_jack_") {}
  void TearDown() override {
    ::unsetenv("ALSA_CONFIG_PATH");
    ::unsetenv("ORVANE_TAP_WAV");
    TempFolderTest::TearDown();
  }
};

TEST_F(AlsaJack, BothOutputsPlayTheToneInRealTime) {
  struct Case {
    OutputMode mode;
    const char* pcm;
  };
  const Case cases[] = {{OutputMode::Shared, "default"}, {OutputMode::Exclusive, "hw"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pcm);
    JackServer jack;
    ASSERT_TRUE(jack.up());
    const auto conf = dir_ / (std::string(c.pcm) + ".conf");
    std::ofstream(conf) << "pcm.!" << c.pcm
                        << " {\n  type jack\n  playback_ports { 0 system:playback_1 1 system:playback_2 }\n}\n";
    ::setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf.string()).c_str(), 1);
    const auto tap = dir_ / (std::string(c.pcm) + "_tap.wav");
    ::setenv("ORVANE_TAP_WAV", tap.c_str(), 1);
    const auto recorded = dir_ / (std::string(c.pcm) + "_rec.wav");

    std::optional<Player> player;
    auto started_player = Player::start(
        orvane::test::probe(std::make_shared<orvane::test::ProbeLog>(), {.tone_amplitude = 0.1, .tone_hz = 1000.0}),
        0.02, c.mode, 0);
    ASSERT_TRUE(started_player) << started_player.error();
    player.emplace(std::move(*started_player));
    const auto started = std::chrono::steady_clock::now();
    if (c.mode == OutputMode::Exclusive) {
      EXPECT_EQ(player->name(), " (exclusive: 3 ms at a time, 32-bit float)");
    }

    // The player's client and its two outputs.
    std::string out;
    for (int i = 0; i < 100 && out.empty(); ++i) {
      const std::string ports = "\n" + run_text("jack_lsp");
      if (const auto at = ports.find(":out_000"); at != std::string::npos) {
        const auto line = ports.rfind('\n', at) + 1;
        out = ports.substr(line, at - line);
      } else {
        std::this_thread::sleep_for(20ms);
      }
    }
    ASSERT_FALSE(out.empty());
    Spawned rec({"jack_rec", "-f", recorded.string(), "-d", "1", out + ":out_000", out + ":out_001"});
    ASSERT_TRUE(rec.started());

    std::this_thread::sleep_for(1500ms);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double frames = std::atof(run_text("soxi -s " + tap.string() + " 2>/dev/null").c_str());
    // Paced: no more than the wall clock allows, and about a second behind
    // at most.
    EXPECT_LE(frames, (elapsed + 0.1) * 48000);
    EXPECT_GE(frames, (elapsed - 1.2) * 48000);
    EXPECT_EQ(rec.wait(5s), 0);
    player.reset();

    const std::string stat = run_text("sox " + recorded.string() + " -n remix 1 stat 2>&1");
    EXPECT_NEAR(stat_value(stat, "Length (seconds)"), 1.0, 0.01) << stat;
    // The player drives its output 6 dB above the engine's.
    EXPECT_NEAR(stat_value(stat, "RMS     amplitude"), 0.2 / std::sqrt(2.0), 0.005) << stat;
    EXPECT_NEAR(stat_value(stat, "Rough   frequency"), 1000.0, 20.0) << stat;
  }
}

}  // namespace
