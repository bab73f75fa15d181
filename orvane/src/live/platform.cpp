/*
 * Builds the `Platform` of the real machine, joining its MIDI ports and audio devices to a clock
 * made anew on each call.
 */
#include "live/platform.hpp"

namespace orvane::live {
namespace {

class SystemClock final : public Clock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  std::uint64_t wall_ns() override {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A wall clock set before 1970 counts negative, which gives 0 here instead of wrapping to a
    // huge unsigned number.
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
  }
};

}  // namespace

std::shared_ptr<Clock> system_clock() { return std::make_shared<SystemClock>(); }

Platform Platform::machine() { return Platform{platform::machine_midi(), &player::system_devices(), system_clock()}; }

}  // namespace orvane::live
