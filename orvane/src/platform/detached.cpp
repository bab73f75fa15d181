/*
 * Runs a function on a named thread that is never joined, reporting what it throws on the error
 * stream.
 */
#include "platform/detached.hpp"

#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "base/panic.hpp"
#include "base/thread_name.hpp"

namespace orvane::platform {

void start_detached(std::string name, std::function<void()> body) {
  try {
    // The name is copied, not moved, because the outer catch still needs it.
    std::thread([name, body = std::move(body)] {
      orvane_core::name_this_thread(name);
      // An exception leaving the thread's function would end the whole program through
      // std::terminate.
      try {
        body();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
      } catch (...) {
        std::fprintf(stderr, "%s: stopped by an unknown exception\n", name.c_str());
      }
    }).detach();
  } catch (const std::system_error& e) {
    orvane_core::panic("cannot start the thread " + name + ": " + e.what());
  }
}

}  // namespace orvane::platform
