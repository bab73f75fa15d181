/*
 * Records played events under a mutex and plays a finished take back on a detached thread.
 * Playback turns each event's seconds into frames of the audio clock, waits until that frame is
 * due, picks the channel, then sends to the thru port if one is set, else to the engine's queue.
 * The thread and its handle share the stop and done flags. When playback ends, the thread lets go
 * of the keys and pedals still down before it sets done.
 */
#include "player/keytake.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/priority.hpp"
#include "player/midi_in.hpp"

namespace orvane::player {

using orvane_core::EventKind;
using orvane_core::Kind;

void KeyTake::played(std::uint64_t time, EventKind word) {
  if (word.is(Kind::ChannelLevel)) return;
  std::lock_guard lock(mutex_);
  // An engaged list is what recording means, so events that arrive before start() or after stop()
  // are dropped here.
  if (events_) events_->emplace_back(time, word);
}

bool KeyTake::recording() const {
  std::lock_guard lock(mutex_);
  return events_.has_value();
}

void KeyTake::start() {
  std::lock_guard lock(mutex_);
  // Starting again during a recording throws away what it held so far.
  events_.emplace();
}

std::optional<std::vector<std::pair<std::uint64_t, EventKind>>> KeyTake::stop() {
  std::lock_guard lock(mutex_);
  // Leaves the list disengaged, so a second stop() returns nullopt, while a recording that caught
  // no event returns an empty vector.
  return std::exchange(events_, std::nullopt);
}

namespace keytake {

namespace {

using namespace std::chrono_literals;

// Frames for seconds at the clock's rate, halves away from zero, saturating.
std::uint64_t frames(double seconds, double rate) {
  const double f = std::round(seconds * rate);
  // The negated test sends NaN to 0 as well, which a plain f <= 0 would let through to the cast.
  if (!(f > 0)) return 0;
  // The literal becomes 2^64 as a double, so whatever gets past this test fits the cast. For
  // example, 0.05 s at 48000 Hz gives 2400.
  if (f >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(f);
}

struct Playback {
  MpscSender<orvane_core::TimedEvent> events;
  std::shared_ptr<ThruPort> thru;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<const Take> take;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<std::uint8_t>> channel;
  std::shared_ptr<std::atomic<bool>> loop;
  std::shared_ptr<std::atomic<bool>> done;
  std::uint64_t lead = 0;

  // What this thread put down, each with the channel it went down on, so
  // that a channel change mid-chord cannot leave a key sounding on the old
  // one.
  std::array<std::optional<std::uint8_t>, 128> held{};
  std::array<std::uint8_t, 3> pedals{};
  std::array<std::uint8_t, 3> pedal_channels{};

  // Runs lead frames ahead of the clock, so an event is sent about that long before the clock
  // reaches its stamp.
  std::uint64_t now() const { return clock->now() + lead; }

  // False when stopped while waiting.
  // Sleeps 2 ms at a time, so `stop` is seen within 2 ms, and no further
  // than the due time, so sends leave on time rather than up to 2 ms late.
  bool wait_until(std::uint64_t due) const {
    for (std::uint64_t at = now(); at < due; at = now()) {
      if (stop->load()) return false;
      // With 480 frames left at 48000 Hz, 10 ms remain and the sleep is 2 ms; with 48 left it is 1
      // ms.
      const auto left = std::chrono::duration<double>(static_cast<double>(due - at) / clock->rate);
      std::this_thread::sleep_for(std::min<std::chrono::duration<double>>(left, 2ms));
    }
    return true;
  }

  void send(std::uint64_t time, std::uint8_t chan, EventKind word) const {
    {
      std::lock_guard lock(thru->mutex);
      if (thru->port) {
        const auto c = static_cast<std::uint8_t>(chan & 0x0F);
        std::optional<std::array<std::uint8_t, 3>> bytes;
        if (word.is_press()) {
          bytes = {static_cast<std::uint8_t>(0x90 | c), word.note(), word.velocity()};
        } else if (word.is_release()) {
          bytes = {static_cast<std::uint8_t>(0x80 | c), word.note(), 0};
        } else if (word.is(Kind::Sustain) || word.is(Kind::Sostenuto) || word.is(Kind::Soft)) {
          const std::uint8_t number = word.is(Kind::Sustain) ? 64 : (word.is(Kind::Sostenuto) ? 66 : 67);
          bytes = {static_cast<std::uint8_t>(0xB0 | c), number, word.pedal_value()};
        }
        // Words other than notes and pedals leave bytes empty and go nowhere while a port is set.
        // The return keeps the engine from sounding what the port was given.
        if (bytes) thru->port->send_raw(*bytes);
        return;
      }
    }
    events.send({time, chan, word});
  }

  // If key 60 goes down on channel 0 and the channel then changes to 1, its release still goes out
  // on 0, while the next press uses 1.
  void play_one(std::uint64_t due, EventKind word) {
    const std::uint8_t current = channel->load();
    std::uint8_t chan = current;
    if (word.is_press()) {
      held[word.note() & 0x7F] = current;
    } else if (word.is_release()) {
      auto& key = held[word.note() & 0x7F];
      if (key) chan = *key;  // ends where it went down
      key.reset();
    } else if (word.is(Kind::Sustain) || word.is(Kind::Sostenuto) || word.is(Kind::Soft)) {
      const std::size_t i = word.is(Kind::Sustain) ? 0 : (word.is(Kind::Sostenuto) ? 1 : 2);
      // Only a fall from nonzero to 0 goes to the channel of the last nonzero value; every other
      // pedal word takes the current channel.
      if (pedals[i] != 0 && word.pedal_value() == 0) chan = pedal_channels[i];
      pedals[i] = word.pedal_value();
      if (word.pedal_value() != 0) pedal_channels[i] = current;
    }
    send(due, chan, word);
  }

  void run() {
    platform::raise_highest();
    const double rate = clock->rate;
    std::uint64_t start = now();
    bool going = true;
    while (going) {
      for (const auto& [t, word] : take->events) {
        // Counted from the start of the pass, not from the previous event, so late wake-ups do not
        // add up.
        const std::uint64_t due = start + frames(t, rate);
        if (!wait_until(due)) {
          going = false;
          break;
        }
        play_one(due, word);
      }
      if (!going) break;
      // Moves on by the take's length rather than to the current time, which keeps the passes
      // evenly spaced. Keys still down here stay down into the next pass.
      start += frames(take->length, rate);
      if (!wait_until(start) || !loop->load()) break;
    }
    const std::uint64_t time = now();
    for (std::size_t key = 0; key < held.size(); ++key) {
      if (held[key]) send(time, *held[key], EventKind::note_off(static_cast<std::uint8_t>(key)));
    }
    const EventKind ups[] = {EventKind::sustain(0), EventKind::sostenuto(0), EventKind::soft(0)};
    for (std::size_t i = 0; i < 3; ++i) {
      if (pedals[i] != 0) send(time, pedal_channels[i], ups[i]);
    }
    // Set last, so whoever sees it knows the releases have already been sent.
    done->store(true);
  }
};

}  // namespace

Playing play(MpscSender<orvane_core::TimedEvent> events, std::shared_ptr<ThruPort> thru, std::shared_ptr<Clock> clock,
             std::shared_ptr<const Take> take, std::shared_ptr<std::atomic<bool>> stop,
             std::shared_ptr<std::atomic<std::uint8_t>> channel, std::shared_ptr<std::atomic<bool>> loop,
             std::shared_ptr<std::atomic<bool>> done, std::uint64_t lead) {
  // Must come before the moves below, which leave both flag parameters null.
  Playing handle(stop, done);
  // Nothing joins this thread; its own shared pointers keep the take, clock and flags alive after
  // the caller lets go of them.
  std::thread([p = Playback{std::move(events), std::move(thru), std::move(clock), std::move(take), std::move(stop),
                            std::move(channel), std::move(loop), std::move(done), lead}]() mutable {
    p.run();
  }).detach();
  return handle;
}

}  // namespace keytake

}  // namespace orvane::player
