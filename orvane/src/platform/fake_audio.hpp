#pragma once
// A fake audio host for tests: a device whose name, configuration and
// build failures are set by the test, and whose stream calls back in
// periods paced by the wall clock until the test unplugs or stalls it.
#include <atomic>
#include <mutex>

#include "platform/audio.hpp"

namespace orvane::platform {

class FakeAudioHost final : public AudioHost {
 public:
  struct Setup {
    std::optional<std::string> device = std::string("Speakers");
    std::expected<OutConfig, AudioError> config = OutConfig{48000, 2, "F32"};
    std::optional<AudioError> build_error;
    std::uint32_t period = 480;  // frames per callback
  };

  explicit FakeAudioHost(Setup setup) : setup_(std::move(setup)) {}

  void set(Setup setup);
  // The running stream reports the device gone and ends.
  void unplug() noexcept { unplug_.store(true); }
  // The running stream stops calling back, without a word.
  void stall() noexcept { stall_.store(true); }
  int builds() const noexcept { return builds_.load(); }
  std::uint64_t frames() const noexcept { return frames_.load(); }

  std::optional<std::string> default_output() override;
  std::expected<OutConfig, AudioError> default_config() override;
  std::expected<std::unique_ptr<OutStream>, AudioError> build(std::uint32_t channels, double rate, DataCallback data,
                                                              ErrorCallback error) override;

 private:
  std::mutex mutex_;
  Setup setup_;
  std::atomic<bool> unplug_{false}, stall_{false};
  std::atomic<int> builds_{0};
  std::atomic<std::uint64_t> frames_{0};
};

}  // namespace orvane::platform
