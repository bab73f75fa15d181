// The exclusive output's thread against a fake device: the one report, a
// hung wait dropping the stream and the silent re-openings, xruns counted
// as late periods.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "player/exclusive_out.hpp"

namespace {

using namespace orvane::player;
using namespace std::chrono_literals;
using orvane::platform::ExclusiveError;
using orvane::platform::ExclusivePcm;
using orvane::platform::PcmFormat;

// The test flips the flags and reads the counts while the output's thread uses them, hence the
// atomics. It outlives each FakePcm made on it, so the counts carry on across re-openings.
struct Device {
  std::atomic<bool> hung{false}, xrun{false}, busy{false};
  std::atomic<int> opens{0};
  std::atomic<std::uint64_t> periods{0};
};

class FakePcm final : public ExclusivePcm {
 public:
  explicit FakePcm(Device& d) : d_(d) {}
  const std::string& name() const noexcept override { return name_; }
  PcmFormat format() const noexcept override { return PcmFormat::S16; }
  std::uint32_t period() const noexcept override { return 144; }
  // Returns 0 after the whole timeout when hung, as a device that never gets ready would, and
  // otherwise 1 after 3 ms, the length of 144 frames at 48000 Hz.
  int wait(int timeout_ms) noexcept override {
    if (d_.hung) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
      return 0;
    }
    std::this_thread::sleep_for(3ms);
    return 1;
  }
  int write(const std::byte*) noexcept override {
    ++d_.periods;
    // The exchange clears the flag as it reads it, so setting it once fails exactly one write.
    return d_.xrun.exchange(false) ? -EPIPE : 0;
  }

 private:
  Device& d_;
  std::string name_ = "Speakers";
};

wasapi::Opener opener(Device& d) {
  return
      [&d](std::uint32_t, std::span<const PcmFormat>) -> std::expected<std::unique_ptr<ExclusivePcm>, ExclusiveError> {
        // Counted before any refusal, so the test sees attempts that fail too. A hung device also
        // refuses to open again, which keeps the output without a device until the flag is
        // cleared.
        ++d.opens;
        if (d.busy || d.hung) return std::unexpected(ExclusiveError{d.busy ? EBUSY : ENODEV, false, "Speakers"});
        return std::make_unique<FakePcm>(d);
      };
}

// Keeps its own share of the stats, so the test can read them once the RingReader has been moved
// into the output. The ring's producer goes away inside make() without a sample pushed.
struct Reader {
  std::shared_ptr<Stats> stats = std::make_shared<Stats>();
  RingReader make() {
    auto ring = make_ring<float>(4096);
    return RingReader(stats, std::move(ring.second), std::make_shared<Clock>(48000.0, false), std::make_shared<Wake>(),
                      48000.0);
  }
};

TEST(ExclusiveOut, ReportsOnceAndRecoversFromAHungDeviceInSilence) {
  Device d;
  Reader reader;
  std::atomic<int> late{0};
  OutputReport report;
  auto answer = report.get_future();
  // Declared after the device and the late counter, so it is destroyed before them; its opener and
  // callback refer to both.
  wasapi::ExclusiveOut out(
      opener(d), reader.make(), 48000.0, [&] { ++late; }, std::move(report));
  EXPECT_EQ(answer.get(), std::string("Speakers (exclusive: 3 ms at a time, 16 bits, dithered)"));
  std::this_thread::sleep_for(100ms);
  d.xrun = true;
  std::this_thread::sleep_for(50ms);
  EXPECT_GE(late.load(), 1);

  const auto hung = std::chrono::steady_clock::now();
  d.hung = true;
  // The wait times out after 500 ms; then the ring drains in 10 ms steps and
  // the device is tried again about every 500 ms.
  while (d.opens.load() < 2 && std::chrono::steady_clock::now() - hung < 3s) std::this_thread::sleep_for(2ms);
  // The start made the first open, so the loop ends at the first attempt to re-open: 500 ms for
  // the wait to time out and about 500 ms more before the try.
  EXPECT_GE(std::chrono::steady_clock::now() - hung, 1000ms);
  const auto pulled = reader.stats->pulled.load();
  std::this_thread::sleep_for(200ms);
  // At 48000 Hz, 200 ms is 9600 frames; asking for more than 4800 leaves slack for a loaded
  // machine. The ring must keep being drained with no device open.
  EXPECT_GT(reader.stats->pulled.load(), pulled + 4800);
  d.hung = false;
  const auto before = d.periods.load();
  // Long enough to take in the next attempt, as they come about 500 ms apart.
  std::this_thread::sleep_for(1s);
  EXPECT_GT(d.periods.load(), before);
}

TEST(ExclusiveOut, ADeviceInUseFailsTheStart) {
  Device d;
  d.busy = true;
  Reader reader;
  OutputReport report;
  auto answer = report.get_future();
  wasapi::ExclusiveOut out(
      opener(d), reader.make(), 48000.0, [] {}, std::move(report));
  EXPECT_EQ(answer.get(), std::unexpected(std::string("Speakers: in use by another program in exclusive mode")));
}

struct Card {
  std::atomic<bool> reachable{true}, muted{false};
  std::atomic<double> db{0.0};
};

struct FakeControl final : orvane::platform::VolumeControl {
  explicit FakeControl(Card& c) : card(c) {}
  std::optional<bool> muted() override { return card.muted.load(); }
  std::optional<double> scalar() override { return 0.5; }
  std::optional<double> db() override { return card.db.load(); }
  Card& card;
};

