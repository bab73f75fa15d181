// libFuzzer-style harness for the MIDI file reader: every input must read or
// fail with a sentence, and what reads must have finite, non-decreasing times
// and write back without trouble. Build and run with fuzz/run-fuzz midi.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "frame/midi.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace midi = orvane_core::midi;
  const auto r = midi::parse(std::span(data, size));
  if (!r) {
    if (!r.error().starts_with("invalid MIDI file: ")) std::abort();
    return 0;
  }
  double last = 0;
  for (const auto& e : r->events) {
    if (!std::isfinite(e.time) || e.time < last || e.channel > 15) std::abort();
    last = e.time;
  }
  const auto again = midi::parse(midi::to_smf(r->events));
  if (!again || again->events.size() > r->events.size()) std::abort();
  return 0;
}
