/*
 * Settles the rate the player runs at and starts the output side for the two device modes.
 * `output_rate` answers silent and host mode itself and passes the device modes to a `Devices`, by
 * default the one `system_devices` keeps. That object asks the mixer through `shared_rate`, then
 * builds the output that drains the ring.
 */
#include "player/output.hpp"

#include "platform/audio.hpp"
#include "player/exclusive_out.hpp"
#include "player/shared_out.hpp"

namespace orvane::player {

namespace {

// ALSA's devices.
class AlsaDevices final : public Devices {
 public:
  // A mixer that gives no rate is an error only in shared mode; exclusive mode then asks the
  // device with no preferred rate.
  std::expected<double, std::string> rate(OutputMode mode) override {
    const auto mixer = shared_rate(platform::alsa_host());
    if (mode == OutputMode::Shared) return mixer;
    // The exclusive device at the mixer's rate where it takes it, so that
    // switching modes keeps the rate.
    return wasapi::rate(&platform::open_exclusive, mixer ? std::optional<double>(*mixer) : std::nullopt);
  }
  std::unique_ptr<OutputSide> start(OutputMode mode, RingReader reader, double rate, OutputReport report) override {
    if (mode == OutputMode::Shared)
      return std::make_unique<shared_out::SharedOut>(platform::alsa_host(), std::move(reader), rate, std::move(report));
    // Taken before `reader` is moved from below. The callback holds its own share of the stats and
    // counts nothing until `started` is set.
    auto stats = reader.stats();
    auto on_late = [stats] {
      if (stats->started.load(std::memory_order_relaxed)) stats->underruns.fetch_add(1, std::memory_order_relaxed);
    };
    return std::make_unique<wasapi::ExclusiveOut>(&platform::open_exclusive, std::move(reader), rate, on_late,
                                                  std::move(report));
  }
};

}  // namespace

Devices& system_devices() {
  // Built on the first call and kept until the program ends, so the reference may be held.
  static AlsaDevices devices;
  return devices;
}

std::expected<double, std::string> shared_rate(platform::AudioHost& host) {
  if (!host.default_output()) return std::unexpected(std::string("no audio output device"));
  const auto config = host.default_config();
  if (!config) return std::unexpected(shared_out::config_error_text(config.error()));
  return static_cast<double>(config->rate);
}

std::expected<double, std::string> output_rate(OutputMode mode, std::uint32_t host_rate) {
  return output_rate(mode, host_rate, system_devices());
}

std::expected<double, std::string> output_rate(OutputMode mode, std::uint32_t host_rate, Devices& devices) {
  switch (mode) {
    case OutputMode::Silent:
      return 48000.0;
    case OutputMode::Host:
      return static_cast<double>(host_rate);
    case OutputMode::Shared:
    case OutputMode::Exclusive:
      // Only these two modes touch `devices`, so the others get a rate on a machine with no sound
      // device.
      break;
  }
  return devices.rate(mode);
}

}  // namespace orvane::player
