#pragma once
// MIDI input: one raw message from a keyboard (or an OSC packet carrying one)
// turned into the engine's event words, and the callback a keyboard's port
// runs for every message: reshape the velocity, stamp, send to the render
// thread, or pass it on to the thru port instead.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/engine.hpp"
#include "platform/midi_ports.hpp"
#include "player/clock.hpp"
#include "player/keytake.hpp"
#include "player/mpsc.hpp"
#include "player/player.hpp"
#include "player/velocity.hpp"

namespace orvane::player {

// The words one message makes, in a fixed order (for all-notes-off and
// all-sound-off: a note-off for every piano key rising, then the three pedals
// at 0). A short message reads its missing data bytes as 0; only the bend's
// data bytes are masked to 7 bits, every other byte is taken as it comes.
// No state: callable from any thread.
std::vector<orvane_core::EventKind> parse_midi(std::span<const std::uint8_t> message);
// The same into `words` (emptied first), so that a caller keeping one list
// allocates nothing once it has grown.
void parse_midi(std::span<const std::uint8_t> message, std::vector<orvane_core::EventKind>& words);

// MIDI thru: with a port, played notes go to it rather than to the engine;
// `pass` false means the port is the keyboard itself, which sounds alone.
struct ThruPort {
  std::mutex mutex;
  std::unique_ptr<platform::Port> port;
  bool pass = true;
};

// What the input callback holds: shared with the player and the live
// application; the delay a copy.
struct MidiInput {
  MpscSender<orvane_core::TimedEvent> events;
  std::shared_ptr<VelocityMap> velocity;
  std::shared_ptr<ThruPort> thru;
  std::shared_ptr<Clock> clock;
  std::uint64_t delay = 0;
  std::shared_ptr<KeyTake> take;  // what is played is recorded here too

  // What the player gives a keyboard: its event sender, velocity map, clock,
  // delay and key take, with `thru`.
  static MidiInput of(const Player& player, std::shared_ptr<ThruPort> thru);

  // One incoming message; runs on the MIDI system's thread.
  void operator()(std::span<const std::uint8_t> message) const;
};

// The text in lower case, every letter (Unicode's too) by its simple lower
// case; ill-formed bytes stay as they are. Port names are matched in it.
std::string lower_name(std::string_view text);

// Input port names in the system's order.
std::vector<std::string> midi_ports(platform::MidiSystem& system);

// An open keyboard port and its full name.
struct MidiConnection {
  std::unique_ptr<platform::MidiIn> port;
  std::string name;
};

// Opens the first port, in the system's order, whose name contains `text`
// ignoring case (as `lower_name` gives both), with `input` as its callback.
std::expected<MidiConnection, std::string> connect_midi_thru(platform::MidiSystem& system, const std::string& text,
                                                             MidiInput input);

// The same for the player's keyboard, with the given thru port.
std::expected<MidiConnection, std::string> connect_midi_thru(platform::MidiSystem& system, const Player& player,
                                                             const std::string& text, std::shared_ptr<ThruPort> thru);

// The same with a thru port of its own that stays empty: the keyboard always
// plays the engine, never a MIDI output.
std::expected<MidiConnection, std::string> connect_midi(platform::MidiSystem& system, const std::string& text,
                                                        MidiInput input);
std::expected<MidiConnection, std::string> connect_midi(platform::MidiSystem& system, const Player& player,
                                                        const std::string& text);

}  // namespace orvane::player
