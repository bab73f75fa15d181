#pragma once
// The MIDI-out follower: a thread that plays the loaded file's messages out
// of a port in step with a song position it is given (the file transport's
// audible position, or the console's wall clock). It waits for the position
// to run steadily for 60 ms before it follows, then keeps its own clock,
// pulled gently towards the position; a jump falls silent and starts over.
// The console's `send` and the live application's MIDI out are this one
// machine over a `Sink`.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "player/midi_out.hpp"

namespace orvane::player::midiout {

class Follower {
 public:
  // `state`: the messages that set a channel's state (Song::state), put back
  // as they stand where the follower locks on, before its first note.
  Follower(std::vector<FileMessage> messages, std::unique_ptr<Sink> out, std::vector<FileMessage> state = {});

  // One look at the position: `now` is the thread's wall time in seconds.
  void step(bool playing, double position, double now);
  // Sends one message, keeping account of what it leaves sounding or moved.
  void send(std::array<std::uint8_t, 3> message);
  // Ends every sounding note and puts back every controller and bend it moved.
  void silence();

  bool locked() const noexcept { return locked_; }
  bool pending() const noexcept { return pending_; }
  // (status, note) of the notes sent on and not yet off.
  const std::vector<std::pair<std::uint8_t, std::uint8_t>>& sounding() const noexcept { return sounding_; }

 private:
  bool pending_ = false;
  double pending_at_ = 0.0;
  double pending_since_ = 0.0;
  bool locked_ = false;
  double position_ = 0.0;
  double stepped_ = 0.0;
  std::size_t next_ = 0;
  std::vector<FileMessage> messages_;
  std::vector<FileMessage> state_;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> sounding_;
  // (status, first data byte) of every other message sent, each once; a
  // channel's bends are one entry (first byte 0) whatever their low bits.
  std::vector<std::pair<std::uint8_t, std::uint8_t>> touched_;
  std::unique_ptr<Sink> out_;
};

// The song position in seconds while the file plays out of this port; none
// while it does not. Called on the follower thread every millisecond.
using Follow = std::function<std::optional<double>()>;

// The follower thread's handle: dropping it stops the thread, which silences
// the port and drops it (closing it) before the drop returns.
class Sender {
 public:
  static Sender start(std::vector<FileMessage> messages, std::unique_ptr<Sink> out, Follow follow,
                      std::vector<FileMessage> state = {});

  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&&) noexcept = default;
  ~Sender() = default;  // the thread's stop is requested and joined

 private:
  Sender() = default;
  std::jthread thread_;
};

}  // namespace orvane::player::midiout
