/*
 * Takes the program from its command line to a running window and back to an exit code. gui_main
 * sets the stop hooks first, has live_args_from turn the arguments into live options, creates the
 * App from them, then opens the window and runs the Gui in it. The options are declared in
 * make_command and read back by the same ids in live_args_from, so the two must change together. A
 * refused line, a failed App and a failed window each go through say and end with code 2, while
 * the two stop hooks end the process with 101.
 */
#include "window/start.hpp"

#include <imgui.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "base/panic.hpp"
#include "base/utf8.hpp"
#include "files/folders.hpp"
#include "live/app.hpp"
#include "platform/process.hpp"
#include "sound/sound_args.hpp"
#include "video/request.hpp"
#include "window/gui.hpp"
#include "window/icon.hpp"
#include "window/shell.hpp"

namespace orvane::window {

namespace {

cli::Sub make_command() {
  cli::Sub sub{"", "Cantiva: the player in a window of its own", {}};
  sub.opts.push_back(cli::option("file", "", "FILE", "MIDI file to start playing"));
  sub.opts.push_back(cli::option("midi_in", "midi-in", "MIDI_IN",
                                 "MIDI input port to listen to at start (substring of its name); `m` changes it"));
  {
    cli::Opt o = cli::option("delay", "delay", "DELAY",
                             "Seconds between a note arriving and being heard (render-ahead buffer); 20 ms, the "
                             "shortest the player takes through Windows' mixer (no gaps there on busy songs)");
    // The default and the check belong together: live_args_from takes this value without testing
    // that it is there or that it parses.
    o.default_text = "0.02";
    o.check = cli::check_number();
    sub.opts.push_back(o);
  }
  {
    cli::Opt o = cli::option("osc_in", "osc-in", "OSC_IN",
                             "UDP port on this machine to listen on for OSC notes and pedals (docs/osc.md); 0 = off");
    o.default_text = "9333";
    o.check = cli::check_uint(0, 65535);
    sub.opts.push_back(o);
  }
  sub.opts.push_back(cli::flag("silent", "silent", "Render but send the audio nowhere (testing)"));
  sub.opts.push_back(cli::flag("exclusive", "exclusive",
                               "Take the sound card for this program alone (Windows' exclusive mode): what is played "
                               "is heard sooner and the delay goes down to 15 ms, but no other program sounds on that "
                               "device while the player runs"));
  sub.opts.push_back(cli::option("midi_out", "midi-out", "MIDI_OUT",
                                 "MIDI output port (its name, or part of it) chosen first in the MIDI out list, where "
                                 "a file's notes go instead of to the engine, for another instrument to play (else the "
                                 "one chosen last time)"));
  sound::SoundArgs::include(sub);
  sub.opts.push_back(cli::option(
      "settings", "settings", "SETTINGS",
      "Keep the choices made between runs (MIDI in and out, the output, the delay, the volume, the preset) in this "
      "file instead of the usual one (`~/.config/Tarvo Works/Cantiva/settings.json`): a test copy started beside the "
      "installed one then leaves the installed one's choices as they were. None in a host"));
  // Stays ahead of the loop below, so that options added here without a check get the text check
  // too. Options that already have one, such as delay and osc_in, keep it.
  video::hand::MakeVideoArgs::include(sub);
  // The program's own description, not the one the video options bring.
  sub.about = "Cantiva: the player in a window of its own";
  // Text options must be valid text.
  for (auto& o : sub.opts)
    if (!o.flag && !o.check) o.check = cli::check_text();
  return sub;
}

// X11 or Wayland will do. A variable that is set but empty counts as no display.
bool display_present() {
  const char* d = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (d != nullptr && *d != '\0') || (w != nullptr && *w != '\0');
}

// The desktop's box alone, when there is a display to show it on.
void box(std::string_view title, std::string_view message) {
  // Without a display the caller goes on at once instead of waiting for a box nobody can close.
  if (!display_present()) return;
  // Title and message are each part of a single argument, so spaces and line breaks need no
  // quoting. With --no-markup, characters such as < and & in an exception's text are shown as they
  // are.
  const std::vector<std::string> argv = {"zenity", "--info", "--no-markup", "--title=" + std::string(title),
                                         "--text=" + std::string(message)};
  // Blocks until the box is closed. If the child cannot be started, the box is skipped without a
  // further message.
  if (auto child = platform::spawn(argv)) child->wait();
}

// The panic path has printed its text already.
void on_panic(std::string_view message) {
  box("Cantiva stopped", message);
  // _Exit runs no static destructors and no atexit handlers, so nothing more of the stopped
  // program's state is touched.
  std::_Exit(101);
}

void on_terminate() {
  std::string text = "an unexpected stop";
  // Null when terminate was called with no exception in flight, for example by destroying a thread
  // that is still joinable; the text above then stands.
  if (const auto e = std::current_exception()) {
    try {
      // Rethrowing is how the handler learns the type: only a std::exception has a what() to show.
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      text = fmt::format("an exception was not caught:\n{}", x.what());
    } catch (...) {
      text = "an exception of an unknown kind was not caught";
    }
  }
  // Unlike on_panic, nothing has been printed yet, so this goes through say and not straight to
  // the box.
  say("Cantiva stopped", text);
  // A terminate handler must not return.
  std::_Exit(101);
}

}  // namespace

const cli::App& window_cli() {
  static const cli::App app{"Cantiva", "1.0.0", "Cantiva: the player in a window of its own", {}};
  return app;
}

// Built at the first call and kept until the program ends, so the reference stays good.
const cli::Sub& window_command() {
  static const cli::Sub sub = make_command();
  return sub;
}

std::variant<live::LiveArgs, cli::Exit> live_args_from(const std::vector<std::string>& args,
                                                       const std::string& program) {
  auto parsed = cli::parse_alone(window_cli(), window_command(), args, program);
  // Help, version and refused lines leave here untouched; showing them is the caller's work.
  if (auto* exit = std::get_if<cli::Exit>(&parsed)) return std::move(*exit);
  const cli::Matches& m = std::get<cli::Matches>(parsed);
  live::LiveArgs a;
  if (auto v = m.value("file")) a.file = *v;
  a.midi_in = m.value("midi_in");
  a.delay = cli::parse_float(*m.value("delay")).value();
  // The check in make_command holds the number to 0..65535, so the cast loses nothing.
  a.osc_in = static_cast<std::uint16_t>(cli::parse_unsigned(*m.value("osc_in")).value());
  a.silent = m.flag("silent");
  a.exclusive = m.flag("exclusive");
  a.midi_out = m.value("midi_out");
  a.sound = sound::SoundArgs::from(m);
  if (auto v = m.value("settings")) a.settings = *v;
  a.video = video::hand::MakeVideoArgs::from(m);
  // A video asked for with a typed preset is made with that preset, as
  // typed; the window's own sound starts as without it.
  if (a.video.make_video && m.written.contains("preset")) {
    a.video.preset = orvane_core::utf8::lossy(*m.value("preset"));
    // Without make_video this block is skipped and a typed preset stays in the sound options.
    a.sound.preset = "default";
  }
  return a;
}

void say(std::string_view title, std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  // An empty message also gets its line end.
  if (!message.ends_with('\n')) std::fputc('\n', stderr);
  // Flushed before the box, which may hold the program for as long as it stays open.
  std::fflush(stderr);
  box(title, message);
}

void install_windowed() {
  orvane_core::set_panic_hook(on_panic);
  std::set_terminate(on_terminate);
}

int gui_main(int argc, char** argv) {
  install_windowed();
  const std::optional<std::filesystem::path> home = files::home();
  // Started without arguments (as from its shortcut): the home folder
  // becomes the current folder; a failure leaves it as it is.
  if (home && argc <= 1) {
    // With an error code the call reports failure there instead of throwing.
    std::error_code ec;
    std::filesystem::current_path(*home, ec);
  }
  const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "Cantiva";
  // Skips the program's own path. With argc 3 the range is argv + 1 to argv + 3, two arguments;
  // with argc 0 it is empty.
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  auto parsed = live_args_from(args, program);
  if (auto* exit = std::get_if<cli::Exit>(&parsed)) {
    say("Cantiva", exit->out.empty() ? exit->err : exit->out);
    return 2;
  }
  live::LiveArgs live_args = std::move(std::get<live::LiveArgs>(parsed));
  live_args.home_folder = home;
  auto app = live::App::create(std::move(live_args), live::Platform::machine());
  if (!app) {
    say("Cantiva", app.error());
    return 2;
  }
  // Opened after the App exists, so a failure there is reported without a window flashing up.
  auto shell = GlfwShell::open("Cantiva", decode_icon());
  if (!shell) {
    say("Cantiva", fmt::format("the window: {}", shell.error()));
    return 2;
  }
  {
    // The App is moved into the Gui; app must not be used after this.
    auto gui = Gui::run(std::move(*app), (*shell)->zoom());
    (*shell)->run(*gui);
  }  // the Gui and then the App go before the window
  return 0;
}

}  // namespace orvane::window
