#include "console/legacy_hook.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <new>

#include "base/convert.hpp"
#include "console/take_memory.hpp"
#include "piano/legacy/whole_song.hpp"

namespace orvane::console {
namespace {

// The song-long f64 lists the renderer holds at its fullest (the body step:
// left, right, knock, sympathetic, drive and the two convolutions), and one
// for the finished f32 take.
constexpr std::uint64_t kSongLists = 8;

}  // namespace

std::optional<std::string> too_long_to_hold(std::uint64_t frames, std::uint32_t rate, std::uint64_t memory_bytes) {
  // Beside the song lists, a chunk of notes' results: each note's voice and
  // sympathetic ring as f32, up to the longest a note sounds.
  const double note_frames =
      std::min(static_cast<double>(frames), std::ceil(orvane_core::piano::render::kLongestNote * rate) + 1.0);
  const double chunk = static_cast<double>(orvane_core::piano::render::kNotesAtOnce) * 2.0 * 4.0 * note_frames;
  const double need = static_cast<double>(frames) * 8.0 * static_cast<double>(kSongLists) + chunk;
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
  if (auto refused = too_long_to_hold(frames, settings.rate, usable_memory()))
    return std::unexpected(std::move(*refused));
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
