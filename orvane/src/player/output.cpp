#include "player/output.hpp"

#include "platform/audio.hpp"
#include "player/shared_out.hpp"

namespace orvane::player {

namespace {

// ALSA's devices. The exclusive output is not built yet: it knows none.
class AlsaDevices final : public Devices {
 public:
  std::expected<double, std::string> rate(OutputMode mode) override {
    if (mode == OutputMode::Shared) return shared_rate(platform::alsa_host());
    return std::unexpected(std::string("no audio output device"));
  }
  std::unique_ptr<OutputSide> start(OutputMode mode, RingReader reader, double rate, OutputReport report) override {
    if (mode == OutputMode::Shared)
      return std::make_unique<shared_out::SharedOut>(platform::alsa_host(), std::move(reader), rate, std::move(report));
    report.set_value(std::unexpected(std::string("no audio output device")));
    return nullptr;
  }
};

}  // namespace

Devices& system_devices() {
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
      break;
  }
  return devices.rate(mode);
}

}  // namespace orvane::player
