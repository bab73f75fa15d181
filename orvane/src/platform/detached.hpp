#pragma once
// A thread that nobody waits for: the dialog, show-in-folder and reaper
// threads. It carries its name, and an exception that escapes its body ends
// that thread only, with a line on the error stream; the process goes on.
// A thread that cannot be started at all stops the program through the
// panic path: the caller's answer would otherwise never come.
#include <functional>
#include <string>

namespace orvane::platform {

void start_detached(std::string name, std::function<void()> body);

}  // namespace orvane::platform
