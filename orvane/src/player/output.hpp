#pragma once
// The output side of the player: where the ring's samples go. The player
// runs in one of four modes; the two device modes reach the platform's audio
// devices through one interface, `Devices`, which the audio outputs fill in.
// Silent mode drains the ring at the wall clock's pace into nothing; host
// mode has no output side at all (the plug-in's host pulls the renderer).
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <string>

#include "player/ring_reader.hpp"

namespace orvane::platform {
class AudioHost;
}

namespace orvane::player {

enum class OutputMode : std::uint8_t {
  Shared = 0,     // through the system mixer
  Exclusive = 1,  // the device alone
  Silent = 2,     // the ring is drained at the wall clock's pace; nothing reaches a device
  Host = 3,       // no thread: the host renders through the player's renderer
};

// A running output side: the threads that drain the ring. Destroying it
// stops and joins them.
class OutputSide {
 public:
  virtual ~OutputSide() = default;
};

// What a device output reports once it runs: the device's description, or
// the error text that ended it (its threads then end by themselves).
using OutputReport = std::promise<std::expected<std::string, std::string>>;

// The platform's audio devices, for the Shared and Exclusive modes.
class Devices {
 public:
  virtual ~Devices() = default;
  // The rate the default device will run at in that mode, or why it cannot.
  virtual std::expected<double, std::string> rate(OutputMode mode) = 0;
  // Starts the output side on the reader; it keeps `report` and answers it
  // once. Dropping `report` unanswered reads as a failed start.
  virtual std::unique_ptr<OutputSide> start(OutputMode mode, RingReader reader, double rate, OutputReport report) = 0;
};

// The rate the shared output plays at on `host`: its mixer's.
std::expected<double, std::string> shared_rate(platform::AudioHost& host);

// The devices this build plays on.
Devices& system_devices();

// The rate the player and every engine built for it run at: the device's in
// the device modes, 48,000 Hz silent, the host's rate in host mode.
std::expected<double, std::string> output_rate(OutputMode mode, std::uint32_t host_rate);
std::expected<double, std::string> output_rate(OutputMode mode, std::uint32_t host_rate, Devices& devices);

}  // namespace orvane::player
