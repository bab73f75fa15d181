#pragma once
// The shared output: the player's sound through the system mixer, on the
// default output at the player's rate in f32. ALSA serves it (`default`,
// with PipeWire or PulseAudio behind it where they run). A keeper thread
// builds the stream, reports once the device's name or the error text, then
// keeps it alive: a stream that reports a loss or stops calling back for
// more than a second is dropped and rebuilt every half second, and while
// there is none the keeper drains the ring at the wall clock's pace so the
// render thread and the audio clock run on.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/audio.hpp"
#include "player/output.hpp"
#include "player/ring_reader.hpp"

namespace orvane::player::shared_out {

// The texts of the platform's errors, by kind.
std::string config_error_text(const platform::AudioError& e);
std::string build_error_text(const platform::AudioError& e);
std::string stream_error_text(const platform::AudioError& e);

struct Opened {
  std::unique_ptr<platform::OutStream> stream;
  std::string name;
};

// Builds the started stream on the default output at `rate`, or says why not.
std::expected<Opened, std::string> open_shared(platform::AudioHost& host, double rate, platform::DataCallback data,
                                               std::shared_ptr<std::atomic<bool>> failed);

class SharedOut final : public OutputSide {
 public:
  // Starts the keeper; `report` is answered once.
  SharedOut(platform::AudioHost& host, RingReader reader, double rate, OutputReport report);
  ~SharedOut() override;

  std::uint64_t rebuilds() const noexcept { return rebuilds_->load(std::memory_order_relaxed); }
  // The first failure of the rebuilds since the stream was lost, until one
  // succeeds: a mixer whose rate changed fails them all, and the live
  // application restarts the player on seeing it.
  std::optional<std::string> failing() const;

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<std::atomic<std::uint64_t>> rebuilds_;
  struct Failing {
    mutable std::mutex mutex;
    std::optional<std::string> text;
  };
  std::shared_ptr<Failing> failing_;
  std::jthread thread_;
};

}  // namespace orvane::player::shared_out
