// Player::start without threads: the delay floors and the raise for the
// device's buffer, host mode, the rates, and the starts that fail.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "mix/layers.hpp"
#include "player/player.hpp"
#include "test_engines.hpp"

namespace {

using namespace orvane::player;
using orvane::test::probe;
using orvane::test::ProbeLog;
using orvane::test::ProbeSettings;

// As a delay this compares false with every number, so a plain range check lets it fall through.
// The tests below pin where it must land: on the 45 ms floor in silent mode, on 0 frames in host
// mode.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(PlayerDelay, FloorsByModeAndWhatTheEngineCanDo) {
  struct Case {
    OutputMode mode;
    double asked;
    bool pieces;
    double floor;
    bool small;
  };
  const Case cases[] = {
      {OutputMode::Exclusive, 0.02, true, 0.015, true},  {OutputMode::Shared, 0.02, true, 0.02, true},
      {OutputMode::Silent, 0.0, true, 0.02, true},       {OutputMode::Exclusive, 0.06, true, 0.045, false},
      {OutputMode::Exclusive, 0.059, true, 0.015, true}, {OutputMode::Exclusive, 0.02, false, 0.045, false},
      {OutputMode::Shared, -1.0, false, 0.045, false},   {OutputMode::Silent, kNaN, true, 0.045, false},
  };
  for (const auto& c : cases) {
    const Floor f = delay_floor(c.mode, c.asked, c.pieces);
    EXPECT_EQ(f.seconds, c.floor) << static_cast<int>(c.mode) << " " << c.asked << " " << c.pieces;
    EXPECT_EQ(f.small, c.small) << static_cast<int>(c.mode) << " " << c.asked << " " << c.pieces;
  }
}

