#include "console/take_memory.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <fstream>

#include <fmt/format.h>

namespace orvane::console {
namespace {

// The offline driver reserves its two f64 lists up to this many frames and
// lets them grow by doubling beyond it.
constexpr std::uint64_t kReservedFrames = std::uint64_t{1} << 26;
constexpr std::uint64_t kBlock = 1024;

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > ~std::uint64_t{0} / b ? ~std::uint64_t{0} : a * b;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > ~b ? ~std::uint64_t{0} : a + b; }

// What the process has mapped now, from /proc/self/statm.
std::uint64_t mapped_now() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  if (!(statm >> pages)) return 0;
  const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? saturating_mul(pages, static_cast<std::uint64_t>(size)) : 0;
}

}  // namespace

std::uint64_t take_bytes(std::uint64_t frames) {
  // Two f64 lists (left, right) of the rendered frames, reserved whole up to
  // kReservedFrames and grown by doubling past it; then, while they are
  // still held, the finished take's two f32 lists.
  const std::uint64_t held = frames + kBlock;
  const std::uint64_t capacity = held <= kReservedFrames ? held : std::bit_ceil(held);
  return saturating_add(saturating_mul(capacity, 2 * sizeof(double)), saturating_mul(frames, 2 * sizeof(float)));
}

std::uint64_t usable_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  std::uint64_t most = pages > 0 && size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size) : 0;
  const auto lower = [&most](std::uint64_t bytes) {
    if (bytes > 0 && (most == 0 || bytes < most)) most = bytes;
  };
  std::ifstream limit("/sys/fs/cgroup/memory.max");
  std::uint64_t bytes = 0;
  if (limit >> bytes) lower(bytes);  // "max" reads as no number
  // A ulimit on the address space (or the data segment) is what malloc meets
  // first; what is mapped already is not free for the take.
  for (const int which : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit r{};
    if (::getrlimit(which, &r) == 0 && r.rlim_cur != RLIM_INFINITY) {
      const std::uint64_t cap = r.rlim_cur, used = mapped_now();
      lower(cap > used ? cap - used : 1);
    }
  }
  return most;
}

double gib(double bytes) { return bytes / (1024.0 * 1024.0 * 1024.0); }

std::optional<std::string> take_too_large(std::uint64_t frames, std::uint64_t memory_bytes) {
  const std::uint64_t need = take_bytes(frames);
  if (memory_bytes == 0 || need <= memory_bytes) return std::nullopt;
  return fmt::format(
      "the render would hold about {:.1f} GiB for its {} frames, more than the {:.1f} GiB this machine can give it; "
      "shorten the song or its tail (--max-tail)",
      gib(static_cast<double>(need)), frames, gib(static_cast<double>(memory_bytes)));
}

}  // namespace orvane::console
