#pragma once
// The test chorale (tests/data/midi/chorale.mid, written by abc2midi from
// chorale.abc): four parts on four channels. Tests and benchmarks that sing it
// read it here, and the voices they sing it with.
#include <cstdint>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/panic.hpp"
#include "frame/midi.hpp"
#include "frame/params.hpp"

namespace orvane_core::test_data {

// Every event of the chorale (none when the file cannot be read or parsed), or with `top_line_only` the top part's notes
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

// The voices the chorale is sung with: a tenor soloist (voice type 5) or a
// sixteen-singer mixed choir (6) in a little room, on the chorale's words or
// in an invented language.
inline Params chorale_voices(bool choir, bool lyrics) {
  Params p;
  const auto set = [&p](std::string_view name, double value) {
    if (!p.set(name, value)) panic("chorale_voices: " + p.set(name, value).error());
  };
  set("reverb_amount", 0.2);
  set("voice_type", choir ? 6 : 5);
  if (choir) set("voice_singers", 16);
  if (lyrics) {
    set("voice_lyrics", 1);
    p.set_lyrics(
        "Praise the morning, sing the evening, all the day is bright and long; "
        "hear the river, see the mountain, every heart is in the song.");
  } else {
    set("voice_language", 1);
    set("voice_consonants", 0.6);
  }
  return p;
}

}  // namespace orvane_core::test_data
