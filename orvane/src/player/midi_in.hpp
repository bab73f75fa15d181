#pragma once
// MIDI input: one raw message from a keyboard (or an OSC packet carrying one)
// turned into the engine's event words. The channel nibble of the status byte
// is not part of a word; the caller carries it.
#include <cstdint>
#include <span>
#include <vector>

#include "frame/engine.hpp"

namespace orvane::player {

// The words one message makes, in a fixed order (for all-notes-off and
// all-sound-off: a note-off for every piano key rising, then the three pedals
// at 0). A short message reads its missing data bytes as 0; only the bend's
// data bytes are masked to 7 bits, every other byte is taken as it comes.
// No state: callable from any thread.
std::vector<orvane_core::EventKind> parse_midi(std::span<const std::uint8_t> message);

}  // namespace orvane::player
