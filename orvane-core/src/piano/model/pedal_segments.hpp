#pragma once
// The stretches of one note's life in which the sustain pedal holds the
// dampers off the strings or lets them fall: what the older whole-song
// renderer gives the sympathetic strings of a note (they follow the pedal,
// whatever the keys do).
#include <span>
#include <vector>

namespace orvane_core::piano::sympathetic {

// One stretch of a note's life, in seconds from its strike. A list of them is
// in time order and contiguous, the first starting at 0.
struct DamperSegment {
  double start = 0.0;
  double end = 0.0;
  bool damped = false;  // the damper lies on the string

  friend bool operator==(const DamperSegment&, const DamperSegment&) = default;
};

// One change of the sustain pedal: its time in seconds and whether it went down.
struct PedalEvent {
  double time = 0.0;
  bool down = false;

  friend bool operator==(const PedalEvent&, const PedalEvent&) = default;
};

// The segments of a note struck at `start` (on the events' clock) lasting
// `length` seconds; damped where the pedal is up. The pedal's state at the
// strike is that of the last event at or before it (up without one); events
// at or after start + length are not read. Always at least one segment,
// covering 0 to length. `events` in time order.
std::vector<DamperSegment> pedal_segments(std::span<const PedalEvent> events, double start, double length);

}  // namespace orvane_core::piano::sympathetic
