#pragma once
// A MIDI sink for the OSC routing tests: it keeps the steady-clock instant
// and the three bytes of every message it is given, and says when it was
// dropped (the route thread's way of closing its port). The record outlives
// the sink, which the route thread owns.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "player/midi_out.hpp"

namespace orvane::test {

struct SinkLog {
  struct Message {
    std::chrono::steady_clock::time_point at;
    std::uint32_t bytes = 0;  // status, data 1 << 8, data 2 << 16
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Message> messages;
  bool closed = false;

  // Waits up to `most` until `n` messages came or the sink was dropped.
  std::vector<Message> wait_for(std::size_t n, std::chrono::milliseconds most) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, most, [&] { return messages.size() >= n || closed; });
    return messages;
  }
  // Waits up to `most` for the sink to be dropped; true when it was.
  bool wait_closed(std::chrono::milliseconds most) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, most, [&] { return closed; });
  }
  std::vector<Message> now() {
    const std::lock_guard lock(mutex);
    return messages;
  }
};

class RecordingSink final : public player::Sink {
 public:
  explicit RecordingSink(std::shared_ptr<SinkLog> heard) : heard_(std::move(heard)) {}
  ~RecordingSink() override {
    {
      const std::lock_guard lock(heard_->mutex);
      heard_->closed = true;
    }
    heard_->changed.notify_all();
  }
  void send(std::uint32_t message) override {
    const auto at = std::chrono::steady_clock::now();
    {
      const std::lock_guard lock(heard_->mutex);
      heard_->messages.push_back({at, message});
    }
    heard_->changed.notify_all();
  }

 private:
  std::shared_ptr<SinkLog> heard_;
};

// A sink and the record it fills.
inline std::pair<std::unique_ptr<player::Sink>, std::shared_ptr<SinkLog>> recording_sink() {
  auto heard = std::make_shared<SinkLog>();
  return {std::make_unique<RecordingSink>(heard), heard};
}

constexpr std::uint32_t packed(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  return std::uint32_t{status} | std::uint32_t{data1} << 8 | std::uint32_t{data2} << 16;
}

// The 32 messages that silence a port: sustain off, then all notes off, on
// each channel from 0 to 15.
inline std::vector<std::uint32_t> closing_messages() {
  std::vector<std::uint32_t> out;
  for (std::uint8_t ch = 0; ch < 16; ++ch) {
    out.push_back(packed(static_cast<std::uint8_t>(0xB0 | ch), 64, 0));
    out.push_back(packed(static_cast<std::uint8_t>(0xB0 | ch), 123, 0));
  }
  return out;
}

}  // namespace orvane::test
