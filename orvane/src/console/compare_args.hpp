#pragma once
// The options of the console's `compare` command (renders of the same pieces
// heard side by side at matched loudness), declared for the parser in their
// help order and read back into a record.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.hpp"

namespace orvane::console {

struct CompareArgs {
  std::vector<std::filesystem::path> paths;  // audio files and folders, in the order given
  bool no_match = false;                     // every version at its own level
  bool list = false;                         // print the pieces and versions instead of the screen
  std::optional<std::string> origin;         // as typed
  // Part of the MIDI output port's name for the "MIDI out" version. ALSA's
  // own "Midi Through" port is there wherever the sequencer runs.
  std::string midi_out = "through";
  bool no_midi = false;

  static cli::Sub command();
  static CompareArgs from(const cli::Matches& matches);
};

}  // namespace orvane::console
