#pragma once
// The live program's whole state: the band of four slots and the sound being
// edited, the running player, the settings file, the touch curve, MIDI and
// OSC, the background jobs and the screen's status line. It belongs to the
// main thread alone; the window (or the plug-in's hosted state) owns it and
// calls its operations directly. The state is kept in named parts (band,
// builds, MIDI, OSC, loaded file, takes, jobs, meters) whose fields read as
// the App's own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "live/action.hpp"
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
#include "osc/asks.hpp"
#include "player/player.hpp"
#include "sound/preset_json.hpp"
#include "sound/touch.hpp"

namespace orvane::live {

// The layers heard now, as renders and videos take them: one layer a heard
// slot in slot order, and the room slot's own layer last when the band is
// heard in a room that none of them brings (`room_only`: it lends its room
// and must not sound).
struct HeardLayers {
  std::vector<sound::LayerPreset> layers;
  std::size_t room_slot = 0;
  std::uint8_t band_mask = 0;  // bit i: slot i, when two or more are on; else 0
  bool room_only = false;
};

// The channel numbers of a mask, from 1: runs of three or more as
// "first-last", the rest one by one, joined by "," ("1-3,5"); "" for none.
std::string channels_label(std::uint16_t mask);
// How many layers a preset file's "layers" array holds; none for a file
// that is not a regular file of at most the preset limit, not JSON, or has
// no such array.
std::optional<std::size_t> layers_in(const std::filesystem::path& path);
// The status line of a build that failed: the error without its final
// full stops, and one of ours.
std::string update_failed(std::string_view error);
// A MIDI-out port that cannot be opened: the line on the error stream, and
// the status line's text.
std::string cannot_send(std::string_view name, std::string_view error, std::FILE* err = stderr);
// What an exclusive device that plays later than asked makes of the delay,
// as the status line says it; none when it plays as asked.
std::optional<std::string> raised_note(const player::Player& player);
// An answer to the composing program: its OSC address and arguments.
struct OscAnswer {
  std::string address;
  std::vector<osc::Arg> args;
};

// "A" to "D".
char slot_letter(std::size_t slot) noexcept;
// A fresh nine-digit seed (100000000..999999999) from the wall clock's
// nanoseconds and a key: the SplitMix64 finaliser of (ns ^ key) + the
// golden gamma, folded into the range.
std::uint64_t fresh_seed(std::uint64_t wall_ns, std::uint64_t key) noexcept;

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

  // One frame's worth of polling, first in every frame: the steps in their
  // fixed order, each starting with a cheap test, none waiting.
  void tick();

  // The band's slots (0..3). The sound of a slot is `params` for the edited
  // slot and its entry in `slots` otherwise.
  // True when the only sounding slot handed its sound over to the slot.
  bool switch_slot(std::size_t slot);
  void copy_to_slot(std::size_t slot);
  // Resets the slot's sound to the built-in "Smooth Tenor"; switches,
  // routing and the player stay.
  void vacate(std::size_t slot);
  // Never turns off the last slot that is on.
  void toggle_layer(std::size_t slot);
  void solo_or_mute(std::size_t slot, bool solo);
  // Only while the layer editor's dialog is open, on its slot.
  void layer_edit(LayerEdit edit);
  HeardLayers heard_layers() const;
  // Repeats a knob change of the edited slot in the slots that follow it.
  void copies_follow(std::string_view knob, double old_value, double new_value);
  // The slot's sound differs from its opened copy (values only).
  bool slot_changed(std::size_t slot) const;
  void push_undo();
  // On, not muted, and not outside a solo; never while the comparison's
  // other sound is heard.
  bool heard(std::size_t slot) const;
  const orvane_core::Params& sound_of(std::size_t slot) const;

  // What reaches the running player without a new engine; each is one
  // closure on the render thread's mix, carrying copies, and does nothing
  // once the player has stopped.
  void sync_layers();
  void push_audible();
  void push_mix(std::size_t slot);
  void push_gain(std::size_t slot);  // 0..4
  void push_room();
  void use_room(std::size_t slot);
  // The edited sound's room type ("Off" without reverb); none for a room
  // changed by hand.
  std::optional<std::string> reverb_type() const;
  // The edited sound's current piano, style and space ("custom" for none).
  std::array<std::string, 3> selections();

  // A new engine for the slot (0..4), built on a worker and installed by the
  // tick; a second request while one runs is served when it lands.
  void start_build_slot(std::size_t slot);
  // Keeps a background thread, releasing the kept ones that have ended.
  void keep_worker(Worker worker);

