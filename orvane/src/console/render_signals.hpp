#pragma once
// A render stopped from outside (Ctrl+C, kill, a closed terminal) leaves
// nothing half-made: on SIGINT, SIGTERM or SIGHUP the temporary files being
// written are taken away, one line goes to the error stream, and the process
// ends with 128 + the signal's number (130, 143, 129), the way shells report
// a command that a signal stopped. Targets keep their old bytes: they are
// only ever replaced whole.
namespace orvane::console {

// Installs the handlers for the rest of the process; the first signal ends
// it. Called on the main thread before any work starts.
void stop_cleanly_on_signals();

}  // namespace orvane::console
