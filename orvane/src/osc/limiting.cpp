/*
 * Takes the limiter's reduction out of the shared stats about ten times a second and sends it to
 * the address in report_to. The listener sets or clears that address under report_mutex; this
 * thread copies it under the lock and sends after letting go.
 */
#include "osc/limiting.hpp"

#include <poll.h>

#include <cmath>
#include <cstdio>
#include <exception>

#include "base/thread_name.hpp"
#include "osc/wire.hpp"

namespace orvane::osc {

// For example 0.26 becomes 2.6, rounds to 3 and gives 0.3.
float tenths(float db) noexcept { return std::round(db * 10.0f) / 10.0f; }

namespace {

// The 100 ms pause between looks, cut short when stopping begins; false
// then.
bool pause(const ServerShared& shared) noexcept {
  pollfd wake{shared.wake, POLLIN, 0};
  const int r = ::poll(&wake, 1, 100);
  return !(r > 0 && wake.revents != 0) && !shared.stop.load();
}

}  // namespace

void limiting_report(std::shared_ptr<ServerShared> shared, std::shared_ptr<player::Stats> stats, UdpSocket socket,
                     std::string name) {
  try {
    orvane_core::name_this_thread("limiting report");
    ServerShared& s = *shared;
    bool previous = false;  // the last report carried 0.1 dB or more
    if (s.stop.load()) return;
    for (;;) {
      if (!pause(s)) return;
      float taken = stats->reduction_db_2.exchange(0.0f);
      Address to;
      {
        // The lock is dropped for each pause below, or the listener could not store an address
        // while this thread waits for one.
        std::unique_lock lock(s.report_mutex);
        while (!s.report_to) {
          lock.unlock();
          if (s.stop.load() || !pause(s)) return;
          // Unheard reductions are let go: the report starts afresh.
          taken = stats->reduction_db_2.exchange(0.0f);
          lock.lock();
          if (s.report_to) previous = false;
        }
        to = *s.report_to;
      }
      const float value = tenths(taken);
      // After 0.3 and then 0.0, `previous` lets one closing 0 through; the next 0.0 stays unsent.
      if (value >= 0.1f || previous) {
        const Arg args[] = {Arg::of_float(value), Arg::of_str(name)};
        (void)socket.send_to(to, encode("/ov/limiting_db", args));
      }
      previous = value >= 0.1f;
      if (s.stop.load()) return;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the limiting report stopped: %s\n", e.what());
  }
}

}  // namespace orvane::osc
