#pragma once
// The capture side of the renderer: takes of what the player played, sent
// back to the application as `Rec` records, and the per-channel notes and
// pedals that a take's start and its end on silence need.
//
// A capture goes off -> armed -> recording -> off. Armed, the last second of
// output is kept; the first note-on starts the take with that second as its
// pre-roll, the pedals then down, and from there every event and block. A
// take ends on 3 s of silence with no key held (keeping 1.5 s of it), on the
// idle limit after its last event with no key held, 4 s after a stop (a
// second stop ends it at once), or after an hour.
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "player/commands.hpp"
#include "player/mpsc.hpp"
#include "player/stats.hpp"

namespace orvane::player {

class Recorder {
 public:
  Recorder(MpscSender<Rec> sender, double rate);

  // CaptureStart or CaptureStop.
  void command(const Capture& capture, Stats& stats);
  // A dispatched event, with whether its note was held before it came (for a
  // note-off): starts an armed take on a note-on, records while recording.
  void offer(const TimedEvent& event, bool was_held, std::uint64_t block_start, Stats& stats);
  // The mixed block of n frames, before volume and limiter.
  void block(std::span<const float> left, std::span<const float> right, std::size_t n, Stats& stats);

  // The notes sounding and the pedals down, per MIDI channel; the renderer
  // keeps them (they serve the engine swap too).
  std::array<std::bitset<128>, 16> held;
  std::array<std::array<std::uint8_t, 3>, 16> pedals{};  // sustain, sostenuto, soft

 private:
  void begin(std::uint64_t block_start, Stats& stats);
  void end(std::uint64_t trim, Stats& stats);
  void send(Rec rec) const { (void)sender_.send(std::move(rec)); }
  bool no_keys() const noexcept;

  std::optional<std::uint64_t> idle_limit_;  // frames with no key and no event that end a take
  bool stop_pending_ = false;
  std::uint64_t tail_ = 0;  // frames left before a stopped take ends
  MpscSender<Rec> sender_;
  // The pre-roll: the last 2 x rate samples while armed, a ring of our own
  // (allocated once here) so that arming never allocates block by block.
  std::vector<float> preroll_;
  std::size_t preroll_head_ = 0;  // oldest sample
  std::size_t preroll_len_ = 0;
  double rate_;
  // Where the take begins, in frames of the render. Signed: a take starting
  // in the player's first second begins before frame 0.
  std::int64_t start_ = 0;
  std::uint64_t captured_ = 0;     // frames in the take
  std::uint64_t silent_ = 0;       // consecutive quiet frames with no key held
  std::uint64_t since_event_ = 0;  // frames since the last recorded event
};

}  // namespace orvane::player