// A null control stands for a card out of reach. The id asked for is noted only when the caller
// passes a string, and both card and string must outlive the opener.
wasapi::VolumeOpener volume_of(Card& card, std::string* asked = nullptr) {
  return [&card, asked](const std::string& id) -> std::unique_ptr<orvane::platform::VolumeControl> {
    if (asked) *asked = id;
    if (!card.reachable) return nullptr;
    return std::make_unique<FakeControl>(card);
  };
}

// Polls for at least two seconds before giving up. The tolerance is needed because -6.0206 dB is
// only nearly a half: 10^(-6.0206 / 20) is about 0.5.
bool wait_for_gain(const std::atomic<float>& gain, float want) {
  for (int i = 0; i < 2000; ++i) {
    if (std::fabs(gain.load() - want) < 1e-4f) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(ExclusiveOut, TheWatcherFollowsTheCardsVolumeOrLeavesFullGain) {
  Card card;
  card.db = -6.0206;
  std::atomic<bool> stop{false};
  // Starts at 0.0, so reaching 0.5 shows that the watcher wrote it.
  std::atomic<float> gain{0.0f};
  std::string asked;
  std::jthread watcher([&] { wasapi::watch_volume(volume_of(card, &asked), "hw:3", stop, gain); });
  EXPECT_TRUE(wait_for_gain(gain, 0.5f));
  // A plain string written by the watcher's thread, read only after the gain has arrived, which
  // the watcher can set only once the opener has run.
  EXPECT_EQ(asked, "hw:3");
  card.muted = true;
  EXPECT_TRUE(wait_for_gain(gain, 0.0f));
  card.muted = false;
  EXPECT_TRUE(wait_for_gain(gain, 0.5f));
  stop = true;
  watcher.join();

  // A control out of reach would leave the stream silent at the cell's 0.0.
  card.reachable = false;
  std::atomic<bool> never{false};
  std::atomic<float> unreached{0.0f};
  wasapi::watch_volume(volume_of(card), "hw:3", never, unreached);  // returns at once
  EXPECT_EQ(unreached.load(), 1.0f);
}

// A float device keeping the last period it was given.
class FloatPcm final : public ExclusivePcm {
 public:
  explicit FloatPcm(bool soft) : soft_(soft) {}
  const std::string& name() const noexcept override { return name_; }
  PcmFormat format() const noexcept override { return PcmFormat::Float; }
  std::uint32_t period() const noexcept override { return 144; }
  bool soft_volume() const noexcept override { return soft_; }
  const std::string& device_id() const noexcept override { return id_; }
  int wait(int) noexcept override {
    std::this_thread::sleep_for(3ms);
    return 1;
  }
  int write(const std::byte* bytes) noexcept override {
    std::lock_guard lock(mutex);
    // 144 frames of two channels make 288 floats.
    last.resize(288);
    std::memcpy(last.data(), bytes, 288 * sizeof(float));
    return 0;
  }
  // Static because the output owns the device and the test has no handle on it. Every instance
  // shares the pair, so the cases must run one after another.
  static inline std::mutex mutex;
  static inline std::vector<float> last;

 private:
  bool soft_;
  std::string name_ = "Speakers", id_ = "hw:0";
};

TEST(ExclusiveOut, TheCardsVolumeScalesWhatASoftVolumeDeviceGets) {
  struct Case {
    const char* name;
    bool soft;
    bool reachable;
    // What each sample should be: the 0.5 fed in times the gain. At -6.0206 dB that is 0.5 * 0.5 =
    // 0.25; with a gain of 1 it stays 0.5.
    float level;
  };
  const Case cases[] = {
      {"a hardware volume is the card's business", false, true, 0.5f},
      {"a soft volume at -6 dB is ours to apply", true, true, 0.25f},
      {"an unreachable control leaves full gain", true, false, 0.5f},
  };
  for (const auto& c : cases) {
    Card card;
    card.db = -6.0206;
    card.reachable = c.reachable;
    auto stats = std::make_shared<Stats>();
    auto [producer, consumer] = make_ring<float>(8192);
    RingReader reader(stats, std::move(consumer), std::make_shared<Clock>(48000.0, false), std::make_shared<Wake>(),
                      48000.0);
    // Keeps the ring topped up, so a shortfall does not put zeros into the period being checked.
    // Declared after the producer, it is stopped and joined before the producer goes.
    std::jthread feed([&p = producer](std::stop_token token) {
      while (!token.stop_requested()) {
        while (p.free() > 0) p.push(0.5f);
        std::this_thread::sleep_for(1ms);
      }
    });
    OutputReport report;
    auto answer = report.get_future();
    const bool soft = c.soft;
    wasapi::ExclusiveOut out(
        [soft](std::uint32_t,
               std::span<const PcmFormat>) -> std::expected<std::unique_ptr<ExclusivePcm>, ExclusiveError> {
          return std::make_unique<FloatPcm>(soft);
        },
        std::move(reader), 48000.0, [] {}, std::move(report), volume_of(card));
    ASSERT_TRUE(answer.get().has_value()) << c.name;
    bool steady = false;
    // Tries again until a whole period sits at the level, since early ones may come before the
    // gain has settled. The sleep comes before the lock, so the device's write is not held up
    // meanwhile.
    for (int i = 0; i < 2000 && !steady; ++i) {
      std::this_thread::sleep_for(1ms);
      std::lock_guard lock(FloatPcm::mutex);
      steady = !FloatPcm::last.empty() &&
               std::ranges::all_of(FloatPcm::last, [&](float v) { return std::fabs(v - c.level) < 1e-4f; });
    }
    EXPECT_TRUE(steady) << c.name;
    // Declared after the output, so it is released before the output is destroyed; a write waiting
    // on the mutex can then finish.
    std::lock_guard lock(FloatPcm::mutex);
    FloatPcm::last.clear();
  }
}

}  // namespace
