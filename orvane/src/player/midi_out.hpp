#pragma once
// MIDI output: opening a port by name, and the packed-message sink the take
// and follower code write to.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "frame/midi.hpp"
#include "platform/midi_ports.hpp"
#include "player/velocity.hpp"

namespace orvane::player {

using platform::Port;

// A message packed as status (bits 0..7), first data byte (8..15), second
// data byte (16..23).
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void send(std::uint32_t message) = 0;
};

// An owned port as a sink: exactly the three bytes, the result ignored.
class PortSink final : public Sink {
 public:
  explicit PortSink(std::unique_ptr<Port> port) : port_(std::move(port)) {}
  void send(std::uint32_t message) override;
  Port& port() { return *port_; }

 private:
  std::unique_ptr<Port> port_;
};

// A port whose note-ons take the player's velocity map when it shapes every
// note (`all_notes`), as the keyboard's do; everything else passes as it is.
class Shaped final : public Sink {
 public:
  Shaped(std::unique_ptr<Port> port, std::shared_ptr<VelocityMap> velocity)
      : port_(std::move(port)), velocity_(std::move(velocity)) {}
  void send(std::uint32_t message) override;

 private:
  std::unique_ptr<Port> port_;
  std::shared_ptr<VelocityMap> velocity_;
};

namespace midiout {

// Output port names in the system's order.
std::vector<std::string> ports(platform::MidiSystem& system);

// The first port whose name equals `text` ignoring case, else the first that
// contains it; opened under the client name "orvane-out". The port and its
// full name, or the text to show.
std::expected<std::pair<std::unique_ptr<Port>, std::string>, std::string> connect(platform::MidiSystem& system,
                                                                                  const std::string& text);

// One of the loaded file's messages as the port gets it: seconds from the
// song's start, and the three bytes on the event's channel.
struct FileMessage {
  double time = 0;
  std::array<std::uint8_t, 3> bytes{};

  friend bool operator==(const FileMessage&, const FileMessage&) = default;
};

// The file's events as port messages, in the file's order; channel levels
// have no message.
std::vector<FileMessage> file_messages(std::span<const orvane_core::midi::Event> events);

}  // namespace midiout

}  // namespace orvane::player
