#pragma once
// The internal-invariant stop. A broken invariant is a bug, not an error a
// caller can handle: it is never thrown, it goes through one panic path that
// prints the message (and where it stood) and aborts. Programs with a window
// set a hook first so the text reaches the user in a message box.
#include <source_location>
#include <string_view>

namespace orvane_core {

using PanicHook = void (*)(std::string_view message);

// Installs the process-wide hook called with the panic text before the abort.
// Set once at start-up, before other threads run.
void set_panic_hook(PanicHook hook) noexcept;
// The hook installed now (none: nullptr), for a hook that chains to it.
PanicHook panic_hook() noexcept;

[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current()) noexcept;

}  // namespace orvane_core

// Checks an internal invariant in every build type.
#define ORVANE_ASSERT(cond, message) \
  do {                               \
    if (!(cond)) [[unlikely]]        \
      ::orvane_core::panic(message); \
  } while (false)
