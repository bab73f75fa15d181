#pragma once
// The MIDI port layer: listing input ports and opening one with a callback,
// and the raw output port the thru and take code write to. The player code
// goes through `MidiSystem` so tests can stand a fake in for the machine's
// ports.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace orvane::platform {

// Called on the MIDI system's own thread with one whole message.
using MidiCallback = std::function<void(std::span<const std::uint8_t>)>;

// An open input port; dropping it closes the port and drops the callback.
class MidiIn {
 public:
  virtual ~MidiIn() = default;
};

// A raw MIDI output port: one message per call, true when it was sent.
class Port {
 public:
  virtual ~Port() = default;
  virtual bool send_raw(std::span<const std::uint8_t> message) = 0;
};

class MidiSystem {
 public:
  virtual ~MidiSystem() = default;
  // Input port names in the system's order; unreadable names left out.
  virtual std::vector<std::string> inputs() = 0;
  // Opens the input port `index` of a listing whose entry was `name`; an
  // error text (the reason only) when it cannot be opened.
  virtual std::expected<std::unique_ptr<MidiIn>, std::string> open_input(std::size_t index, const std::string& name,
                                                                         MidiCallback callback) = 0;
  // The same for output ports, opened under the client name `client`.
  virtual std::vector<std::string> outputs() = 0;
  virtual std::expected<std::unique_ptr<Port>, std::string> open_output(std::size_t index, const std::string& name,
                                                                        const std::string& client) = 0;
};

// The machine's ports: the ALSA sequencer's, then JACK's, as RtMidi names
// them ("Keys:out").
std::shared_ptr<MidiSystem> machine_midi();

}  // namespace orvane::platform
