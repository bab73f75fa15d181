#pragma once
// The `send` command: a MIDI file played to a MIDI output port in real time
// from any spot, until its end or a key on the terminal, leaving nothing
// sounding on the instrument.
//
// The terminal is /dev/tty in raw mode, looked at 50 ms at a time; any byte
// is a key (every waiting byte is read, so an arrow key's tail does not
// reach the shell). SIGTERM, SIGHUP and SIGINT are taken as a key too, so a
// killed `send` still ends its notes and gives the terminal back.
#include <chrono>
#include <cstdio>
#include <expected>
#include <functional>
#include <string>

#include "console/live_args.hpp"

namespace orvane::console {

// What one look at the console found.
enum class ConsoleEvent { Nothing, Key, Failed };

// The console the key loop looks at; the real one is the terminal and the
// signals.
class Console {
 public:
  virtual ~Console() = default;
  // Waits up to `wait` for a key; may come back early.
  virtual ConsoleEvent poll(std::chrono::milliseconds wait) = 0;
};

// Looks at the console until a key comes or `over` answers true. A failed
// look waits out the rest of its 50 ms, so a console that fails at once
// (a hung-up terminal) does not spin. True when a key ended it.
bool key_loop(Console& console, const std::function<bool()>& over);

// The system's texts for failures (exit code 2 with "error: ").
std::expected<void, std::string> send_command(const SendArgs& args, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace orvane::console
