#pragma once
// The loaded MIDI file: at most one at a time, with its outline for the
// transport row, its messages for MIDI out and the transport that plays it;
// where its notes go, and the answer of the file-open window while it is
// open.
#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "frame/midi.hpp"
#include "platform/browse.hpp"
#include "player/follower.hpp"
#include "player/transport.hpp"

namespace orvane::live {

inline constexpr std::size_t kOutlineBins = 600;

// The song's outline: each note's velocity squared summed over the bins it
// sounds in, a note held by the sustain pedal counting until the pedal
// lifts and a note still sounding at the end counting to the span's end.
std::array<float, kOutlineBins> outline(std::span<const orvane_core::midi::Event> events);

struct FilePlay {
  std::optional<double> origin;  // the start point, seconds
  std::filesystem::path path;
  std::array<float, kOutlineBins> outline{};
  std::vector<player::midiout::FileMessage> out_notes;
  // The thread that plays `out_notes` to the MIDI-out port, and its port's
  // full name.
  std::optional<std::pair<player::midiout::Sender, std::string>> follower;
  player::Transport transport;
  double length = 0.0;  // seconds: the last event's time
  bool played = false;  // loaded to play at once
};

// The Open MIDI file chooser's rows: Browse, the test files, the listening
// set and the archive's 12 newest.
std::vector<std::pair<std::string, std::string>> midi_choices(const std::optional<std::filesystem::path>& user_folder);

struct LoadedFile {
  std::optional<FilePlay> file;
  // The loaded file's notes go to the MIDI-out follower instead of the engine.
  std::shared_ptr<std::atomic<bool>> file_to_midi_out = std::make_shared<std::atomic<bool>>(false);
  std::optional<platform::browse::PathAnswer> file_choice;
};

}  // namespace orvane::live
