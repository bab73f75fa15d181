/*
 * Works out the headroom by reading the system's free memory from /proc and lowering it to what
 * each resource limit leaves. A source that can't be read, or a limit that isn't set, reports
 * kUnknown, the largest u64, so the minimum in memory_headroom passes over it without a special
 * case.
 */
#include "base/memory.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace orvane_core {
namespace {

constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

// MemAvailable plus SwapFree, in bytes.
std::uint64_t machine_available() {
  std::FILE* f = std::fopen("/proc/meminfo", "re");
  if (f == nullptr) return kUnknown;
  std::uint64_t available = kUnknown, swap = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long long kb = 0;
    // The pattern must match from the start of the line, so other lines leave the figure alone;
    // 2048 kB becomes 2097152 bytes.
    if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) available = kb * 1024;
    if (std::sscanf(line, "SwapFree: %llu kB", &kb) == 1) swap = kb * 1024;
  }
  std::fclose(f);
  // Adding free swap to kUnknown would wrap round to a small number.
  if (available == kUnknown) return kUnknown;
  return available + swap;
}

// The process's address space and data in use, in bytes (/proc/self/statm:
// total pages, then resident, shared, text, library, data and stack).
bool in_use(std::uint64_t& total, std::uint64_t& data) {
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  if (f == nullptr) return false;
  unsigned long long size = 0, resident = 0, shared = 0, text = 0, lib = 0, data_pages = 0;
  const int got = std::fscanf(f, "%llu %llu %llu %llu %llu %llu", &size, &resident, &shared, &text, &lib, &data_pages);
  std::fclose(f);
  if (got != 6) return false;
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  total = size * page;
  data = data_pages * page;
  return true;
}

std::uint64_t left_under(int resource, std::uint64_t used) {
  rlimit lim{};
  if (::getrlimit(resource, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return kUnknown;
  const auto cap = static_cast<std::uint64_t>(lim.rlim_cur);
  // Use above the cap gives 0; with a cap of 100 and 130 used, the unsigned difference would wrap
  // to a huge headroom.
  return cap > used ? cap - used : 0;
}

}  // namespace

std::uint64_t memory_headroom() {
  std::uint64_t most = machine_available();
  std::uint64_t total = 0, data = 0;
  if (in_use(total, data)) {
    most = std::min(most, left_under(RLIMIT_AS, total));
    most = std::min(most, left_under(RLIMIT_DATA, data));
  }
  return most;
}

}  // namespace orvane_core
