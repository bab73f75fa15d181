// The shared output's keeper against a fake audio host: what the first build
// reports, and how losses and stalls are dropped and rebuilt while the ring
// keeps being drained.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/fake_audio.hpp"
#include "player/fake_shared_devices.hpp"
#include "player/player.hpp"
#include "player/shared_out.hpp"
#include "test_engines.hpp"

using orvane::test::FakeShared;

namespace {

using namespace orvane::player;
using namespace std::chrono_literals;
using orvane::platform::AudioError;
using orvane::platform::FakeAudioHost;
using orvane::platform::OutConfig;
using orvane::test::probe;
using orvane::test::ProbeLog;

// Keeps a share of the stats, so a test can still watch pulled after the RingReader has been moved
// into the output.
struct Reader {
  std::shared_ptr<Stats> stats = std::make_shared<Stats>();
  RingReader make(double rate) {
    // The producer end goes away when make returns, so the reader has an empty ring to the end.
    // pulled moves all the same, as it counts the frames asked for and not those found.
    auto ring = make_ring<float>(4096);
    return RingReader(stats, std::move(ring.second), std::make_shared<Clock>(rate, false), std::make_shared<Wake>(),
                      rate);
  }
};

std::expected<std::string, std::string> started(FakeAudioHost& host, double rate,
                                                std::unique_ptr<shared_out::SharedOut>& out, Reader& reader) {
  OutputReport report;
  // The future has to be taken before the report is moved into the output.
  auto answer = report.get_future();
  out = std::make_unique<shared_out::SharedOut>(host, reader.make(rate), rate, std::move(report));
  // Blocks until the first build has reported, so on return the caller knows whether a stream was
  // built.
  return answer.get();
}

// A setup that differs from the plain one where `change` says.
template <class F>
FakeAudioHost::Setup setup(F change) {
  FakeAudioHost::Setup s;
  change(s);
  return s;
}

template <class Pred>
bool within(std::chrono::milliseconds most, Pred pred) {
  const auto give_up = std::chrono::steady_clock::now() + most;
  // The condition is tested before the deadline, so it is looked at once even with no time
  // allowed, and a condition met during the last sleep still counts.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(SharedOut, TheFirstBuildReportsTheDevicesNameOrWhyNot) {
  using Setup = FakeAudioHost::Setup;
  // Of the same kind as the plain backend error further down, yet it is reported as exclusive use
  // with the device's name; the text is what tells the two apart.
  const AudioError busy{AudioError::Kind::Backend, "Device or resource busy (8889000a)"};
  struct Case {
    Setup setup;
    double rate;
    // The device's name where the build succeeds, otherwise the whole message.
    std::expected<std::string, std::string> said;
  };
  const Case cases[] = {
      {Setup{}, 48000.0, std::string("Speakers")},
      {setup([](Setup& s) { s.device = std::nullopt; }), 48000.0,
       std::unexpected(std::string("no audio output device"))},
      {setup([](Setup& s) {
         s.config = OutConfig{44100, 2, "F32"};
       }),
       48000.0, std::unexpected(std::string("Speakers plays at 44100 Hz, not 48000"))},
      {setup([](Setup& s) {
         s.config = OutConfig{48000, 2, "I16"};
       }),
       48000.0, std::unexpected(std::string("unsupported output sample format I16"))},
      {setup([](Setup& s) {
         // The error has no text of its own, so the message comes from its kind alone.
         s.config = std::unexpected(AudioError{AudioError::Kind::DeviceGone, {}});
       }),
       48000.0,
       std::unexpected(
           std::string("The requested device is no longer available. For example, it has been unplugged."))},
      {setup([&](Setup& s) { s.build_error = busy; }), 48000.0,
       std::unexpected(std::string("Speakers: in use by another program in exclusive mode"))},
      {setup([](Setup& s) {
         s.build_error = AudioError{AudioError::Kind::Backend, "Input/output error"};
       }),
       48000.0, std::unexpected(std::string("A backend-specific error has occurred: Input/output error"))},
      {setup([](Setup& s) {
         s.build_error = AudioError{AudioError::Kind::NotSupported, {}};
       }),
       48000.0, std::unexpected(std::string("The requested stream configuration is not supported by the device."))},
  };
  for (const auto& c : cases) {
    // Declared before the output, so it is destroyed after it; the output goes back to the host
    // for its rebuilds.
    FakeAudioHost host(c.setup);
    Reader reader;
    std::unique_ptr<shared_out::SharedOut> out;
    EXPECT_EQ(started(host, c.rate, out, reader), c.said);
  }
}

TEST(SharedOut, AnUnpluggedDeviceIsDroppedAndRebuiltHalfASecondLater) {
  FakeAudioHost host({});
  Reader reader;
  std::unique_ptr<shared_out::SharedOut> out;
  ASSERT_EQ(started(host, 48000.0, out, reader), std::string("Speakers"));
  // A tenth of a second of sound at 48 kHz shows that the stream runs before it is lost.
  ASSERT_TRUE(within(500ms, [&] { return host.frames() > 4800; }));
  // The capture starts before the unplugging, or the line about the loss could be written too
  // early to be caught.
  testing::internal::CaptureStderr();
  // Read before the unplugging, so the time measured cannot come out shorter than the keeper's
  // real wait.
  const auto lost = std::chrono::steady_clock::now();
  host.unplug();
  ASSERT_TRUE(within(3s, [&] { return out->rebuilds() == 1; }));
  const auto took = std::chrono::steady_clock::now() - lost;
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "audio error: The requested device is no longer available. For example, it has been unplugged.\n");
  EXPECT_GE(took, 500ms);
  // The first build and one rebuild: no further attempt was made in between.
  EXPECT_EQ(host.builds(), 2);
  // The ring was drained the while: the clock ran on.
  const auto before = reader.stats->pulled.load();
  EXPECT_TRUE(within(500ms, [&] { return reader.stats->pulled.load() > before + 4800; }));
}

