// The player with its threads running: the silent output and a fake device
// drain the ring while live sources send from threads of their own. What
// comes out is checked against the offline driver's render of the same
// events; the rest makes the threads meet where they meet in use (channels,
// the ring, the clock, Stats, Keys) for the thread sanitizer to watch.
#include <gtest/gtest.h>

#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/midi.hpp"
#include "mix/layers.hpp"
#include "mix/offline.hpp"
#include "player/player.hpp"
#include "test_engines.hpp"

namespace {

using namespace orvane::player;
using namespace std::chrono_literals;
using orvane::test::probe;
using orvane::test::ProbeLog;
using orvane::test::ProbeSettings;
using orvane_core::EventKind;

struct Take {
  std::vector<float> left, right;
  std::vector<Event> events;
  std::optional<std::uint64_t> end;
  bool well_formed = true;  // Start first, End last, once each
};

// Takes records until the take ends or `most` has passed.
Take take_from(Player& player, std::chrono::milliseconds most) {
  Take t;
  bool started = false;
  const auto give_up = std::chrono::steady_clock::now() + most;
  while (!t.end && std::chrono::steady_clock::now() < give_up) {
    auto rec = player.records().try_recv();
    if (!rec) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    if (auto* s = std::get_if<Start>(&*rec)) {
      t.well_formed = t.well_formed && !started;
      started = true;
      for (std::size_t i = 0; i + 1 < s->preroll.size(); i += 2) {
        t.left.push_back(s->preroll[i]);
        t.right.push_back(s->preroll[i + 1]);
      }
    } else if (auto* a = std::get_if<Audio>(&*rec)) {
      t.well_formed = t.well_formed && started;
      for (std::size_t i = 0; i + 1 < a->samples.size(); i += 2) {
        t.left.push_back(a->samples[i]);
        t.right.push_back(a->samples[i + 1]);
      }
    } else if (auto* e = std::get_if<Event>(&*rec)) {
      t.well_formed = t.well_formed && started;
      t.events.push_back(*e);
    } else if (auto* d = std::get_if<End>(&*rec)) {
      t.end = d->trim;
    }
  }
  return t;
}

// Four players on four channels, a fifth thread watching the keys and the
// meters: the take of it, replayed through the offline driver in whole blocks
// on a fresh engine, gives the same samples, so every event sounded at the
// frame it was recorded at.
TEST(SilentPlayer, PlaysWhatTheOfflineDriverRendersOfTheSameEvents) {
  const ProbeSettings sines{.never_idle = false, .sines = true};
  auto player = Player::start(probe(std::make_shared<ProbeLog>(), sines), 0.02, OutputMode::Silent, 0);
  ASSERT_TRUE(player) << player.error();
  EXPECT_EQ(player->name(), "silent output");
  EXPECT_TRUE(player->small());
  EXPECT_EQ(player->delay(), 960u);
  EXPECT_FALSE(player->raised());
  EXPECT_EQ(player->stats()->device_frames.load(), 480u);

  player->commands().send(capture_start(std::nullopt));
  std::this_thread::sleep_for(50ms);
  std::atomic<bool> done{false};
  std::vector<std::jthread> hands;
  for (std::uint8_t c = 0; c < 4; ++c) {
    hands.emplace_back([&, c] {
      const auto stamp = [&] { return player->clock()->now() + player->delay(); };
      for (int i = 0; i < 12; ++i) {
        const auto note = static_cast<std::uint8_t>(48 + 7 * c + i % 5);
        player->events().send({stamp(), c, EventKind::note_on(note, static_cast<std::uint8_t>(60 + 5 * i))});
        std::this_thread::sleep_for(std::chrono::milliseconds(7 + 3 * c));
        player->events().send({stamp(), c, EventKind::note_off(note)});
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + c));
      }
    });
  }
  std::jthread watcher([&] {
    while (!done.load()) {
      (void)player->keys()->at(player->clock()->now());
      (void)player->stats()->voices.load();
      (void)player->stats()->peak_left.exchange(0.0f);
      std::this_thread::sleep_for(1ms);
    }
  });
  for (auto& h : hands) h.join();
  std::this_thread::sleep_for(300ms);
  player->commands().send(capture_stop());
  player->commands().send(capture_stop());
  Take take = take_from(*player, 5000ms);
  done = true;
  watcher.join();
  player = std::unexpected(std::string());  // drops the player: its threads end

  ASSERT_TRUE(take.end.has_value());
  EXPECT_EQ(*take.end, 0u);
  EXPECT_TRUE(take.well_formed);
  ASSERT_EQ(take.events.size(), 4u * 12 * 2);

  std::vector<orvane_core::midi::Event> events;
  for (const auto& e : take.events) events.push_back({static_cast<double>(e.time) / 48000.0, e.channel, e.word});
  orvane_core::mix::Channels offline;
  {
    orvane::test::Probe fresh(std::make_shared<ProbeLog>(), sines);
    offline = orvane_core::mix::render_offline_timed(fresh, events, 48000.0, 1.0, nullptr);
  }
  // The offline render ends once the engine is idle; the take went on in
  // silence until it was stopped. The offline render's last 10 ms fade out
  // (live renders are not faded): there it is never louder than the take.
  std::size_t differing = 0;
  double loudest = 0.0;
  const std::size_t faded = offline.left.size() - std::min<std::size_t>(offline.left.size(), 480);
  for (std::size_t i = 0; i < take.left.size(); ++i) {
    const bool in = i < offline.left.size();
    const float l = in ? static_cast<float>(offline.left[i]) : 0.0f,
                r = in ? static_cast<float>(offline.right[i]) : 0.0f;
    if (in && i >= faded)
      differing += std::fabs(l) > std::fabs(take.left[i]) || std::fabs(r) > std::fabs(take.right[i]);
    else
      differing += l != take.left[i] || r != take.right[i];
    loudest = std::max(loudest, static_cast<double>(std::fabs(l)));
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_GT(offline.left.size(), take.left.size() / 2);
  EXPECT_GT(loudest, 0.05);
}

