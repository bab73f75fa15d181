/*
 * Plays a MIDI performance into a running player from a detached thread. `play_file` fixes the
 * start frame on the caller's thread and returns the end frame, while the thread walks the events,
 * waits for the clock and sends each one stamped by `file_frame`. Clock, channel and flags are
 * shared with the thread, so they outlive the call.
 */
#include "player/play_file.hpp"

#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <thread>

#include "base/convert.hpp"
#include "base/panic.hpp"
#include "base/thread_name.hpp"
#include "platform/priority.hpp"
#include "player/player.hpp"

namespace orvane::player {

namespace {

// Sticks at the largest value instead of wrapping, as a wrapped frame would lie in the past and be
// due at once.
std::uint64_t plus(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The clock's position as live inputs read it (the host's count in host mode).
std::uint64_t position(const Clock& clock) noexcept { return clock.host ? clock.played.load() : clock.now(); }

}  // namespace

std::uint64_t file_frame(double seconds, double rate, std::uint64_t start) noexcept {
  // At 48,000 Hz with a start of 4,800, an event at 1.5 s gets 72,000 + 4,800 = 76,800.
  return plus(orvane_core::saturating_cast<std::uint64_t>(std::round(seconds * rate)), start);
}

std::uint64_t play_file(FileFeed feed, orvane_core::midi::Performance song, std::shared_ptr<std::atomic<bool>> stop,
                        std::shared_ptr<std::atomic<bool>> done) {
  const std::uint64_t start = plus(feed.lead, position(*feed.clock));
  // An empty song ends at its start frame.
  const double last = song.events.empty() ? 0.0 : song.events.back().time;
  const std::uint64_t end = plus(start, orvane_core::saturating_cast<std::uint64_t>(last * feed.clock->rate));
  const auto run = [start](FileFeed f, std::vector<orvane_core::midi::Event> events,
                           std::shared_ptr<std::atomic<bool>> stop_flag, std::shared_ptr<std::atomic<bool>> done_flag) {
    orvane_core::name_this_thread("file feeder");
    (void)platform::raise_highest();
    // Each event is waited for in turn, so the list must be in time order.
    for (const auto& e : events) {
      const std::uint64_t due = file_frame(e.time, f.clock->rate, start);
      // With a lead of 4,800, an event due at 76,800 goes out once the clock reaches 72,000.
      // Events already due skip the loop, and with it the look at `stop_flag`.
      while (plus(position(*f.clock), f.lead) < due) {
        if (stop_flag->load()) {
          done_flag->store(true);
          return;
        }
        // A late wake-up delays only the sending; the stamp stays `due`.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      // The file's own bit stays off: its events are played ones.
      if (!f.events.send({due, static_cast<std::uint8_t>(e.channel & 0x0F), e.kind})) break;
    }
    done_flag->store(true);
  };
  try {
    // Everything is moved in or captured by value, since the caller's frame may be gone while the
    // thread runs.
    std::thread(run, std::move(feed), std::move(song.events), std::move(stop), std::move(done)).detach();
  } catch (const std::exception&) {
    orvane_core::panic("failed to spawn thread");
  }
  return end;
}

std::uint64_t play_file(const Player& player, orvane_core::midi::Performance song,
                        std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<bool>> done) {
  return play_file(FileFeed{player.events(), player.clock(), player.delay()}, std::move(song), std::move(stop),
                   std::move(done));
}

}  // namespace orvane::player
