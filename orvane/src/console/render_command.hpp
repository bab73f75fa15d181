#pragma once
// The `render` command: one Standard MIDI File into one stereo FLAC or WAV
// file in the chosen sound, levelled as asked, with optional JSON reports.
// Runs on the calling thread from start to end; its lines, warnings and
// facts go to the error stream, never to standard output.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>

#include "console/render_args.hpp"

namespace orvane::console {

// Why a render ended early: code 1 for options or input that are refused or
// cannot be read, 2 for a file that cannot be written.
struct RenderFailure {
  int code = 1;
  std::string message;
};

// The largest input read; a MIDI file of a long song is well under 1 MiB.
inline constexpr std::uint64_t kMostInputBytes = std::uint64_t{64} << 20;
// The whole input, up to kMostInputBytes; read as a stream, so a pipe works
// too. The reason it cannot be read, else.
std::expected<std::string, std::string> read_input(const std::filesystem::path& path);
// The most --threads may ask for.
inline constexpr std::uint64_t kMostThreads = 1024;
// The longest render: the last event's time plus the tail.
inline constexpr double kMostRenderSeconds = 3.0 * 3600.0;

// The level targets a take can sensibly be brought to. A loudness near the
// meter's own floor (its -70 LUFS gate) cannot be told: the take's quieter
// blocks fall under the gate and it reads as silence.
inline constexpr double kLoudestLufs = 0.0;
inline constexpr double kQuietestLufs = -60.0;
inline constexpr double kHighestPeakDb = 0.0;
inline constexpr double kLowestPeakDb = -60.0;

// Files are written in this order: the load report, the audio file, the
// render report; each whole under a temporary name beside its target and
// renamed over it. A failure leaves the files written before it.
std::expected<void, RenderFailure> render_with(const RenderArgs& args, std::FILE* err = stderr);

}  // namespace orvane::console
