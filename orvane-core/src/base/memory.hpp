#pragma once
// How much more memory this process can take: what outside data (a file's
// declared sample count, a requested sample rate) asks for is checked against
// it before the work starts, so that a request too large for the machine is
// one error sentence instead of an abort on a failed allocation or the
// system's out-of-memory killer.
#include <cstdint>

namespace orvane_core {

// Bytes the process may still allocate: the least of what the machine has
// available (MemAvailable and free swap, /proc/meminfo) and what the
// process's limits on its address space and its data (RLIMIT_AS, RLIMIT_DATA)
// leave over its present use. The largest u64 when none of them can be read.
std::uint64_t memory_headroom();

}  // namespace orvane_core