TEST(SharedOut, AStalledStreamIsDroppedAfterASecondAndRebuilt) {
  FakeAudioHost host({});
  Reader reader;
  std::unique_ptr<shared_out::SharedOut> out;
  ASSERT_EQ(started(host, 48000.0, out, reader), std::string("Speakers"));
  ASSERT_TRUE(within(500ms, [&] { return host.frames() > 0; }));
  const auto stalled = std::chrono::steady_clock::now();
  host.stall();
  // While stalled the fake's stream calls nothing; the keeper's drain is
  // what moves `pulled` again, after the drop.
  const auto before = reader.stats->pulled.load();
  // 480 frames are 10 ms at 48 kHz, so this ends very soon after the drain begins and the time
  // taken is close to that of the drop.
  ASSERT_TRUE(within(3s, [&] { return reader.stats->pulled.load() > before + 480; }));
  const auto took = std::chrono::steady_clock::now() - stalled;
  // The bound is a little under a second, since the stream's last cycle may have come before the
  // time was read.
  EXPECT_GE(took, 950ms);
  EXPECT_LE(took, 1300ms);
  EXPECT_TRUE(within(3s, [&] { return out->rebuilds() == 1; }));
}

TEST(SharedOut, FailedRebuildsAreSaidOnceAndKeptUntilOneSucceeds) {
  FakeAudioHost host({});
  Reader reader;
  std::unique_ptr<shared_out::SharedOut> out;
  ASSERT_EQ(started(host, 48000.0, out, reader), std::string("Speakers"));
  // Set before the unplugging, so that the rebuild half a second after the loss already meets the
  // wrong rate. The stream in play is not lost by this but by the unplug below.
  host.set(setup([](FakeAudioHost::Setup& s) { s.config = OutConfig{44100, 2, "F32"}; }));
  testing::internal::CaptureStderr();
  host.unplug();
  // Well past the first rebuild, so what follows is checked in the failing state.
  std::this_thread::sleep_for(1800ms);
  const auto before = reader.stats->pulled.load();
  EXPECT_TRUE(within(500ms, [&] { return reader.stats->pulled.load() > before + 4800; }));
  // A failed attempt is not counted as a rebuild; its reason is kept in failing() until a build
  // succeeds.
  EXPECT_EQ(out->rebuilds(), 0u);
  EXPECT_EQ(out->failing(), "Speakers plays at 44100 Hz, not 48000");
  // Back to the plain setup, which the next attempt can build.
  host.set({});
  EXPECT_TRUE(within(2s, [&] { return out->rebuilds() == 1; }));
  EXPECT_EQ(out->failing(), std::nullopt);
  // The loss, then the first failed rebuild once, though several failed.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "audio error: The requested device is no longer available. For example, it has been unplugged.\n"
            "audio error: Speakers plays at 44100 Hz, not 48000\n");
}

TEST(SharedOut, ThePlayerTakesTheMixersRateAndRaisesTheDelayForItsBuffer) {
  FakeAudioHost host(setup([](FakeAudioHost::Setup& s) { s.period = 1024; }));
  FakeShared devices(host);
  // The rate is passed as 0, and the 48000 checked below comes from the device.
  auto player = Player::start(probe(std::make_shared<ProbeLog>()), 0.02, OutputMode::Shared, 0, devices);
  ASSERT_TRUE(player) << player.error();
  EXPECT_EQ(player->name(), "Speakers");
  EXPECT_EQ(player->rate(), 48000.0);
  // The period of 1024 frames and 480 more.
  EXPECT_EQ(player->delay(), 1504u);
  // 0.02 s at 48 kHz is 960 frames, less than the device's period of 1024, so the delay asked for
  // could not be kept.
  EXPECT_EQ(player->raised(), (std::pair<std::uint64_t, std::uint64_t>{1024, 960}));
}

}  // namespace