  // Presets: the ordered list and the chooser's rows as (id, text) pairs,
  // opening by id, the band put back after a layered load, the preset file's
  // value, deleting into the bin, and unsaved changes.
  std::vector<std::pair<std::string, std::string>> preset_order() const;
  std::vector<std::pair<std::string, std::string>> preset_items() const;
  void preset_by_letter(char32_t letter);
  std::optional<std::string> preset_step(const std::vector<std::pair<std::string, std::string>>& order,
                                         bool forward) const;
  void step_preset(bool forward);
  struct PresetRead {
    orvane_core::Params params;  // the first layer's
    std::string name;
    bool layered = false;
  };
  std::expected<PresetRead, std::string> preset_by_id(std::string_view id) const;
  void open_preset(std::string_view id, std::FILE* err = stderr);
  void load_layers(std::vector<sound::LayerPreset> layers, std::string name);
  void open_kept_preset(std::string_view kept);
  void restore_layout(Layout layout);
  std::pair<nlohmann::json, std::vector<std::size_t>> preset_json() const;
  void delete_preset();
  void delete_preset_file(const std::filesystem::path& path, std::string_view name);
  // The live sound differs from its opened copy (values and curves, not
  // lyrics).
  bool changed() const;
  // The live sound, or a slot that is on, differs from its opened copy.
  bool unsaved() const;
  // Opens the exit confirmation over whatever dialog is open.
  void ask_quit();

  // Makes the named keyboard's kept curve (the default curve when none is
  // kept or it does not read) the App's and refills the velocity map.
  void load_touch(std::string_view keyboard);
  // Makes the curve the App's, refills the velocity map, and keeps it when
  // it differs from the curve in use.
  void set_touch(const sound::Touch& touch);

  // Knobs, panels and the curve editor of the edited sound (knobs.cpp,
  // panels.cpp, curves.cpp); the own dynamic range (own_range.cpp).
  void set_knob_to(std::string_view knob, double value, bool fine);
  void nudge(double steps);
  void adjust(double fraction);
  void roll(std::span<const double> base);
  void step_dynamics(bool up);
  void set_sliders(std::uint8_t level);
  std::vector<std::string_view> visible() const;
  std::optional<std::string_view> selected() const;
  void open_curve(std::string_view knob);
  void set_curve_bar(std::string_view knob, std::size_t bar, double offset);
  std::array<double, 8> curve_values(std::string_view knob) const;
  void put_curve_values(std::string_view knob, const std::array<double, 8>& values);
  void cancel_curve();
  std::optional<double> own_range() const;
  std::string dynamics_said() const;
  void watch_own_range();

  // MIDI input: opens the first input port whose name holds the text (any
  // case) and says how it went; a kept name listed under exactly that name
  // (ASCII letters in any case) is opened, else it waits as the lost port.
  void connect_midi(std::string_view text);
  void reconnect_midi(std::string_view name, const std::vector<std::string>& listed);
  // MIDI out goes to the keyboard that is the input: thru would loop.
  bool keyboard_loops() const;
  // OSC: a start on `osc_port` (the error text, or none), the start-up and
  // after-restart start, the user's OSC action, and OSC notes to the MIDI-out
  // port or back to the engine.
  std::optional<std::string> try_osc();
  void listen_osc();
  void osc_now();
  void route_osc(bool to_midi_out);
  // The Render button: the loaded file rendered to a numbered FLAC file in
  // the background, or the running render stopped.
  void render_file();
  // Videos (videos.cpp): the Make video… action; a request checked, then
  // opened as the video dialog or, with its choices, started at once for
  // the composing program; a job started with the sound of the heard layers
  // (`window`: the dialog's own), replacing any running one; the video
  // dialog's presses 0..5 (Make, Cancel, Cancel video, Close, Open, Open in
  // File Explorer); and the saved video shown in its folder while the status
  // line announces it.
  void make_video();
  void open_video(video::hand::Request request);
  bool start_video(const video::hand::VideoBox& box, bool window);
  void video_box(std::uint8_t press);
  void show_video();
  // The tick's video steps: the start-up request, one OSC video ask, and
  // the running job's news (its progress on the screen and to its asker,
  // its result taken).
  void tick_start_video();
  void tick_video_asks();
  void tick_video_news();
  // The composing program's asks (osc_asks.cpp): its parts' channels (the
  // answer's text), the band's room, and listing or choosing presets; a
  // part render refused at once or started on a worker.
  void render_answer(const osc::RenderAsk& ask);
  std::string channels_answer(const std::vector<std::int64_t>& numbers);
  OscAnswer space_answer(const std::string& name);
  OscAnswer preset_answer(const osc::PresetAsk& ask, std::FILE* err = stderr);
  // A new player for the delay, kind and host rate with the band rebuilt and
  // the keyboard and OSC connected again: the note is the asked output's
  // error when another output plays instead.
  std::expected<std::optional<std::string>, std::string> restart(double delay_s, std::uint32_t kind,
                                                                 std::uint32_t rate);
  void set_output(std::uint32_t kind);
  void set_delay(double seconds);

