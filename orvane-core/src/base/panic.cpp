/*
 * Prints the panic text to stderr, hands it to the hook held in one process-wide atomic, then
 * aborts.
 */
#include "base/panic.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

namespace orvane_core {
namespace {
std::atomic<PanicHook> g_hook{nullptr};
}

void set_panic_hook(PanicHook hook) noexcept { g_hook.store(hook); }
PanicHook panic_hook() noexcept { return g_hook.load(); }

void panic(std::string_view message, std::source_location where) noexcept {
  std::string text;
  // An exception leaving this noexcept function would terminate before the text is printed, so a
  // failed format falls back to fixed words.
  try {
    text = fmt::format("internal error: {} (at {}:{})", message, where.file_name(), where.line());
  } catch (...) {
    text = "internal error";
  }
  std::fputs(text.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  if (PanicHook hook = g_hook.load()) hook(text);
  std::abort();
}

}  // namespace orvane_core