// A device of our own making: a thread that asks the ring for `frames` a
// cycle every millisecond (faster than real time: the player only needs the
// cycles), after reporting its name.
class FakeDevices final : public Devices {
 public:
  explicit FakeDevices(std::size_t frames, bool runs = true) : frames_(frames), runs_(runs) {}
  std::expected<double, std::string> rate(OutputMode) override { return 48000.0; }
  std::unique_ptr<OutputSide> start(OutputMode, RingReader reader, double, OutputReport report) override {
    ring_samples = reader.capacity();
    report.set_value(std::string("a fake device"));
    if (!runs_) return nullptr;
    return std::make_unique<Side>(std::move(reader), frames_);
  }
  std::size_t ring_samples = 0;

 private:
  struct Side final : OutputSide {
    Side(RingReader reader, std::size_t frames)
        : thread([reader = std::move(reader), frames](std::stop_token stop) mutable {
            std::vector<float> buffer(2 * frames);
            while (!stop.stop_requested()) {
              reader.fill(buffer, 2);
              std::this_thread::sleep_for(1ms);
            }
          }) {}
    std::jthread thread;
  };
  std::size_t frames_;
  bool runs_;
};

TEST(DevicePlayer, TheDelayFloorsAndTheRaiseForTheDevicesBuffer) {
  struct Case {
    OutputMode mode;
    double delay;
    bool pieces;
    std::size_t device;
    std::uint64_t want;
    bool small;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> raised;
    std::size_t ring;
  };
  using Raise = std::pair<std::uint64_t, std::uint64_t>;
  const Case cases[] = {
      {OutputMode::Exclusive, 0.02, true, 240, 960, true, std::nullopt, 26'496},
      {OutputMode::Exclusive, 0.01, true, 240, 720, true, std::nullopt, 2 * 720 + 24'576},
      {OutputMode::Exclusive, 0.06, true, 240, 2880, false, std::nullopt, 2 * 2880 + 24'576},
      {OutputMode::Exclusive, 0.02, false, 240, 2160, false, std::nullopt, 2 * 2160 + 24'576},
      {OutputMode::Shared, 0.01, true, 240, 960, true, std::nullopt, 26'496},
      {OutputMode::Shared, 0.02, true, 1024, 1504, true, Raise{1024, 960}, 26'496},
      {OutputMode::Shared, 0.02, true, 480, 960, true, std::nullopt, 26'496},
      {OutputMode::Shared, 0.02, true, 16'384, 960 + 8192, true, Raise{16'384, 960}, 26'496},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.mode) << " " << c.delay << " " << c.device);
    FakeDevices devices(c.device);
    auto player = Player::start(probe(std::make_shared<ProbeLog>(), ProbeSettings{.pieces = c.pieces}), c.delay, c.mode,
                                0, devices);
    ASSERT_TRUE(player) << player.error();
    EXPECT_EQ(player->name(), "a fake device");
    EXPECT_EQ(player->delay(), c.want);
    EXPECT_EQ(player->small(), c.small);
    EXPECT_EQ(player->raised(), c.raised);
    EXPECT_EQ(devices.ring_samples, c.ring);
    // The render thread runs: the ring is kept filled a delay ahead.
    const auto give_up = std::chrono::steady_clock::now() + 2s;
    while (player->stats()->rendered.load() < 4096 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(1ms);
    EXPECT_GE(player->stats()->rendered.load(), 4096u);
  }
}

TEST(DevicePlayer, AnOutputThatNeverRunsIsWaitedForNoLongerThan400Ms) {
  FakeDevices devices(1024, false);
  const auto t0 = std::chrono::steady_clock::now();
  auto player = Player::start(probe(std::make_shared<ProbeLog>()), 0.02, OutputMode::Shared, 0, devices);
  const auto waited = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(player) << player.error();
  EXPECT_GE(waited, 390ms);
  EXPECT_EQ(player->delay(), 960u);
  EXPECT_FALSE(player->raised());
  EXPECT_TRUE(player->has_render_thread());
}

// Under ThreadSanitizer, and under AddressSanitizer on a busy machine, the
// render thread runs several times slower than real time; swaps as often as
// in the plain build would then pile up ringing engines (all but the two
// newest fade out over a quarter second of rendered sound) faster than it
// renders them away.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr auto kCommandGap = 30ms;
#else
constexpr auto kCommandGap = 7ms;
#endif

// Everything at once, for the sanitizer: events from three threads, commands
// (swaps, layer changes, captures, all sound off) from a fourth, the
// application's controls and meters from a fifth, while the silent output
// drains the ring; then the player is dropped with all of it in flight. The
// threads hold what live sources hold: copies of the senders and of the
// shared records, never the player itself.
TEST(SilentPlayer, ThreadsMeetOnlyWhereTheyShould) {
  auto mix = std::make_unique<orvane_core::mix::LayerMix>(48000.0);
  mix->set(0, probe(std::make_shared<ProbeLog>(), ProbeSettings{.never_idle = false, .sines = true}), {});
  auto player = Player::start(std::move(mix), 0.02, OutputMode::Silent, 0);
  ASSERT_TRUE(player) << player.error();
  const auto events = player->events();
  const auto commands = player->commands();
  const auto clock = player->clock();
  const auto stats = player->stats();
  const auto keys = player->keys();
  const std::uint64_t delay = player->delay();
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> refused{0};
  std::vector<std::jthread> threads;
  for (std::uint8_t c = 0; c < 3; ++c)
    threads.emplace_back([&, c] {
      for (int i = 0; !done.load(); ++i) {
        const std::uint64_t at = clock->now() + delay + static_cast<std::uint64_t>(i % 7) * 100;
        const auto note = static_cast<std::uint8_t>(40 + (i * 5 + c) % 40);
        if (!events.send({at, static_cast<std::uint8_t>(c | (i % 4 == 0 ? kFileEvent : 0)),
                          i % 2 == 0 ? EventKind::note_on(note, 90) : EventKind::note_off(note)}))
          ++refused;
        std::this_thread::sleep_for(1ms);
      }
    });
  threads.emplace_back([&] {
    for (int i = 0; !done.load(); ++i) {
      switch (i % 5) {
        case 0: {
          auto next = std::make_unique<orvane_core::mix::LayerMix>(48000.0);
          next->set(1, probe(std::make_shared<ProbeLog>(), ProbeSettings{.sines = true}), {});
          commands.send(SetEngine{std::move(next)});
          break;
        }
        case 1:
          commands.send(OnLayers{[](orvane_core::mix::LayerMix& m) { m.silence(1, false); }});
          break;
        case 2:
          commands.send(capture_start(0.05));
          break;
        case 3:
          commands.send(capture_stop());
          break;
        default:
          commands.send(AllSoundOff{});
      }
      std::this_thread::sleep_for(kCommandGap);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; !done.load(); ++i) {
      stats->volume_db.store(static_cast<float>(i % 7) - 3.0f);
      stats->muted.store(i % 10 == 0);
      stats->file_channels.store(static_cast<std::uint16_t>(1u << (i % 16)));
      (void)stats->reduction_db.exchange(0.0f);
      (void)stats->peak_right.exchange(0.0f);
      {
        std::lock_guard lock(stats->report_mutex);
        if (stats->report) (void)stats->report->load;
      }
      {
        std::lock_guard lock(stats->underrun_mutex);
        (void)stats->underrun_at.size();
      }
      (void)keys->at(clock->now());
      std::this_thread::sleep_for(1ms);
    }
  });
  std::size_t records = 0;
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < until) {
    while (player->records().try_recv()) ++records;
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_GT(stats->rendered.load(), 24'000u);
  EXPECT_GT(records, 0u);
  player = std::unexpected(std::string());  // dropped with everything in flight
  std::this_thread::sleep_for(20ms);
  done = true;
  threads.clear();
  // Sends after the drop are refused, not kept.
  EXPECT_GT(refused.load(), 0u);
}

}  // namespace

namespace {

// Captures that say on which thread they are let go of: a closure run on
// the render thread must be freed by the reaper, never where it ran.
struct Witness {
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> threads;
  };
  std::shared_ptr<Seen> seen;
  std::array<char, 256> bulk{};  // too big to sit inside the closure
  explicit Witness(std::shared_ptr<Seen> s) : seen(std::move(s)) {}
  Witness(Witness&&) noexcept = default;
  ~Witness() {
    if (!seen) return;
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    const std::lock_guard lock(seen->mutex);
    seen->threads.emplace_back(name);
  }
};

}  // namespace

TEST(SilentPlayer, RunClosuresAreFreedByTheReaper) {
  auto player = Player::start(probe(std::make_shared<ProbeLog>()), 0.02, OutputMode::Silent, 0);
  ASSERT_TRUE(player) << player.error();
  auto seen = std::make_shared<Witness::Seen>();
  constexpr int kClosures = 20;
  for (int i = 0; i < kClosures; ++i) {
    player->layers([w = Witness(seen)](orvane_core::mix::LayerMix&) { (void)w.bulk[0]; });
    std::this_thread::sleep_for(2ms);
  }
  for (int i = 0; i < 200; ++i) {
    {
      const std::lock_guard lock(seen->mutex);
      if (seen->threads.size() >= kClosures) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  const std::lock_guard lock(seen->mutex);
  ASSERT_EQ(seen->threads.size(), static_cast<std::size_t>(kClosures));
  for (const std::string& t : seen->threads) EXPECT_EQ(t, "orvane reaper");
  EXPECT_EQ(player->stats()->pool_full.load(), 0u);
}