  // The loaded MIDI file: loading (replacing any loaded one, playing at once
  // with `play`), stopping and dropping it with MIDI out, moving by seconds,
  // and the start point.
  void load_file(const std::filesystem::path& path, bool play);
  void stop_file();
  void jump_file(double seconds);
  void set_origin(bool on, double seconds);
  void to_origin();
  // MIDI out: the file's notes, or OSC's, to the wanted port while the
  // player is silent; the port chooser, whether the wanted port is listed,
  // the port opened again; thru, which sends the keyboards there too.
  void set_midi_out(bool on);
  void choose_midi_out();
  bool midi_out_connected() const;
  std::expected<std::string, std::string> reopen_midi_out();
  void set_thru(bool on);
  static bool thru_send(player::ThruPort& thru, std::array<std::uint8_t, 3> message);
  // The screen keyboard's key under the pointer going down or let go.
  void hold_key_at(bool down, std::uint8_t note, std::uint8_t velocity);
  // Takes: the Record button, collecting what the player captured (saving
  // an open take on this thread when `at_exit`), the take recorder's Rec/Stop
  // and Play.
  void record();
  void collect_takes(bool at_exit);
  void finish_take(std::uint64_t drop, bool at_exit);
  void take_record();
  void take_play();

  // Auto-level (auto_level.cpp): the slots 0..3 that are on, their layers
  // and key, a measurement started on a thread of its own (dropping one in
  // flight), and the panel's switch.
  std::vector<std::size_t> level_slots() const;
  std::vector<sound::LayerPreset> level_layers() const;
  LevelKey level_key() const;
  void measure_level(LevelKey key, std::vector<sound::LayerPreset> layers,
                     std::optional<std::vector<sound::LayerPreset>> prev);
  void set_auto_level(bool enabled);
  // On, a slot on, and not while the comparison's other sound is heard.
  bool auto_level_applies() const;

  // Comparing the edited sound with a preset (comparing.cpp): its first
  // layer sounds in slot 4 with the edited slot's routing.
  void start_compare(std::string_view id, std::FILE* err = stderr);
  void compare_set(std::string_view knob, double position);
  void compare_hear(bool theirs);
  void end_compare();

  // The screen's commands (actions.cpp): one action carried out; the
  // dialog an action opens, replacing the open one (dialogs.cpp); the open
  // dialog confirmed (confirm.cpp).
  void run_action(Action action);
  void open_dialog(Action::Kind action, std::size_t list = 0);
  void confirm_dialog();
  // The help rows the Help chooser shows here: the plug-in leaves out the
  // rows of what it leaves to its host. The details for a fault report,
  // one line after another; the system's line from the first readable of
  // `release_files` (none: the system's own os-release).
  struct HelpRow {
    std::string_view keys;
    std::string what;
    std::string_view place;
  };
  std::vector<HelpRow> help_rows() const;
  std::string details(std::span<const std::filesystem::path> release_files = {}) const;
  // The diagnostics line of a statistics record that came, with the log's
  // row (diagnostics.cpp); a frame without one costs one lock.
  void diag_tick();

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
  std::optional<std::string> host_line;  // what the plug-in's host says of itself, for the details
  std::optional<Dialog> dialog;
  // The chooser row the window drew in the previous frame: a row that
  // changed is scrolled into view once.
  std::optional<std::size_t> chooser_row_seen;
  bool fine_mode = false;
  bool quit_now = false;
  // The Files button's width in points, measured by the window's first
  // frame and kept for the run (0 until then).
  float files_width = 0.0f;
  Platform platform;

 private:
  App(player::Player player, Platform platform);
  // The edited slot's live state goes into its entry and `slot`'s comes out.
  void swap_edited(std::size_t slot);
  // Moves the only sounding slot's engine to another slot, with its routing.
  void move_engine(std::size_t from, std::size_t to);
  // The tick's steps that are the App's own.
  void tick_take_channel();
  void tick_rebuild(Instant now);
  void tick_builds();
  void tick_preset_list(Instant now);
  void tick_meters(std::array<float, 2>& peaks);
  void tick_peak_hold(Instant now, const std::array<float, 2>& peaks);
  void tick_own_range();
  void tick_ports(Instant now);
  void tick_osc_retry(Instant now);
  void tick_take_end();
  void tick_thru();
  void tick_out_port();
  void tick_file_choice();
  void tick_savers();
  void tick_file_end();
  void tick_asks();
  void tick_render_file();
  // The loaded file has ended or was stopped; playing it again from its
  // start point, with MIDI out as it was.
  bool file_ended() const;
  void play_again();
  // The parts of confirming: a chosen row, the save box, typed lyrics.
  void confirm_chooser(Chooser chooser);
  void save_preset(SavePreset box);
  void take_lyrics(std::string_view text);
  // The heard slot's lowest MIDI channel (0 for an empty or full mask).
  std::uint8_t heard_channel() const;

  // Auto-level's part of the tick: the rebuild hold, then note, result and
  // measure.
  bool rebuild_held(Instant now) const;
  void tick_auto_level(Instant now);
  // The velocity map from `touch`: entries 1..127 and the All notes flag.
  void refill_velocity_map();
};

}  // namespace orvane::live
