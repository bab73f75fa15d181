/*
 * Plays OSC notes on a MIDI port at their due times. route() ends any earlier routing, starts a
 * detached thread that owns the sink, then publishes the channel's sender and the flag in LiveOut.
 * The thread keeps early messages in a heap and sleeps on the channel until the next is due or
 * another arrives. Losing the sender is its signal to end, and it silences the port on the way
 * out.
 */
#include "osc/route.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <queue>
#include <system_error>
#include <thread>
#include <vector>

#include "base/panic.hpp"
#include "base/thread_name.hpp"
#include "platform/priority.hpp"

namespace orvane::osc {

namespace {

// The status goes in the lowest byte, then data 1 and data 2: 0x90, 60, 100 becomes 0x643C90.
std::uint32_t packed(const std::array<std::uint8_t, 3>& bytes) noexcept {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16;
}

// The messages received and not yet due. Kept in due order with their
// arrival numbers, so that a pass finds what is due without walking the
// rest, and delivers it in the order it arrived.
class Waiting {
 public:
  struct Entry {
    Routed message;
    std::uint64_t arrival = 0;
  };

  bool empty() const noexcept { return heap_.empty(); }
  std::size_t size() const noexcept { return heap_.size(); }
  std::chrono::steady_clock::time_point earliest() const noexcept { return heap_.top().message.due; }

  void add(const Routed& message) { heap_.push({message, next_++}); }

  // Takes every message due at `now`, in arrival order, into `due`.
  void take_due(std::chrono::steady_clock::time_point now, std::vector<Entry>& due) {
    due.clear();
    while (!heap_.empty() && heap_.top().message.due <= now) {
      due.push_back(heap_.top());
      heap_.pop();
    }
    // The heap yields by due time. If a message due at 10 arrived before one due at 8 and both are
    // taken at 12, the one due at 10 still goes out first.
    std::sort(due.begin(), due.end(), [](const Entry& a, const Entry& b) { return a.arrival < b.arrival; });
  }

 private:
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const noexcept {
      // priority_queue keeps its greatest element on top, so the comparison is reversed to bring
      // up the earliest due.
      return a.message.due != b.message.due ? a.message.due > b.message.due : a.arrival > b.arrival;
    }
  };
  std::priority_queue<Entry, std::vector<Entry>, Later> heap_;
  std::uint64_t next_ = 0;
};

}  // namespace

void route_thread(orvane_core::Receiver<Routed> from, std::unique_ptr<player::Sink> sink) {
  orvane_core::name_this_thread("osc route");
  (void)platform::raise_highest();
  try {
    Waiting waiting;
    std::vector<Waiting::Entry> due;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      // An overdue message gives a negative difference, raised to zero so that the receive does
      // not wait.
      const auto timeout = waiting.empty() ? std::chrono::steady_clock::duration(kIdleWake)
                                           : std::max(waiting.earliest() - now, std::chrono::steady_clock::duration(0));
      if (auto message = from.recv_for(timeout)) {
        if (waiting.size() < kMostWaiting) waiting.add(*message);
      } else if (from.disconnected()) {
        break;  // what still waits is dropped
      }
      // The clock is read again because the receive may have slept until the next due time.
      waiting.take_due(std::chrono::steady_clock::now(), due);
      for (const auto& entry : due) sink->send(packed(entry.message.bytes));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "OSC notes to MIDI out stopped: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "OSC notes to MIDI out stopped\n");
  }
  // Runs after an exception above as well, so that notes already sounding are released. The third
  // byte of both messages stays 0.
  try {
    for (std::uint32_t channel = 0; channel < 16; ++channel) {
      sink->send((0xB0u | channel) | 64u << 8);
      sink->send((0xB0u | channel) | 123u << 8);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "OSC notes to MIDI out could not be silenced: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "OSC notes to MIDI out could not be silenced\n");
  }
  sink.reset();  // closes the port
}

void route(LiveOut& out, std::unique_ptr<player::Sink> sink) {
  out.off();
  if (!sink) return;
  auto [sender, receiver] = orvane_core::make_channel<Routed>();
  try {
    std::thread(route_thread, std::move(receiver), std::move(sink)).detach();
  } catch (const std::system_error&) {
    orvane_core::panic("failed to spawn thread");
  }
  {
    const std::lock_guard lock(out.mutex);
    out.route = std::move(sender);
  }
  // Set last, once the sender is in place: a note handed over earlier would find no route and be
  // dropped.
  out.routed.store(true, std::memory_order_relaxed);
}

}  // namespace orvane::osc
