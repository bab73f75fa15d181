// Raw MIDI messages into event words: what passes, what is dropped, the fixed
// order of all-notes-off, the bend's range, and short messages.
#include <gtest/gtest.h>

#include <vector>

#include "player/midi_in.hpp"

namespace {

using orvane::player::parse_midi;
using orvane_core::EventKind;

// A table of raw messages is run through parse_midi and each result is compared whole, so the
// order and number of words count as much as their content. This helper builds the longest answer,
// shared by controllers 120 and 123: a note off for each of the 88 keys from 21 to 108, then the
// three pedals at 0, which makes 91 words. The words carry no channel, so the low half of the
// status byte makes no difference here.
std::vector<EventKind> all_off() {
  std::vector<EventKind> words;
  for (int note = 21; note <= 108; ++note) words.push_back(EventKind::note_off(static_cast<std::uint8_t>(note)));
  words.push_back(EventKind::sustain(0));
  words.push_back(EventKind::sostenuto(0));
  words.push_back(EventKind::soft(0));
  return words;
}

// An empty want means that the message is dropped.
struct ParseCase {
  const char* name;
  std::vector<std::uint8_t> message;
  std::vector<EventKind> want;
};

// Bend joins two 7-bit halves, low one first, and subtracts 8192. Bytes 0x00, 0x40 give 64 * 128 -
// 8192 = 0, and 0x7F, 0x7F give 16383 - 8192 = 8191. With the high byte absent, 0x7F alone gives
// 127 - 8192 = -8065.
TEST(ParseMidi, MessagesBecomeWords) {
  // Absent data bytes count as 0: {0x90, 60} becomes a note off through velocity 0, while {0x90}
  // means note 0, below 21, and yields nothing. An unmasked note byte of 0x80 | 60 is 188, above
  // 108, so it is dropped too.
  const ParseCase cases[] = {
      {"note on", {0x93, 60, 100}, {EventKind::note_on(60, 100)}},
      {"note on at velocity 0 is a note off", {0x90, 60, 0}, {EventKind::note_off(60)}},
      {"note off", {0x85, 60, 40}, {EventKind::note_off(60)}},
      {"lowest key passes", {0x90, 21, 1}, {EventKind::note_on(21, 1)}},
      {"highest key passes", {0x90, 108, 127}, {EventKind::note_on(108, 127)}},
      {"below the keyboard", {0x90, 20, 64}, {}},
      {"above the keyboard", {0x90, 109, 64}, {}},
      {"note off below the keyboard", {0x80, 20, 0}, {}},
      {"note bytes are not masked", {0x90, 0x80 | 60, 64}, {}},
      {"velocity is not masked", {0x90, 60, 0xC0}, {EventKind::note_on(60, 0xC0)}},
      {"sustain", {0xB0, 64, 127}, {EventKind::sustain(127)}},
      {"sostenuto", {0xB1, 66, 10}, {EventKind::sostenuto(10)}},
      {"soft", {0xB2, 67, 64}, {EventKind::soft(64)}},
      {"modulation", {0xB0, 1, 5}, {EventKind::controller(1, 5)}},
      {"breath", {0xB0, 2, 6}, {EventKind::controller(2, 6)}},
      {"expression", {0xB0, 11, 7}, {EventKind::controller(11, 7)}},
      {"reset controllers", {0xB0, 121, 0}, {EventKind::controller(121, 0)}},
      {"all notes off", {0xB0, 123, 0}, all_off()},
      {"all sound off", {0xBF, 120, 0}, all_off()},
      {"volume is dropped", {0xB0, 7, 100}, {}},
      {"portamento is dropped", {0xB0, 65, 127}, {}},
      {"bend centre", {0xE0, 0x00, 0x40}, {EventKind::bend(0)}},
      {"bend top", {0xE0, 0x7F, 0x7F}, {EventKind::bend(8191)}},
      {"bend bottom", {0xE0, 0x00, 0x00}, {EventKind::bend(-8192)}},
      {"bend bytes are masked", {0xE0, 0xFF, 0xFF}, {EventKind::bend(8191)}},
      {"poly pressure", {0xA0, 60, 10}, {}},
      {"program change", {0xC0, 5}, {}},
      {"channel pressure", {0xD0, 5}, {}},
      {"sysex", {0xF0, 1, 2, 0xF7}, {}},
      {"clock", {0xF8}, {}},
      {"running status", {60, 100}, {}},
      {"empty", {}, {}},
      {"one byte: note 0 is off the keyboard", {0x90}, {}},
      {"one byte bend reads both data bytes as 0", {0xE0}, {EventKind::bend(-8192)}},
      {"two bytes: velocity 0", {0x90, 60}, {EventKind::note_off(60)}},
      {"two bytes: controller value 0", {0xB0, 64}, {EventKind::sustain(0)}},
      {"two byte bend", {0xE0, 0x7F}, {EventKind::bend(127 - 8192)}},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the name tells
  // which row it was.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_midi(c.message), c.want) << c.name;
  }
}

}  // namespace
