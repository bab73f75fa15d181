#pragma once
// The live program's whole state: the band of four slots and the sound being
// edited, the running player, the settings file, the touch curve, MIDI and
// OSC, the background jobs and the screen's status line. It belongs to the
// main thread alone; the window (or the plug-in's hosted state) owns it and
// calls its operations directly. The state is kept in named parts (band,
// builds, MIDI, OSC, loaded file, takes, jobs, meters) whose fields read as
// the App's own.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "live/band.hpp"
#include "live/builds.hpp"
#include "live/dialog.hpp"
#include "live/jobs.hpp"
#include "live/live_args.hpp"
#include "live/loaded_file.hpp"
#include "live/meters.hpp"
#include "live/midi_state.hpp"
#include "live/osc_state.hpp"
#include "live/platform.hpp"
#include "live/takes.hpp"
#include "player/player.hpp"
#include "sound/touch.hpp"

namespace orvane::live {

// Output kinds: what the player plays through.
enum OutputKind : std::uint32_t { kShared = 0, kExclusive = 1, kSilent = 2, kHost = 3 };
// "Shared", "Exclusive", "Silent", "Host".
std::string_view output_name(std::uint32_t kind) noexcept;
// The render-ahead floor the App asks for: 0.015 s exclusive, none in a
// host, 0.02 s otherwise.
double delay_floor(std::uint32_t kind) noexcept;

class App : public Band,
            public Builds,
            public MidiState,
            public OscState,
            public LoadedFile,
            public Takes,
            public Jobs,
            public Meters {
 public:
  // The App from the live options: the start sound, the kept settings, the
  // first engine in slot A and the player started (exclusive falling back
  // to shared). The error is the failing step's text unchanged (output rate,
  // engine build, player start or the sound options); nothing is written to
  // the settings file then.
  static std::expected<App, std::string> create(LiveArgs args, Platform platform);

  App(App&&) noexcept = default;
  App& operator=(App&&) = delete;
  // Waits for every kept worker, in list order, before anything else goes;
  // the player and the OSC input stop after that.
  ~App();

  // Puts a message on the status line: the text itself when the line is
  // empty, else after the line and one space.
  void say(std::string_view text);

  // Makes the named keyboard's kept curve (the default curve when none is
  // kept or it does not read) the App's and refills the velocity map.
  void load_touch(std::string_view keyboard);
  // Makes the curve the App's, refills the velocity map, and keeps it when
  // it differs from the curve in use.
  void set_touch(const sound::Touch& touch);

  // Whether the live sound or any slot differs from its preset as opened.
  bool unsaved() const;
  // Opens the exit confirmation over whatever dialog is open.
  void ask_quit();

  player::Player player;
  std::uint32_t output_kind = kShared;
  std::uint32_t host_rate = 0;  // Hz, host mode
  double delay = 0.02;          // s, render-ahead in use
  float volume_db = 0.0f;       // -18..18
  bool mute = false;
  std::optional<std::filesystem::path> settings_path;
  std::uint8_t sliders = 2;  // which knob panels show, 1..3
  double dynamics = 18.0;    // dB, 0 = the piano's own
  std::optional<std::filesystem::path> user_folder;
  std::filesystem::path recordings;
  std::string status;
  std::optional<Dialog> dialog;
  bool fine_mode = false;
  bool quit_now = false;
  Platform platform;

 private:
  App(player::Player player, Platform platform);
  // The velocity map from `touch`: entries 1..127 and the All notes flag.
  void refill_velocity_map();
};

}  // namespace orvane::live
