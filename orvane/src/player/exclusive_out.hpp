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
#include <string>
#include <thread>

#include "platform/audio.hpp"
#include "player/output.hpp"
#include "player/wasapi.hpp"

namespace orvane::player::wasapi {

using Opener = std::function<std::expected<std::unique_ptr<platform::ExclusivePcm>, platform::ExclusiveError>(
    std::uint32_t rate, std::span<const platform::PcmFormat> formats)>;

// The text of a failed opening.
std::string open_error_text(const platform::ExclusiveError& e, std::uint32_t rate);

class ExclusiveOut final : public OutputSide {
 public:
  ExclusiveOut(Opener open, RingReader reader, double rate, std::function<void()> on_late, OutputReport report);
  ~ExclusiveOut() override;

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::jthread thread_;
};

}  // namespace orvane::player::wasapi
