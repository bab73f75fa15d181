#pragma once
// The App's MIDI side: the keyboard's touch curve and the keyboard it
// belongs to, the open MIDI input, the wanted MIDI output and the thru
// record shared with the input callback, and the screen keyboard.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "live/platform.hpp"
#include "player/midi_in.hpp"
#include "sound/touch.hpp"

namespace orvane::live {

struct MidiState {
  sound::Touch touch;                                  // the velocity curve in use
  std::string touch_keyboard;                          // the MIDI keyboard it belongs to; empty for none
  std::optional<player::MidiConnection> midi_in_conn;  // the port and its full name
  std::optional<std::string> lost_midi_in;
  Instant next_port_check{};
  std::string midi_out_name;  // the wanted MIDI-out port (part of a name)
  bool midi_out_on = false;
  bool midi_out_lost = false;
  bool thru_on = false;
  std::shared_ptr<player::ThruPort> thru;
  std::function<std::vector<std::string>()> out_port_lister;          // MIDI output port names
  std::optional<std::uint8_t> screen_key;                             // the held screen key
  std::vector<std::pair<std::uint8_t, std::uint64_t>> released_keys;  // note, sample time
};

}  // namespace orvane::live
