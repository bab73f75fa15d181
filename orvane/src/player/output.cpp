#include "player/output.hpp"

namespace orvane::player {

namespace {

// Until the audio outputs come, this build knows no device.
class NoDevices final : public Devices {
 public:
  std::expected<double, std::string> rate(OutputMode) override {
    return std::unexpected(std::string("no audio output device"));
  }
  std::unique_ptr<OutputSide> start(OutputMode, RingReader, double, OutputReport report) override {
    report.set_value(std::unexpected(std::string("no audio output device")));
    return nullptr;
  }
};

}  // namespace

Devices& system_devices() {
  static NoDevices devices;
  return devices;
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
