#pragma once
// The loaded MIDI file played through the running engine. A thread walks the
// file's events and sends each to the render thread a delay ahead of its
// time, so it sounds on time after the render-ahead delay; the handle seeks,
// stops and reads the position, and its clones (the MIDI-out follower holds
// one) see the same playback. `route_file_events` is for offline renders of
// the file: a file no layer listens to is played by every layer.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "frame/engine.hpp"
#include "frame/midi.hpp"
#include "player/clock.hpp"
#include "player/commands.hpp"
#include "player/mpsc.hpp"
#include "player/velocity.hpp"

namespace orvane::player {

class Transport {
 public:
  // Plays `events` (in time order) from song time 0 at once: time 0 sounds
  // `lead` frames after the clock's position now.
  static Transport start(std::vector<orvane_core::midi::Event> events, MpscSender<Cmd> commands,
                         MpscSender<TimedEvent> timed, std::shared_ptr<Clock> clock,
                         std::shared_ptr<VelocityMap> velocity, std::uint64_t lead);
  // A file loaded but not playing: stopped and finished at position 0 with
  // no thread, its events still going to the engine once one plays it.
  static Transport stopped_at_zero(std::shared_ptr<Clock> clock, double length);

  // Moves playback to `seconds`, kept to 0..length (NaN gives 0); the thread
  // carries it out within a few milliseconds.
  void seek(double seconds) const;
  // Freezes the position and ends the thread for good.
  void stop() const;
  // Seconds: where the audio stands, never before the last start or seek
  // point, kept to 0..length.
  double position() const;
  // While the file plays (no seek waiting, the audio past the start point,
  // not stopped, not finished), the audible song position in seconds: what
  // the MIDI-out follower keeps step with.
  std::optional<double> audible() const;
  Transport clone() const { return *this; }

  double length() const noexcept { return length_; }
  bool finished() const noexcept;
  bool stopped() const noexcept;
  // Whether the thread sends the events to the engine (cleared while MIDI
  // out plays the file).
  bool to_engine() const noexcept;
  void set_to_engine(bool on) const noexcept;
  // The clock frame at which song time 0 sounds; before the clock's zero
  // after a seek far into the song.
  std::int64_t origin() const noexcept;
  std::uint64_t from() const noexcept;

  // Kept by the live application with the transport: true when it started
  // one, to say once that the file has finished.
  bool announce_end = true;

  struct State;
  struct Thread;

 private:
  Transport() = default;
  std::shared_ptr<State> state_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<Thread> thread_;  // the last handle to go ends and joins it
  double length_ = 0.0;
};

// Before an offline render: when no layer of `engine` hears any channel the
// events use, every event is marked for every layer.
void route_file_events(std::span<orvane_core::midi::Event> events, orvane_core::Engine& engine);

}  // namespace orvane::player
