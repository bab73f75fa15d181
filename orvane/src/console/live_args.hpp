#pragma once
// The options of the console's live commands: `play` (live sound from a MIDI
// port, OSC or a file) and `send` (a MIDI file to a MIDI output port),
// declared for the parser in their help order and read back into records.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/args.hpp"
#include "sound/sound_args.hpp"

namespace orvane::console {

struct PlayArgs {
  std::optional<std::filesystem::path> file;
  std::optional<std::string> midi_in;
  std::optional<std::uint16_t> osc_in;
  bool list = false;
  double delay = 0.02;  // seconds
  std::optional<double> duration;
  float volume = 0.0f;  // dB ahead of the limiter
  bool silent = false;
  bool exclusive = false;
  sound::SoundArgs sound;

  static cli::Sub command();
  static PlayArgs from(const cli::Matches& matches);
};

struct SendArgs {
  std::filesystem::path input;
  std::string port = "loopbe";
  std::string from_text = "0";  // as typed
  bool list = false;

  static cli::Sub command();
  static SendArgs from(const cli::Matches& matches);
};

}  // namespace orvane::console
