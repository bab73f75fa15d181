/*
 * Hands out the settings a test has stored, and plays them through streams that each run one
 * thread. The mutex covers the stored settings, while running streams share the host's atomic
 * flags and frame counter by reference, so the host must outlive its streams.
 */
#include "platform/fake_audio.hpp"

#include <chrono>
#include <thread>
#include <vector>

namespace orvane::platform {

namespace {

class FakeStream final : public OutStream {
 public:
  // Destroying the stream stops and joins the thread, so neither callback runs afterwards; the
  // wait lasts up to about one period.
  FakeStream(std::uint32_t channels, double rate, std::uint32_t period, DataCallback data, ErrorCallback error,
             std::atomic<bool>& unplug, std::atomic<bool>& stall, std::atomic<std::uint64_t>& frames)
      : thread_([=, &unplug, &stall, &frames](std::stop_token token) {
          std::vector<float> buffer(std::size_t{period} * channels);
          const auto start = std::chrono::steady_clock::now();
          for (std::uint64_t k = 1; !token.stop_requested(); ++k) {
            // The exchange takes the flag down as it is read, so one unplug ends one stream.
            if (unplug.exchange(false)) {
              error(AudioError{AudioError::Kind::DeviceGone, {}});
              return;
            }
            if (!stall.load()) {
              data(buffer, channels);
              frames += period;
            }
            // Wake times count from the start, so delays do not add up: with 480 frames at 48000
            // Hz, round 3 ends at 30 ms.
            std::this_thread::sleep_until(start +
                                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(static_cast<double>(k * period) / rate)));
          }
        }) {}

 private:
  std::jthread thread_;
};

}  // namespace

void FakeAudioHost::set(Setup setup) {
  std::lock_guard lock(mutex_);
  setup_ = std::move(setup);
  // A stream already running calls back again from its next period.
  stall_.store(false);
}

std::optional<std::string> FakeAudioHost::default_output() {
  std::lock_guard lock(mutex_);
  return setup_.device;
}

std::expected<OutConfig, AudioError> FakeAudioHost::default_config() {
  std::lock_guard lock(mutex_);
  return setup_.config;
}

std::expected<std::unique_ptr<OutStream>, AudioError> FakeAudioHost::build(std::uint32_t channels, double rate,
                                                                           DataCallback data, ErrorCallback error) {
  std::lock_guard lock(mutex_);
  if (setup_.build_error) return std::unexpected(*setup_.build_error);
  ++builds_;
  stall_.store(false);
  return std::make_unique<FakeStream>(channels, rate, setup_.period, std::move(data), std::move(error), unplug_, stall_,
                                      frames_);
}

}  // namespace orvane::platform
