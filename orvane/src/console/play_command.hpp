#pragma once
// The `play` command: the chosen sound live on the sound card (or silently),
// fed at once from a MIDI input port, OSC on a local UDP port and a MIDI
// file streamed in real time, with a status line a second on the error
// stream. It ends after --duration, once the file has played out and the
// sound died away, or (live inputs only) when the process is ended.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "console/live_args.hpp"
#include "frame/engine.hpp"

namespace orvane::console {

// The banner's account of the delay: as asked, in force (the asked delay
// kept to the floor, raised where the device's cycles are long) and what the
// device's buffer holds on top of it, in frames at `rate` (0: nothing).
std::string delay_in_force(double asked, double floor, std::uint64_t in_force, std::uint64_t device, double rate);

// The status line, rewritten in place: it starts with a carriage return and
// has no line break. `load` is in tenths of a percent of real time; `osc`
// the messages acted on and ignored, when OSC is on; `dropped` the events a
// full queue left out, and `full` what the engines' full pools and queues
// left to their fallbacks, each shown once there are any.
std::string play_status(double seconds, std::uint64_t voices, std::uint64_t load, std::uint64_t underruns,
                        std::uint64_t late, std::optional<std::pair<std::uint64_t, std::uint64_t>> osc,
                        std::uint64_t dropped = 0, orvane_core::Overflows full = {});

// Lists go to `out`, everything else to `err`; the error text to show.
std::expected<void, std::string> play_command(const PlayArgs& args, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace orvane::console
