/*
 * Walks the pedal events once: those up to the strike only set the starting state, and each later
 * change of state closes one segment and opens the next.
 */
#include "piano/model/pedal_segments.hpp"

namespace orvane_core::piano::sympathetic {

std::vector<DamperSegment> pedal_segments(std::span<const PedalEvent> events, double start, double length) {
  bool down = false;
  std::size_t next = 0;
  for (; next < events.size() && events[next].time <= start; ++next) down = events[next].down;
  std::vector<DamperSegment> out;
  double prev = 0.0;
  for (; next < events.size(); ++next) {
    const double d = events[next].time - start;
    if (d >= length) break;
    // Repeats of the current state would cut a stretch in two.
    if (events[next].down == down) continue;
    out.push_back({prev, d, !down});
    prev = d;
    down = events[next].down;
  }
  out.push_back({prev, length, !down});
  return out;
}

}  // namespace orvane_core::piano::sympathetic
