/*
 * Turns raw MIDI messages into engine words and connects keyboards by port name. For each incoming
 * message the callback reshapes a note-on's velocity, then either hands the message to the thru
 * port or parses it and queues the words for the engine, recording them in the key take as it
 * goes. Parsing keeps no state between messages. The connect functions differ in which thru port
 * the callback is given, and all end in the same search by name.
 */
#include "player/midi_in.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>

#include "base/utf8.hpp"

namespace orvane::player {

namespace {

using orvane_core::EventKind;

// The 88 keys of a piano, A0 to C8. Notes outside this range make no word at all.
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
    // Modulation, breath, expression and reset all controllers go on with their number and value
    // unchanged.
    case 1:
    case 2:
    case 11:
    case 121:
      words.push_back(EventKind::controller(number, value));
      break;
    case 120:
    case 123:
      // Room for 91 words: 88 note-offs and three pedals. The message's value byte plays no part.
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
  parse_midi(message, words);
  return words;
}

void parse_midi(std::span<const std::uint8_t> message, std::vector<EventKind>& words) {
  // Comes before the empty check, so an empty message also leaves an empty list rather than the
  // previous message's words.
  words.clear();
  if (message.empty()) return;
  const std::uint8_t status = message[0];
  const std::uint8_t data1 = message.size() > 1 ? message[1] : 0;
  const std::uint8_t data2 = message.size() > 2 ? message[2] : 0;
  // The low four bits are the channel, which the words do not carry; the callback takes it from
  // the status byte itself.
  switch (status >> 4) {
    case 0x9:
      if (!on_the_keyboard(data1)) break;
      // By the MIDI standard a note-on with velocity 0 is a release.
      words.push_back(data2 > 0 ? EventKind::note_on(data1, data2) : EventKind::note_off(data1));
      break;
    case 0x8:
      if (on_the_keyboard(data1)) words.push_back(EventKind::note_off(data1));
      break;
    case 0xB:
      controller(data1, data2, words);
      break;
    case 0xE:
      // The second data byte is the high half. Bytes 0 and 64 give 64 * 128 - 8192 = 0, the
      // centre; 127 and 127 give 8191, and 0 and 0 give -8192.
      words.push_back(EventKind::bend((data2 & 0x7F) * 128 + (data1 & 0x7F) - 8192));
      break;
    default:
      break;  // pressure, program change, system messages, running status
  }
}

namespace {

// Made once, on first use, and kept for the life of the process, so lowering does not depend on
// the locale the program has set. The name is tried in two spellings; if neither exists the result
// is null and lower_name changes ASCII letters only.
locale_t unicode_ctype() {
  static const locale_t loc = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) l = ::newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

}  // namespace

std::string lower_name(std::string_view text) {
  namespace utf8 = orvane_core::utf8;
  std::string out;
  out.reserve(text.size());
  const locale_t loc = unicode_ctype();
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    // Moves at past the character it decodes, so start to at spans the source bytes.
    const char32_t c = utf8::next(text, at);
    if (c < 0x80) {
      out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    } else if (c == utf8::kReplacement || loc == static_cast<locale_t>(0)) {
      out.append(text.substr(start, at - start));  // kept byte for byte
    } else if (c == 0x130) {                       // capital I with dot above: two characters
      out += 'i';
      utf8::append(out, 0x307);
    } else {
      utf8::append(out, static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), loc)));
    }
  }
  return out;
}

void MidiInput::operator()(std::span<const std::uint8_t> message) const {
  std::array<std::uint8_t, 3> reshaped{};
  // Velocity 0 is left out because it means a release, which reshaping could turn into a press.
  if (message.size() == 3 && (message[0] >> 4) == 0x9 && message[2] != 0) {
    reshaped = {message[0], message[1], shape(*velocity, message[2])};
    message = reshaped;
  }
  {
    // Held while the message is recorded and sent on. The take's own mutex is locked inside this
    // one, so code holding that mutex must not wait for this one.
    std::unique_lock lock(thru->mutex);
    if (thru->port) {
      // When pass is false the message is neither sent on nor recorded; either way the return
      // below keeps it from the engine.
      if (thru->pass) {
        const std::uint64_t time = clock->now() + delay;
        if (take) {
          for (const auto word : parse_midi(message)) take->played(time, word);
        }
        // The whole message goes out, including kinds that parse_midi makes no word for.
        thru->port->send_raw(message);
      }
      return;
    }
  }
  // The lock is released by now. Every word of one message gets the same stamp, so an
  // all-notes-off takes effect at a single time.
  const std::uint64_t time = clock->now() + delay;
  const auto channel = static_cast<std::uint8_t>(message.empty() ? 0 : message[0] & 0x0F);
  for (const auto word : parse_midi(message)) {
    if (take) take->played(time, word);
    events.send({time, channel, word});
  }
}

MidiInput MidiInput::of(const Player& player, std::shared_ptr<ThruPort> thru) {
  return MidiInput{player.events(), player.velocity(), std::move(thru), player.clock(), player.delay(), player.take()};
}

std::vector<std::string> midi_ports(platform::MidiSystem& system) { return system.inputs(); }

std::expected<MidiConnection, std::string> connect_midi_thru(platform::MidiSystem& system, const std::string& text,
                                                             MidiInput input) {
  const auto names = system.inputs();
  const auto wanted = lower_name(text);
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The lowered text may sit anywhere in the lowered name, and an empty text matches the first
    // port.
    if (lower_name(names[i]).find(wanted) == std::string::npos) continue;
    // Moving input inside the loop is fine because both outcomes return: a port that matches but
    // fails to open ends the search.
    auto opened = system.open_input(i, names[i], std::move(input));
    if (!opened) return std::unexpected("cannot open MIDI input '" + names[i] + "': " + opened.error());
    return MidiConnection{std::move(*opened), names[i]};
  }
  return std::unexpected("no MIDI input matching '" + text + "'");
}

std::expected<MidiConnection, std::string> connect_midi(platform::MidiSystem& system, const std::string& text,
                                                        MidiInput input) {
  // Replaces whatever thru the input came with. The callback dereferences thru without a check, so
  // it must be set before the port opens.
  input.thru = std::make_shared<ThruPort>();
  return connect_midi_thru(system, text, std::move(input));
}

}  // namespace orvane::player

namespace orvane::player {

std::expected<MidiConnection, std::string> connect_midi_thru(platform::MidiSystem& system, const Player& player,
                                                             const std::string& text, std::shared_ptr<ThruPort> thru) {
  return connect_midi_thru(system, text, MidiInput::of(player, std::move(thru)));
}

std::expected<MidiConnection, std::string> connect_midi(platform::MidiSystem& system, const Player& player,
                                                        const std::string& text) {
  // The null thru is never used: the overload called here puts a fresh one in its place.
  return connect_midi(system, text, MidiInput::of(player, nullptr));
}

}  // namespace orvane::player
