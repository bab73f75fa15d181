// The player's host side: the frames the host asks for, its events at their
// sample offsets, velocities through the touch table, the mute ramp, the
// clock and the latency the host is told.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "player/player.hpp"
#include "test_engines.hpp"
#include "threads_named.hpp"

namespace {

using orvane::player::HostRender;
using orvane::player::OutputMode;
using orvane::player::Player;
using orvane::player::Renderer;
using orvane_core::EventKind;

// Every call the renderer makes of its engine: piece sizes with the
// renderer's position at the call (which shows `done` ran after the piece
// before), and every event with the engine frame it lands on.
struct Calls {
  std::vector<std::pair<std::size_t, std::uint64_t>> pieces;  // (frames, renderer position)
  std::vector<orvane::test::Heard> heard;
  const Renderer* watch = nullptr;
};

class Recording final : public orvane_core::Engine {
 public:
  explicit Recording(std::shared_ptr<Calls> calls, float level) : calls_(std::move(calls)), level_(level) {}
  void event(std::size_t offset, EventKind word) override { event_on(offset, 0, word); }
  void event_on(std::size_t offset, std::uint8_t channel, EventKind word) override {
    calls_->heard.push_back({frame_ + offset, channel, word});
  }
  void process(std::span<float> left, std::span<float> right) override { process_piece(left, right); }
  void process_piece(std::span<float> left, std::span<float> right) override {
    calls_->pieces.emplace_back(left.size(), calls_->watch ? calls_->watch->rendered() : 0);
    std::fill(left.begin(), left.end(), level_);
    std::fill(right.begin(), right.end(), -level_);
    frame_ += left.size();
  }
  bool idle() const override { return false; }
  std::size_t active_voices() const override { return 0; }

