#pragma once
// MIDI outputs on a JACK server, written against libjack itself. RtMidi's
// JACK output frees the buffer its process callback reads before it stops
// the client, so a port closed while the server runs a cycle could crash the
// program (`send` did, now and then, as it ended). Here the client is
// deactivated, which waits out any running cycle, before anything the
// callback touches goes away.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/midi_ports.hpp"

namespace orvane::platform::jack_midi {

// Whether a JACK server runs (probed quietly, never started).
bool server_runs();

// Every port on the running server that takes MIDI in ("synth:midi_in"),
// in the server's order; none when no server runs. Never starts one.
std::vector<std::string> inputs();

// An output port of a client named `client` connected to the port `name`;
// the reason only when that fails. Messages wait in a lock-free queue for
// the next cycle; dropping the port first lets queued messages go out
// (a second at most), so the note-offs sent last still arrive.
std::expected<std::unique_ptr<Port>, std::string> open_output(const std::string& name, const std::string& client);

}  // namespace orvane::platform::jack_midi
