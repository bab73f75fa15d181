// The sustain pedal's segments of one note's life.
#include "piano/model/pedal_segments.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ps = orvane_core::piano::sympathetic;

// Event times are absolute, while segments count from the strike and cover the whole length
// without gaps. The flag flips on the way: a pressed pedal, true in an event, gives a segment
// marked false. In the last case the press at 0.7 repeats the state set at 0.5, so only 0.5 and
// 1.0 become boundaries.
TEST(PedalSegments, FollowThePedalFromTheStrike) {
  struct Case {
    const char* what;
    std::vector<ps::PedalEvent> events;
    double start, length;
    std::vector<ps::DamperSegment> want;
  };
  const double t = 10.0;
  const Case cases[] = {
      {"no events: the pedal is up", {}, t, 2.0, {{0, 2, true}}},
      {"down before, up inside", {{t - 1, true}, {t + 0.5, false}}, t, 2.0, {{0, 0.5, false}, {0.5, 2, true}}},
      {"an event exactly at the strike sets the state", {{t, true}}, t, 2.0, {{0, 2, false}}},
      {"an event at the end is not read", {{t - 1, true}, {t + 2.0, false}}, t, 2.0, {{0, 2, false}}},
      {"nor one after it", {{t + 3.0, true}}, t, 2.0, {{0, 2, true}}},
      {"repeats add no boundary",
       {{t + 0.5, true}, {t + 0.7, true}, {t + 1.0, false}},
       t,
       2.0,
       {{0, 0.5, true}, {0.5, 1.0, false}, {1.0, 2.0, true}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ps::pedal_segments(c.events, c.start, c.length), c.want) << c.what;
}