 private:
  std::shared_ptr<Calls> calls_;
  std::uint64_t frame_ = 0;
  float level_;
};

struct Host {
  Player player;
  HostRender host;
  std::shared_ptr<Calls> calls;
};

Host host_with(double delay, std::uint32_t rate, float level = 0.1f) {
  auto calls = std::make_shared<Calls>();
  auto player = Player::start(std::make_unique<Recording>(calls, level), delay, OutputMode::Host, rate);
  EXPECT_TRUE(player) << player.error();
  auto host = player->take_host();
  EXPECT_TRUE(host);
  calls->watch = &host->renderer();
  return Host{std::move(*player), std::move(*host), calls};
}

void render(HostRender& host, std::size_t n) {
  std::vector<float> left(n), right(n);
  host.render(left, right);
}

TEST(HostRender, RendersTheHostsBlockInPiecesOfAtMost1024Frames) {
  auto h = host_with(0.0, 48000);
  const auto pulls = h.player.stats()->cycles.load();
  render(h.host, 2500);
  using P = std::pair<std::size_t, std::uint64_t>;
  EXPECT_EQ(h.calls->pieces, (std::vector<P>{{1024, 0}, {1024, 1024}, {452, 2048}}));
  EXPECT_EQ(h.host.renderer().rendered(), 2500u);
  EXPECT_EQ(h.player.clock()->now(), 2500u);
  EXPECT_EQ(h.player.stats()->cycles.load(), pulls + 1);

  // A block of 0 frames takes the waiting commands and counts the pull; the
  // clock stays.
  h.player.set_engine(std::make_unique<Recording>(std::make_shared<Calls>(), 0.0f));
  render(h.host, 0);
  EXPECT_EQ(h.host.renderer().engines(), 2u);
  EXPECT_EQ(h.player.stats()->cycles.load(), pulls + 2);
  EXPECT_EQ(h.player.clock()->now(), 2500u);
  EXPECT_EQ(h.calls->pieces.size(), 3u);
}

TEST(HostRender, StampsEventsWithThePositionAndTheDelay) {
  struct Case {
    double delay;
    std::uint64_t before, offset, lands;
  };
  // 0.01 s at 48 kHz is 480 frames.
  const Case cases[] = {{0.0, 0, 0, 0}, {0.0, 300, 0, 300}, {0.0, 300, 17, 317}, {0.01, 300, 0, 780}};
  for (const auto& c : cases) {
    auto h = host_with(c.delay, 48000);
    render(h.host, c.before);
    h.host.event(c.offset, 3, EventKind::note_off(60));
    ASSERT_EQ(h.host.renderer().queued(), 1u);
    render(h.host, 2000);
    ASSERT_EQ(h.calls->heard.size(), 1u) << c.delay << " " << c.before;
    EXPECT_EQ(h.calls->heard[0].frame, c.lands) << c.delay << " " << c.before << " " << c.offset;
    EXPECT_EQ(h.calls->heard[0].channel, 3);
  }
}

TEST(HostRender, NoteOnsGoThroughTheVelocityTable) {
  auto h = host_with(0.0, 48000);
  auto& map = *h.player.velocity();
  map.table[100].store(80);
  const struct {
    EventKind sent;
    EventKind heard;
    std::uint32_t last_before, last_after;
  } cases[] = {
      {EventKind::note_on(60, 100), EventKind::note_on(60, 80), 0x0003'1234, 0x0004'6450},
      // The count wraps after 0xFFFF hits.
      {EventKind::note_on(61, 100), EventKind::note_on(61, 80), 0xFFFF'0000, 0x0000'6450},
      // A velocity above 127 is looked up by its low seven bits.
      {EventKind::note_on(62, 228), EventKind::note_on(62, 80), 0, 0x0001'E450},
      // Velocity 0 is a note-off: unchanged and not counted.
      {EventKind::note_on(63, 0), EventKind::note_on(63, 0), 0x0007'0101, 0x0007'0101},
      {EventKind::controller(7, 100), EventKind::controller(7, 100), 0x0007'0101, 0x0007'0101},
  };
  for (const auto& c : cases) {
    map.last.store(c.last_before);
    h.calls->heard.clear();
    h.host.event(0, 0, c.sent);
    render(h.host, 64);
    ASSERT_EQ(h.calls->heard.size(), 1u);
    EXPECT_EQ(h.calls->heard[0].word.raw(), c.heard.raw()) << std::hex << c.sent.raw();
    EXPECT_EQ(map.last.load(), c.last_after) << std::hex << c.sent.raw();
  }
}

TEST(HostRender, MutingRampsOver5Milliseconds) {
  auto h = host_with(0.0, 48000, 0.1f);
  // Past the limiter's look-ahead the output is the engine's steady level.
  std::vector<float> left(1000), right(1000);
  h.host.render(left, right);
  const float steady = left.back();
  ASSERT_GT(steady, 0.05f);
  ASSERT_EQ(right.back(), -steady);

  for (const bool mute : {true, false}) {
    h.player.stats()->muted.store(mute);
    h.host.render(left, right);
    // Frame j has moved j + 1 steps of 1/240: the first frame is already
    // one step down, and frame 239 is at the target.
    for (std::size_t j = 0; j < left.size(); ++j) {
      const double moved = std::min(static_cast<double>(j + 1) / 240.0, 1.0);
      const double gain = mute ? 1.0 - moved : moved;
      ASSERT_NEAR(left[j], steady * gain, 2e-6) << mute << " " << j;
      ASSERT_EQ(right[j], -left[j]) << mute << " " << j;
    }
    EXPECT_EQ(left[239], mute ? 0.0f : steady);
    EXPECT_NE(left[238], mute ? 0.0f : steady);
    EXPECT_EQ(left.back(), mute ? 0.0f : steady);
    EXPECT_EQ(h.host.gain(), mute ? 0.0f : 1.0f);
  }
}

TEST(HostRender, TellsTheDelayAndTheLimitersLookAheadAsItsLatency) {
  const struct {
    double delay;
    std::uint32_t rate;
    std::uint64_t latency;
  } cases[] = {{0.0, 48000, 240}, {0.0, 44100, 220}, {0.01, 48000, 720}, {0.01, 44100, 661}};
  for (const auto& c : cases) EXPECT_EQ(host_with(c.delay, c.rate).host.latency(), c.latency) << c.rate;
}

TEST(HostRender, IsTakenOnceAndOutlivesItsPlayer) {
  using orvane::test::probe;
  using orvane::test::ProbeLog;
  auto first = std::make_shared<ProbeLog>();
  auto player = Player::start(probe(first), 0.0, OutputMode::Host, 48000);
  ASSERT_TRUE(player);
  auto host = player->take_host();
  ASSERT_TRUE(host);
  EXPECT_FALSE(player->take_host());
  // The engine it replaces rings out (six seconds at most) and goes to the
  // reaper, which the host side carries: it still destroys it once the
  // player has gone.
  player->set_engine(probe(std::make_shared<ProbeLog>()));
  // Dropping the player joins no thread: the reaper stays with the host side.
  // (The reaper names itself once it runs.)
  for (int k = 0; k < 400 && orvane::test::threads_named("orvane reaper").empty(); ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto reapers = orvane::test::threads_named("orvane reaper").size();
  ASSERT_GE(reapers, 1u);
  { const Player gone = std::move(*player); }
  EXPECT_EQ(orvane::test::threads_named("orvane reaper").size(), reapers);
  std::vector<float> left(48000), right(48000);
  for (int k = 0; k < 7; ++k) host->render(left, right);
  EXPECT_EQ(host->renderer().engines(), 1u);
  for (int k = 0; k < 1000 && !first->destroyed; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(first->destroyed);
  host.reset();
  EXPECT_EQ(orvane::test::threads_named("orvane reaper").size(), reapers - 1);
}

// One song in host blocks of every size, and through the renderer driven
// directly in 128-frame pieces: the same samples, bit for bit.
TEST(HostRender, BlockSizesDoNotChangeTheSound) {
  using orvane::test::probe;
  using orvane::test::ProbeLog;
  struct Note {
    std::uint64_t frame;
    std::uint8_t channel;
    EventKind word;
  };
  std::vector<Note> song;
  for (int k = 0; k < 40; ++k) {
    const auto at = static_cast<std::uint64_t>(k * 977 + (k % 3) * 51);
    const auto key = static_cast<std::uint8_t>(48 + (k * 7) % 30);
    song.push_back({at, static_cast<std::uint8_t>(k % 2), EventKind::note_on(key, static_cast<std::uint8_t>(30 + k))});
    song.push_back(
        {at + 2500 + static_cast<std::uint64_t>(k) * 13, static_cast<std::uint8_t>(k % 2), EventKind::note_off(key)});
  }
  std::ranges::sort(song, {}, &Note::frame);
  constexpr std::size_t kFrames = 48000;
  const auto start = [] {
    auto player = Player::start(probe(std::make_shared<ProbeLog>(), {.sines = true}), 0.0, OutputMode::Host, 48000);
    EXPECT_TRUE(player);
    auto host = player->take_host();
    return std::pair{std::move(*player), std::move(*host)};
  };

  std::vector<float> want_left(kFrames), want_right(kFrames);
  {
    auto [player, host] = start();
    auto& r = host.renderer();
    for (const auto& n : song) r.schedule(n.frame, n.channel, n.word);
    for (std::size_t at = 0; at < kFrames; at += 128) {
      r.take();
      r.render(128);
      std::ranges::copy(r.out_left().first(128), want_left.begin() + static_cast<std::ptrdiff_t>(at));
      std::ranges::copy(r.out_right().first(128), want_right.begin() + static_cast<std::ptrdiff_t>(at));
      r.done(128);
    }
  }
  double energy = 0.0;
  for (float s : want_left) energy += double{s} * s;
  ASSERT_GT(energy, 1.0);

  for (const std::size_t block : {37u, 128u, 512u, 4096u}) {
    auto [player, host] = start();
    std::vector<float> left(kFrames), right(kFrames);
    std::size_t next = 0;
    for (std::size_t at = 0; at < kFrames; at += block) {
      const std::size_t n = std::min(block, kFrames - at);
      for (; next < song.size() && song[next].frame < at + n; ++next)
        host.event(song[next].frame - at, song[next].channel, song[next].word);
      host.render(std::span(left).subspan(at, n), std::span(right).subspan(at, n));
    }
    EXPECT_EQ(left, want_left) << block;
    EXPECT_EQ(right, want_right) << block;
  }
}

}  // namespace
