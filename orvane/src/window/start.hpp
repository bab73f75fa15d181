#pragma once
// The windowed program's start: its command line (WindowCli: the live
// options), the home folder, the message box everything a console program
// would print goes through (`say`), the stop hook, the window's size and
// place, and its exit codes.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/args.hpp"
#include "live/live_args.hpp"

namespace orvane::window {

// The parser's program ("Cantiva", version "1.0.0") and its one command:
// FILE and the live options in help order, the sound options among them.
const cli::App& window_cli();
const cli::Sub& window_command();

// The live options from the arguments after the program's path, or what
// the parser had to say (help, version, a refused line) with its code.
std::variant<live::LiveArgs, cli::Exit> live_args_from(const std::vector<std::string>& args,
                                                       const std::string& program);

// Says a message: on the error stream, and with a display in a box of the
// desktop's (zenity --info --no-markup), returning when it is closed.
void say(std::string_view title, std::string_view message);

// The stop hook: an internal stop or an exception no one caught is said in
// a box titled "Cantiva stopped" before the process ends.
void install_windowed();

// The whole program: start-up, the window, its frame loop; the exit code
// (0 after a normal close, 2 after any box that ends the start).
int gui_main(int argc, char** argv);

}  // namespace orvane::window
