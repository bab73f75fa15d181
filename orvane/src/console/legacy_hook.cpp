#include "console/legacy_hook.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <new>

#include "base/convert.hpp"
#include "piano/legacy/whole_song.hpp"

namespace orvane::console {
namespace {

// The song-long f64 lists the renderer holds at its fullest (the body step:
// left, right, knock, sympathetic, drive and the two convolutions), and one
// for the finished f32 take.
constexpr std::uint64_t kSongLists = 8;

// The machine's memory, or the process's control group's limit where that
// is lower (a container's); 0 when neither can be read.
std::uint64_t usable_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  std::uint64_t most = pages > 0 && size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size) : 0;
  std::ifstream limit("/sys/fs/cgroup/memory.max");
  std::uint64_t bytes = 0;
  if (limit >> bytes && bytes > 0 && (most == 0 || bytes < most)) most = bytes;  // "max" reads as no number
  return most;
}

double gib(double bytes) { return bytes / (1024.0 * 1024.0 * 1024.0); }

}  // namespace

std::optional<std::string> too_long_to_hold(std::uint64_t frames, std::uint64_t memory_bytes) {
  const double need = static_cast<double>(frames) * 8.0 * static_cast<double>(kSongLists);
  if (memory_bytes == 0 || need <= static_cast<double>(memory_bytes)) return std::nullopt;
  return fmt::format(
      "the older renderer holds the whole song in memory: {} frames need about {:.1f} GiB, more than this "
      "machine's {:.1f} GiB; render it without --legacy",
      frames, gib(need), gib(static_cast<double>(memory_bytes)));
}

std::expected<orvane_core::render::Rendered, std::string> render_legacy(const orvane_core::midi::Performance& song,
                                                                        const orvane_core::Params& params,
                                                                        const RenderSettings& settings) {
  const double last = song.events.empty() ? 0.0 : song.events.back().time;
  const std::uint64_t frames = orvane_core::ceiling_count((settings.tail + last) * settings.rate) + 1;
  if (auto refused = too_long_to_hold(frames, usable_memory())) return std::unexpected(std::move(*refused));
  try {
    return orvane_core::piano::render::render(song, params,
                                              {settings.tail, settings.seed, settings.rate, settings.quality});
  } catch (const std::bad_alloc&) {
    // The estimate above is what the song lists take; the machine may have
    // less of its memory free.
    return std::unexpected(
        fmt::format("the older renderer ran out of memory holding {} frames; render it without "
                    "--legacy",
                    frames));
  }
}

}  // namespace orvane::console
