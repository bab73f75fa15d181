#include "live/app.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "base/numtext.hpp"
#include "files/folders.hpp"
#include "files/whole_file.hpp"
#include "frame/params.hpp"
#include "live/settings.hpp"
#include "mix/layers.hpp"
#include "player/keys.hpp"
#include "player/midi_in.hpp"
#include "player/midi_out.hpp"
#include "sound/built_ins.hpp"

namespace orvane::live {

const char* const kStatsHeader =
    "time_s\tload_pct\tbusiest_piece_pct\tvoices\tdropouts\tunderrun_at_ms\tlate_notes\tlimiter_db\t"
    "retired_engines\twindow_fps\tprocess_cpu_pct\tvoices_load\tresonance_load\tbody_load\tmics_load\teq_load\t"
    "room_load\tlimiter_load\tnote_starts_load\thelpers_load\tpartials\tresonance_partials\ttails\tbusiest_frames\t"
    "busiest_segments\tbusiest_note_starts\tbusiest_voices_ms\tbusiest_resonance_ms\tbusiest_body_ms\t"
    "busiest_mics_ms\tbusiest_eq_ms\tbusiest_room_ms\tbusiest_note_starts_ms\tbusiest_note_wait_ms\t"
    "busiest_note_here_ms\tbusiest_note_ring_ms\n";

namespace {

using orvane_core::Params;
using player::OutputMode;

constexpr double kDefaultDelay = 0.02;

OutputMode mode_of(std::uint32_t kind) noexcept { return static_cast<OutputMode>(kind); }

// The sound options name no sound: no preset, file, pick, override, lyrics
// or curve.
bool names_nothing(const sound::SoundArgs& s) {
  return s.preset == "default" && !s.preset_file && !s.piano && !s.style && !s.space && !s.lyrics && s.sets.empty() &&
         s.curves.empty();
}

// A preset file's stem as its slot's name: the file name without its last
// extension ("..", and a name without a dot, whole); none for a path that
// ends in no file name.
std::string file_preset_name(const std::filesystem::path& file) {
  const auto name = file.filename();
  if (name.empty()) return {};
  const std::string text = name.string();
  if (text == ".." || text.find('.') == std::string::npos) return files::display_text(name);
  return files::display_text(name.stem());
}

// The first engine in layer slot 0 of a fresh mix at the rate.
std::expected<player::EngineBox, std::string> first_mix(const sound::EngineSpec& spec, const Params& sound,
                                                        double rate) {
  auto mix = std::make_unique<orvane_core::mix::LayerMix>(rate);
  auto engine = spec.build(sound, rate);
  if (!engine) return std::unexpected(engine.error());
  mix->set_trimmed(0, std::move(*engine), orvane_core::mix::Routing{}, 1.0f);
  return mix;
}

// ASCII letters in any case, everything else exactly.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::string_view output_name(std::uint32_t kind) noexcept {
  switch (kind) {
    case kShared:
      return "Shared";
    case kExclusive:
      return "Exclusive";
    case kSilent:
      return "Silent";
    case kHost:
      return "Host";
  }
  return "Shared";
}

double delay_floor(std::uint32_t kind) noexcept {
  if (kind == kExclusive) return 0.015;
  if (kind == kHost) return 0.0;
  return 0.02;
}

App::App(player::Player p, Platform pf) : player(std::move(p)), platform(std::move(pf)) {}

std::expected<App, std::string> App::create(LiveArgs args, Platform platform) {
  auto& devices = *platform.devices;
  const bool hosted = args.host.has_value();
  const std::uint32_t host_rate = hosted ? args.host->rate : 0;

  // 1-3. The start sound.
  sound::SoundArgs sound = args.sound;
  const bool defaulted = names_nothing(sound);
  if (defaulted) sound.preset = "Smooth Tenor";
  auto chosen = sound.chosen();
  if (!chosen) return std::unexpected(chosen.error());
  Params params;
  if (!*chosen) {
    auto preset = sound::player_preset(sound.preset);
    if (!preset) return std::unexpected(preset.error());
    params = std::move(*preset);
  } else {
    params = std::move((*chosen)->layers.front().params);
  }
  if (auto adjusted = sound.adjust(params); !adjusted) return std::unexpected(adjusted.error());

  // 4.
  sound::EngineSpec build_options{sound.seed, 0.0, sound.quality};

  // 5. Output, settings file, sliders, delay.
  std::uint32_t kind = kShared;
  std::optional<std::filesystem::path> settings_path;
  std::uint8_t sliders = 2;
  double delay = args.delay;
  bool floored = true;
  const auto kept = [&](std::string_view key) -> std::optional<std::string> {
    if (!settings_path) return std::nullopt;
    return setting(*settings_path, key);
  };
  if (hosted) {
    kind = kHost;
    floored = false;
  } else {
    settings_path = args.settings ? args.settings : default_settings_path();
    if (!settings_path) {
      sliders = 3;
      floored = false;
    } else {
      const auto kept_sliders = kept("sliders");
      const auto number = kept_sliders ? whole_number(*kept_sliders) : std::nullopt;
      std::error_code ec;
      const bool exists = std::filesystem::exists(std::filesystem::symlink_status(*settings_path, ec));
      if (number && *number >= 1 && *number <= 3)
        sliders = static_cast<std::uint8_t>(*number);
      else
        sliders = exists ? 3 : 2;
    }
    if (args.silent)
      kind = kSilent;
    else if (args.exclusive || kept("output") == "exclusive")
      kind = kExclusive;
    if (const auto kept_delay = kept("delay")) {
      const auto seconds = decimal_number(*kept_delay);
      if (seconds && std::fabs(args.delay - kDefaultDelay) <= 1e-9 && *seconds >= 0.0 && *seconds <= 2.0)
        delay = *seconds;
    }
  }
  // The delay raised to a floor, except where no floor applies.
  const auto floor_for = [&](double at_least) { return floored ? std::fmax(delay, at_least) : delay; };

  // 6. Output rate.
  std::optional<std::string> exclusive_error;
  auto rate = player::output_rate(mode_of(kind), host_rate, devices);
  if (!rate) {
    if (kind != kExclusive) return std::unexpected(rate.error());
    exclusive_error = rate.error();
    rate = player::output_rate(OutputMode::Shared, host_rate, devices);
    if (!rate) return std::unexpected(*exclusive_error);
    kind = kShared;
  }

  // 7. The first engine, built with dynamics 0: the kept dynamics apply
  // from the slot's next build on.
  auto mix = first_mix(build_options, params, *rate);
  if (!mix) return std::unexpected(mix.error());

  // 8. The player.
  auto started =
      player::Player::start(std::move(*mix), floor_for(delay_floor(kind)), mode_of(kind), host_rate, devices);
  if (!started) {
    if (kind != kExclusive) return std::unexpected(started.error());
    exclusive_error = started.error();
    rate = player::output_rate(OutputMode::Shared, host_rate, devices);
    if (!rate) return std::unexpected(*exclusive_error);
    auto again = first_mix(build_options, params, *rate);
    if (!again) return std::unexpected(again.error());
    started = player::Player::start(std::move(*again), floor_for(0.02), OutputMode::Shared, host_rate, devices);
    if (!started) return std::unexpected(started.error());
    kind = kShared;
  }

  App app(std::move(*started), std::move(platform));
  app.output_kind = kind;
  app.host_rate = host_rate;
  app.settings_path = settings_path;
  app.sliders = sliders;

  // 9. Volume, dynamics, auto-level, delay.
  app.player.stats()->volume_db.store(0.0f);
  app.dynamics = 18.0;
  app.auto_level.enabled = true;
  if (settings_path) {
    const auto kept_dynamics = kept("dynamics");
    const auto db = kept_dynamics ? decimal_number(*kept_dynamics) : std::nullopt;
    if (db && std::isfinite(*db)) app.dynamics = *db <= 0.0 ? 0.0 : std::clamp(*db, 6.0, 60.0);
    app.auto_level.enabled = kept("auto_level") != "off";
  }
  build_options.dynamics = app.dynamics;
  app.build_options = build_options;
  app.delay = settings_path ? std::fmax(delay, delay_floor(kind)) : delay;

  // 10. The start preset's name.
  std::string name = sound.preset_file ? file_preset_name(*sound.preset_file) : sound::preset_label(sound.preset);

  // 11. Kept ports and preset; the preset list's entry.
  const auto kept_midi_out = kept("midi_out");
  const auto kept_preset = kept("preset");
  if (!sound.preset_file) {
    const auto all = sound::built_ins();
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].name == name) {
        app.list_entry = std::pair{fmt::format("set:{}", i), name};
        break;
      }
  }

  // 12. Every gain starts at the start sound's.
  const double gain = params.get("gain");
  app.build_gain.fill(gain);
  app.engine_gain.fill(gain);

  // 13. The rest as the table gives it. The video request from the video
  // options joins them with the videos made from the live program.
  for (auto& slot : app.slots) slot = Slot{params, params, name, {}};
  app.params = params;
  app.opened = params;
  app.preset_name = name;
  app.thru = std::make_shared<player::ThruPort>();
  app.osc_port = hosted ? 0 : args.osc_in;
  app.user_folder = args.home_folder;
  if (app.user_folder) app.recordings = *app.user_folder / "recordings";
  app.midi_out_name = args.midi_out ? *args.midi_out : kept_midi_out.value_or("");
  app.out_port_lister = [midi = app.platform.midi] { return player::midiout::ports(*midi); };
  if (!hosted) app.start_video_request = args.video.request();
  app.next_port_check = app.platform.clock->now();

  // 14. Where the diagnostics count from.
  app.diag_cpu = processor_seconds();
  app.diag_at = app.platform.clock->now();

  // 15. The environment's test and measuring switches.
  player::read_keys_off();
  if (const char* log = std::getenv("ORVANE_STATS_LOG"); log && *log) {
    orvane_core::set_measuring(true);
    const std::filesystem::path path(log);
    struct stat st {};
    // A log that is already there and holds rows is carried on.
    if (::stat(path.c_str(), &st) != 0 || st.st_size == 0) (void)files::write_whole(path, kStatsHeader);
    app.stats_log = path;
  } else if (const char* measure = std::getenv("ORVANE_MEASURE"); measure && std::string_view(measure) == "1") {
    orvane_core::set_measuring(true);
  }

  // 16-17. The App stands; a layered start preset fills the band, with no
  // band kept to undo back to.
  auto again = sound.chosen();
  if (!again) return std::unexpected(again.error());
  if (*again && (*again)->layered) {
    for (auto& layer : (*again)->layers)
      if (auto adjusted = sound.adjust(layer.params); !adjusted) return std::unexpected(adjusted.error());
    app.load_layers(std::move((*again)->layers), name);
    app.layout_before.reset();
  }

  // 18. The kept preset, when the command line named no sound.
  if (defaulted && kept_preset) app.open_kept_preset(*kept_preset);

  // 19. The MIDI input named by --midi-in, else the kept "midi_in".
  if (args.midi_in) {
    app.connect_midi(*args.midi_in);
  } else if (const auto kept_in = kept("midi_in"); kept_in && !orvane_core::params::trim(*kept_in).empty()) {
    app.reconnect_midi(*kept_in, player::midi_ports(*app.platform.midi));
  }

  // 20. No MIDI input is open: the curve of no keyboard.
  if (!app.midi_in_conn) app.load_touch("");

  // 21. The slider view is kept from the first run on.
  if (settings_path && !kept("sliders")) keep_setting(*settings_path, "sliders", fmt::format("{}", app.sliders));

  // 22. OSC on its port.
  app.listen_osc();
  // 23. The MIDI file named on the command line, not playing.
  if (args.file) app.load_file(*args.file, false);

  // 24. Presets and recordings kept somewhere else than Documents.
  if (app.user_folder)
    if (auto note = files::fallback_note(*app.user_folder)) app.say(*note);

  // 25. A wanted MIDI-out port that is not there.
  if (settings_path && !app.midi_out_name.empty()) {
    const auto listed = app.out_port_lister();
    if (std::none_of(listed.begin(), listed.end(),
                     [&](const std::string& port) { return same_ignoring_case(port, app.midi_out_name); }))
      app.say(fmt::format("The MIDI port \u201c{}\u201d isn't connected. Choose another.", app.midi_out_name));
  }

  // 26. What the output is.
  if (exclusive_error)
    app.status =
        fmt::format("Exclusive mode isn't available ({}). Cantiva plays through the system's mixer.", *exclusive_error);
  else if (app.output_kind == kExclusive)
    app.status =
        fmt::format("Output: {}, for Cantiva alone. No other program sounds on it meanwhile.", app.player.name());

  // 27. An exclusive device that plays later than asked.
  if (app.output_kind == kExclusive)
    if (auto raised = raised_note(app.player)) app.say(*raised);
  return app;
}

}  // namespace orvane::live