// Device, asked and delay count frames, the floor is in seconds. The expected delay is the larger
// of the asked one and the device's buffer plus what the asked delay leaves after a margin: 480
// frames at the 15 and 20 ms floors, 1200 at 45 ms. So 481 + 480 = 961 raises 960 by one frame,
// while 1024 + 1680 = 2704 stays under 2880 and changes nothing.
TEST(PlayerDelay, RaisedToCoverTheDevicesBuffer) {
  struct Case {
    std::uint64_t device;
    std::uint64_t asked;
    double floor;
    std::uint64_t delay;
  };
  const Case cases[] = {
      {1024, 960, 0.02, 1504},  // shared, 20 ms: 1024 + (960 - 480)
      {480, 960, 0.02, 960},    // 10 ms a cycle: no raise
      {481, 960, 0.02, 961},
      {16'384, 960, 0.02, 960 + 8192},  // kept to asked + 8192
      {0, 960, 0.02, 960},              // a device that never ran
      {1024, 2880, 0.045, 2880},        // a long delay covers the buffer already
      {4096, 2880, 0.045, 4096 + 1680},
      {1024, 720, 0.015, 1024 + 240},
  };
  for (const auto& c : cases)
    EXPECT_EQ(raised_delay(c.device, c.asked, c.floor, 48000.0), c.delay) << c.device << " " << c.asked;
}

TEST(PlayerStart, HostModeStartsNoThreadAndTakesTheDelayAsAsked) {
  // At 44,100 Hz, 0.0123 s is 542.43 frames and becomes 542. Negative and NaN delays become 0, and
  // no mode floor is applied.
  const std::pair<double, std::uint64_t> delays[] = {{0.0123, 542}, {0.0, 0}, {-1.0, 0}, {kNaN, 0}, {2.5, 110'250}};
  for (const auto& [asked, frames] : delays) {
    // Shared with the probe, so the counts can still be read after the engine has moved into the
    // player.
    auto log = std::make_shared<ProbeLog>();
    auto player = Player::start(probe(log, ProbeSettings{.pieces = false}), asked, OutputMode::Host, 44'100);
    ASSERT_TRUE(player) << player.error();
    EXPECT_EQ(player->delay(), frames) << asked;
    EXPECT_EQ(player->name(), "the host");
    EXPECT_FALSE(player->has_render_thread());
    EXPECT_FALSE(player->raised());
    EXPECT_EQ(player->rate(), 44'100.0);
    EXPECT_TRUE(player->clock()->host);
    auto host = player->take_host();
    ASSERT_TRUE(host);
    EXPECT_EQ(host->delay(), frames);
    EXPECT_TRUE(host->renderer().small());
    // An engine that renders only whole blocks is wrapped to render pieces.
    host->renderer().render(100);
    // Asking for 100 frames costs the engine one whole block, and it never sees a request for a
    // piece.
    EXPECT_EQ(log->blocks, 1u);
    EXPECT_EQ(log->pieces, 0u);
  }
}

TEST(PlayerStart, RefusesADelayLongerThanTenSeconds) {
  for (const auto mode : {OutputMode::Silent, OutputMode::Host, OutputMode::Shared}) {
    // Shared mode must give this error too, not the missing-device one, so the delay is checked
    // before any device is opened.
    auto player = Player::start(std::make_unique<orvane_core::mix::LayerMix>(48000.0), 1e9, mode, 48000);
    ASSERT_FALSE(player);
    EXPECT_EQ(player.error(), "the render-ahead delay 1000000000 s is longer than 10 s");
  }
  auto inf = Player::start(probe(std::make_shared<ProbeLog>()), std::numeric_limits<double>::infinity(),
                           OutputMode::Host, 48000);
  ASSERT_FALSE(inf);
  EXPECT_EQ(inf.error(), "the render-ahead delay inf s is longer than 10 s");
  // The limit is inclusive: exactly ten seconds starts.
  EXPECT_TRUE(Player::start(probe(std::make_shared<ProbeLog>()), 10.0, OutputMode::Host, 48000));
}

TEST(PlayerStart, Rates) {
  // The silent output keeps its own rate and ignores the one passed in; host mode takes it over.
  EXPECT_EQ(output_rate(OutputMode::Silent, 96000), 48000.0);
  EXPECT_EQ(output_rate(OutputMode::Host, 44100), 44100.0);
  EXPECT_EQ(output_rate(OutputMode::Host, 96000), 96000.0);
  // The machines that run the tests have no sound card: ALSA finds none.
  for (const auto mode : {OutputMode::Shared, OutputMode::Exclusive}) {
    EXPECT_EQ(output_rate(mode, 0).error(), "no audio output device");
    auto player = Player::start(probe(std::make_shared<ProbeLog>()), 0.02, mode, 0);
    ASSERT_FALSE(player);
    EXPECT_EQ(player.error(), "no audio output device");
  }
}

// Devices that answer at once and run nothing.
class Answering final : public Devices {
 public:
  explicit Answering(std::optional<std::expected<std::string, std::string>> answer) : answer_(std::move(answer)) {}
  // Succeeds so that the start gets as far as opening the output, which is where these tests want
  // it to fail.
  std::expected<double, std::string> rate(OutputMode) override { return 48000.0; }
  std::unique_ptr<OutputSide> start(OutputMode, RingReader, double, OutputReport report) override {
    if (answer_) report.set_value(*answer_);
    return nullptr;  // an unanswered report is dropped here
  }

 private:
  // Two levels: the optional says whether the device reports at all, the expected inside whether
  // it reports a name or an error text.
  std::optional<std::expected<std::string, std::string>> answer_;
};

TEST(PlayerStart, ADeviceThatFailsEndsTheStartWithItsText) {
  Answering failing(std::unexpected(std::string("the device is busy (0x88890008)")));
  auto player = Player::start(probe(std::make_shared<ProbeLog>()), 0.02, OutputMode::Exclusive, 0, failing);
  ASSERT_FALSE(player);
  EXPECT_EQ(player.error(), "the device is busy (0x88890008)");

  // With no report there is no device text to pass on, so the start must still return, with a
  // message of its own.
  Answering silent(std::nullopt);
  auto unanswered = Player::start(probe(std::make_shared<ProbeLog>()), 0.02, OutputMode::Shared, 0, silent);
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error(), "the sound output could not be opened");
}

}  // namespace
