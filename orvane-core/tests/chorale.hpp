#pragma once
// The test chorale (tests/data/midi/chorale.mid, written by abc2midi from
// chorale.abc): four parts on four channels. Tests and benchmarks that sing it
// read it here. Empty when the file cannot be read or parsed.
#include <cstdint>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "frame/midi.hpp"

namespace orvane_core::test_data {

// Every event of the chorale, or with `top_line_only` the top part's notes
// (the channel of the first note) and every event that is no note.
inline std::vector<midi::Event> chorale(bool top_line_only) {
  std::vector<midi::Event> out;
  const auto bytes = read_file(std::string(ORVANE_TEST_DATA) + "/midi/chorale.mid");
  if (!bytes) return out;
  const auto perf = midi::parse(*bytes);
  if (!perf) return out;
  std::uint8_t top = 255;
  for (const auto& e : perf->events) {
    if (e.kind.is_press() && top == 255) top = e.channel;
    if (!top_line_only || e.channel == top || !(e.kind.is_press() || e.kind.is_release())) out.push_back(e);
  }
  return out;
}

}  // namespace orvane_core::test_data
