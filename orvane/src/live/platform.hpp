#pragma once
// What the App reaches the machine through: the MIDI ports, the audio
// devices and one clock. The window's program passes the machine's; tests
// pass fakes and step the clock themselves, so nothing waits on real time.
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/midi_ports.hpp"
#include "player/output.hpp"

namespace orvane::live {

using Instant = std::chrono::steady_clock::time_point;

// The App's one source of time: steady instants for every delay it counts,
// and wall-clock nanoseconds for seeds.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() = 0;
  virtual std::uint64_t wall_ns() = 0;
};

// The system's clocks.
std::shared_ptr<Clock> system_clock();

struct Platform {
  std::shared_ptr<platform::MidiSystem> midi;
  player::Devices* devices = nullptr;  // outlives the App
  std::shared_ptr<Clock> clock;

  // The machine's MIDI ports and audio devices, the system's clocks.
  static Platform machine();
};

}  // namespace orvane::live
