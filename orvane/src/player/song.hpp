#pragma once
// A MIDI file as the messages a MIDI output port is sent, and the times the
// `send` command (and anything else that plays a file to a port) is given.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "player/midi_out.hpp"

namespace orvane::player::midiout {

// Seconds, or minutes:seconds (split at the last ':', each part trimmed);
// negative and fractional parts pass. None for a part that does not read as
// a number, or a time that is not finite.
std::optional<double> parse_time(std::string_view text);

struct Song {
  std::vector<FileMessage> messages;  // in the file's time order
  // The file's messages that set a channel's state, in time order: program
  // change, bank select (controllers 0 and 32), volume (7), pan (10),
  // expression (11) and pitch bend. A start in the middle sends what is in
  // force there before the first note (`state_at`).
  std::vector<FileMessage> state;

  // The whole file (within the console's input bound), parsed: the path as
  // given, ": " and the reason when it cannot be read; the reader's own
  // text when it is no MIDI file.
  static std::expected<Song, std::string> load(const std::filesystem::path& path);

  // The state in force just before `t` (messages at `t` are not): per channel
  // in rising order, bank select, program, volume, pan, expression and bend,
  // each where the file set it.
  std::vector<std::array<std::uint8_t, 3>> state_at(double t) const;
  static std::vector<std::array<std::uint8_t, 3>> state_at(std::span<const FileMessage> state, double t);

  // The time of the last message, 0 for none.
  double length() const noexcept { return messages.empty() ? 0.0 : messages.back().time; }
};

}  // namespace orvane::player::midiout
