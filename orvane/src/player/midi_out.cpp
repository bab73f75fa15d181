/*
 * Sends MIDI to output ports and finds those ports by name. The two sinks unpack a 32-bit message
 * into bytes, one of them reshaping note-on velocities on the way, and trim it to the length its
 * status calls for. The rest opens a port by name and turns a loaded file's events into three-byte
 * messages.
 */
#include "player/midi_out.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <span>

namespace orvane::player {

namespace {

// A program change and channel pressure carry one data byte: a third would
// be read as the start of another message.
std::span<const std::uint8_t> message_bytes(const std::array<std::uint8_t, 3>& bytes) {
  const std::uint8_t kind = bytes[0] & 0xF0;
  return std::span(bytes).first(kind == 0xC0 || kind == 0xD0 ? 2 : 3);
}

}  // namespace

void PortSink::send(std::uint32_t message) {
  // The lowest byte goes first: 0x643C90 becomes 0x90, 0x3C, 0x64, a note-on for key 60 at
  // velocity 100 on the first channel.
  const std::array<std::uint8_t, 3> bytes{static_cast<std::uint8_t>(message), static_cast<std::uint8_t>(message >> 8),
                                          static_cast<std::uint8_t>(message >> 16)};
  port_->send_raw(message_bytes(bytes));
}

void Shaped::send(std::uint32_t message) {
  std::array<std::uint8_t, 3> bytes{static_cast<std::uint8_t>(message), static_cast<std::uint8_t>(message >> 8),
                                    static_cast<std::uint8_t>(message >> 16)};
  // A note-on with velocity 0 is a release and keeps its 0. The flag is read for every note, so a
  // change takes effect during play.
  if ((bytes[0] & 0xF0) == 0x90 && bytes[2] > 0 && velocity_->all_notes.load(std::memory_order_relaxed))
    bytes[2] = shape(*velocity_, bytes[2]);
  port_->send_raw(message_bytes(bytes));
}

namespace midiout {

namespace {

std::string lower(std::string text) {
  // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
  // above 127 would be where char is signed.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::vector<std::string> ports(platform::MidiSystem& system) { return system.outputs(); }

std::expected<std::pair<std::unique_ptr<Port>, std::string>, std::string> connect(platform::MidiSystem& system,
                                                                                  const std::string& text) {
  const auto names = system.outputs();
  const auto wanted = lower(text);
  std::optional<std::size_t> chosen;
  // A full pass for an equal name comes before any partial match. With ports "Piano 2" and
  // "Piano", the text "piano" opens the second, though the first contains it too.
  for (std::size_t i = 0; i < names.size() && !chosen; ++i) {
    if (lower(names[i]) == wanted) chosen = i;
  }
  for (std::size_t i = 0; i < names.size() && !chosen; ++i) {
    if (lower(names[i]).find(wanted) != std::string::npos) chosen = i;
  }
  if (chosen) {
    auto port = system.open_output(*chosen, names[*chosen], "orvane-out");
    if (!port) return std::unexpected("cannot open MIDI output '" + names[*chosen] + "': " + port.error());
    return std::pair{std::move(*port), names[*chosen]};
  }
  // Asks for the names afresh, so the error text lists the ports present now rather than those
  // searched above.
  const auto again = system.outputs();
  std::string there;
  for (const auto& name : again) there += (there.empty() ? "" : ", ") + name;
  return std::unexpected("no MIDI output port matching '" + text + "' " +
                         (again.empty() ? std::string("(this machine has none)") : "(there are: " + there + ")"));
}

// Kinds without a branch below add nothing, so the result can be shorter than the input and its
// indexes need not match the events'.
std::vector<FileMessage> file_messages(std::span<const orvane_core::midi::Event> events) {
  using orvane_core::Kind;
  std::vector<FileMessage> out;
  out.reserve(events.size());
  for (const auto& e : events) {
    const auto n = static_cast<std::uint8_t>(e.channel & 0x0F);
    const auto w = e.kind;
    const auto status = [n](int high) { return static_cast<std::uint8_t>(high | n); };
    if (w.is(Kind::NoteOn)) {
      // Velocity 0 is raised to 1, since on the wire it would turn the press into a release.
      const auto v = static_cast<std::uint8_t>(std::clamp<int>(w.velocity(), 1, 127));
      out.push_back({e.time, {status(0x90), w.note(), v}});
    } else if (w.is(Kind::NoteOff)) {
      out.push_back({e.time, {status(0x80), w.note(), 0}});
    } else if (w.is(Kind::Sustain)) {
      out.push_back({e.time, {status(0xB0), 64, w.pedal_value()}});
    } else if (w.is(Kind::Sostenuto)) {
      out.push_back({e.time, {status(0xB0), 66, w.pedal_value()}});
    } else if (w.is(Kind::Soft)) {
      out.push_back({e.time, {status(0xB0), 67, w.pedal_value()}});
    } else if (w.is(Kind::Controller)) {
      out.push_back({e.time, {status(0xB0), w.controller_number(), w.controller_value()}});
    } else if (w.is(Kind::Bend)) {
      // The clamp keeps v + 8192 within 14 bits. The low byte can skip the offset because 8192 is
      // a multiple of 128: a bend of 0 gives bytes 0 and 64, and -1 gives 127 and 63.
      const int v = std::clamp(w.bend_value(), -8192, 8191);
      out.push_back(
          {e.time, {status(0xE0), static_cast<std::uint8_t>(v & 0x7F), static_cast<std::uint8_t>((v + 8192) >> 7)}});
    }
  }
  return out;
}

}  // namespace midiout

}  // namespace orvane::player
