#pragma once
// The live program's options as the App starts from them: what the windowed
// program's command line gives, the home folder start-up found, and the host
// setting the plug-in adds when it runs the App inside a host.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "sound/sound_args.hpp"
#include "video/request.hpp"

namespace orvane::live {

// Host mode: the plug-in drives the player at the host's sample rate.
struct HostSetting {
  std::uint32_t rate = 48000;  // Hz

  friend bool operator==(const HostSetting&, const HostSetting&) = default;
};

struct LiveArgs {
  std::optional<std::filesystem::path> file;  // the MIDI file to open
  std::optional<std::string> midi_in;
  double delay = 0.02;  // seconds between a note arriving and being heard
  std::uint16_t osc_in = 9333;
  bool silent = false;
  bool exclusive = false;
  std::optional<std::string> midi_out;
  sound::SoundArgs sound;
  std::optional<std::filesystem::path> settings;
  video::hand::MakeVideoArgs video;
  std::optional<std::filesystem::path> home_folder;  // set by start-up, no option
  std::optional<HostSetting> host;                   // set only by the plug-in

  friend bool operator==(const LiveArgs&, const LiveArgs&) = default;
};

}  // namespace orvane::live
