// The exclusive output's thread against a fake device: the one report, a
// hung wait dropping the stream and the silent re-openings, xruns counted
// as late periods.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "player/exclusive_out.hpp"

namespace {

using namespace orvane::player;
using namespace std::chrono_literals;
using orvane::platform::ExclusiveError;
using orvane::platform::ExclusivePcm;
using orvane::platform::PcmFormat;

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
    return d_.xrun.exchange(false) ? -EPIPE : 0;
  }

 private:
  Device& d_;
  std::string name_ = "Speakers";
};

wasapi::Opener opener(Device& d) {
  return
      [&d](std::uint32_t, std::span<const PcmFormat>) -> std::expected<std::unique_ptr<ExclusivePcm>, ExclusiveError> {
        ++d.opens;
        if (d.busy || d.hung) return std::unexpected(ExclusiveError{d.busy ? EBUSY : ENODEV, false, "Speakers"});
        return std::make_unique<FakePcm>(d);
      };
}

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
  EXPECT_GE(std::chrono::steady_clock::now() - hung, 1000ms);
  const auto pulled = reader.stats->pulled.load();
  std::this_thread::sleep_for(200ms);
  EXPECT_GT(reader.stats->pulled.load(), pulled + 4800);
  d.hung = false;
  const auto before = d.periods.load();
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

}  // namespace
