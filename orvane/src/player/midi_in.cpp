#include "player/midi_in.hpp"

namespace orvane::player {

namespace {

using orvane_core::EventKind;

constexpr std::uint8_t kLowestKey = 21;
constexpr std::uint8_t kHighestKey = 108;

constexpr bool on_the_keyboard(std::uint8_t note) { return note >= kLowestKey && note <= kHighestKey; }

void controller(std::uint8_t number, std::uint8_t value, std::vector<EventKind>& words) {
  switch (number) {
    case 64:
      words.push_back(EventKind::sustain(value));
      break;
    case 66:
      words.push_back(EventKind::sostenuto(value));
      break;
    case 67:
      words.push_back(EventKind::soft(value));
      break;
    case 1:
    case 2:
    case 11:
    case 121:
      words.push_back(EventKind::controller(number, value));
      break;
    case 120:
    case 123:
      words.reserve(kHighestKey - kLowestKey + 1 + 3);
      for (int note = kLowestKey; note <= kHighestKey; ++note) {
        words.push_back(EventKind::note_off(static_cast<std::uint8_t>(note)));
      }
      words.push_back(EventKind::sustain(0));
      words.push_back(EventKind::sostenuto(0));
      words.push_back(EventKind::soft(0));
      break;
    default:
      break;
  }
}

}  // namespace

std::vector<EventKind> parse_midi(std::span<const std::uint8_t> message) {
  std::vector<EventKind> words;
  if (message.empty()) return words;
  const std::uint8_t status = message[0];
  const std::uint8_t data1 = message.size() > 1 ? message[1] : 0;
  const std::uint8_t data2 = message.size() > 2 ? message[2] : 0;
  switch (status >> 4) {
    case 0x9:
      if (!on_the_keyboard(data1)) break;
      words.push_back(data2 > 0 ? EventKind::note_on(data1, data2) : EventKind::note_off(data1));
      break;
    case 0x8:
      if (on_the_keyboard(data1)) words.push_back(EventKind::note_off(data1));
      break;
    case 0xB:
      controller(data1, data2, words);
      break;
    case 0xE:
      words.push_back(EventKind::bend((data2 & 0x7F) * 128 + (data1 & 0x7F) - 8192));
      break;
    default:
      break;  // pressure, program change, system messages, running status
  }
  return words;
}

}  // namespace orvane::player
