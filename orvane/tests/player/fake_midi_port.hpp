#pragma once
// A MIDI output port for the player's tests: it keeps every message it was
// given, in order, where the test can read them after the port is handed on.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/midi_ports.hpp"

namespace orvane::test {

using Bytes = std::vector<std::uint8_t>;

struct FakePort final : orvane::platform::Port {
  std::shared_ptr<std::vector<Bytes>> sent = std::make_shared<std::vector<Bytes>>();
  bool send_raw(std::span<const std::uint8_t> message) override {
    sent->emplace_back(message.begin(), message.end());
    return true;
  }
};

}  // namespace orvane::test
