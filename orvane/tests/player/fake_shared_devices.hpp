#pragma once
// Devices for the player's tests that play shared on a fake audio host, so
// a test decides what the device does (its rate, unplugging, stalls).
#include <expected>
#include <memory>
#include <string>

#include "platform/fake_audio.hpp"
#include "player/output.hpp"
#include "player/shared_out.hpp"

namespace orvane::test {

class FakeShared final : public orvane::player::Devices {
 public:
  explicit FakeShared(orvane::platform::FakeAudioHost& host) : host_(host) {}
  std::expected<double, std::string> rate(orvane::player::OutputMode) override {
    return orvane::player::shared_rate(host_);
  }
  std::unique_ptr<orvane::player::OutputSide> start(orvane::player::OutputMode, orvane::player::RingReader reader,
                                                    double rate, orvane::player::OutputReport report) override {
    return std::make_unique<orvane::player::shared_out::SharedOut>(host_, std::move(reader), rate, std::move(report));
  }

 private:
  orvane::platform::FakeAudioHost& host_;
};

}  // namespace orvane::test
