#pragma once
// The clocks the window's frame benchmarks read: the calling thread's
// processor time and the wall clock, in milliseconds (a frame's costs are
// fractions of one).
#include <time.h>

namespace orvane::bench {

inline double thread_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

inline double wall_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

}  // namespace orvane::bench
