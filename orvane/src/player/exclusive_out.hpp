#pragma once
// The exclusive output: the device alone, in its own best format, woken
// once a period. ALSA serves it through `hw` (see wasapi.hpp). The thread
// reports once the description or the error text, then keeps the device
// fed; a lost device (a wait that times out, ENODEV, EBADFD) is dropped and
// re-opened every half second in silence while the ring is drained at the
// wall clock's pace. An xrun is a late period, recovered in place.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/audio.hpp"
#include "player/output.hpp"
#include "player/wasapi.hpp"

namespace orvane::player::wasapi {

using Opener = std::function<std::expected<std::unique_ptr<platform::ExclusivePcm>, platform::ExclusiveError>(
    std::uint32_t rate, std::span<const platform::PcmFormat> formats)>;

using VolumeOpener = std::function<std::unique_ptr<platform::VolumeControl>(const std::string& device_id)>;

// The volume watcher of a stream whose card's volume `hw` bypasses: every
// 30 ms until `watch_stop`, the card's volume and mute become the gain the
// output applies. A control it cannot reach leaves the gain at 1.0 (the
// stream's cell starts at 0.0, which would silence it) and ends at once.
void watch_volume(const VolumeOpener& open, const std::string& device_id, const std::atomic<bool>& watch_stop,
                  std::atomic<float>& gain);

// The rate the exclusive output runs at: the first of the mixer's rate (the
// shared output's, when it can be asked), 48,000, 44,100 and 96,000 Hz at
// which the device takes a stereo format; else why not.
std::expected<double, std::string> rate(const Opener& open, std::optional<double> mixer_rate);

// The text of a failed opening.
std::string open_error_text(const platform::ExclusiveError& e, std::uint32_t rate);

class ExclusiveOut final : public OutputSide {
 public:
  // `volume` reaches a card's volume control (ALSA's mixer when empty).
  ExclusiveOut(Opener open, RingReader reader, double rate, std::function<void()> on_late, OutputReport report,
               VolumeOpener volume = {});
  ~ExclusiveOut() override;

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::jthread thread_;
};

}  // namespace orvane::player::wasapi
