#pragma once
// The video's frame loop: every frame drawn by the painter (the last scene
// fading into the end card when there is one), converted to NV12 and handed
// to the file's writer together with its 1/30 s of sound, with the job's
// progress, its estimate of the time left and its cancel flag.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "video/painter.hpp"
#include "video/progress.hpp"

namespace orvane::video::make {

// What a finished encode says: the file is written, or this FFmpeg has no
// H.264 or AAC encoder (the job has its own sentence for that).
enum class Encoded { Done, NoEncoder };

// Ways to make an encode behave as it would on another machine, for tests
// of the job around it.
struct EncodeHooks {
  // Fail as an opened hardware encoder would, just before frame k is
  // written (only when hardware encoders are allowed).
  std::optional<std::uint64_t> fail_at_frame;
  // Act as if no H.264 encoder were installed.
  bool no_encoder = false;
};

// Frames in a video of a song `length` seconds long: 30 a second for the
// song and 3.5 s more with the end card, 2.0 s without.
std::uint64_t frame_count(double length, bool card) noexcept;

// Every byte of `frame` moved towards the same byte of `card` by `k` (0 the
// frame as it is, 1 the card), rounded half away from zero.
void blend(draw::Picture& frame, const draw::Picture& card, double k) noexcept;

// Writes the whole video to `path` (through a temporary name, moved over
// at the end): the painter's frames and `sound`, interleaved 16-bit stereo
// at 48 kHz. `hardware` allows a hardware H.264 encoder where one opens.
// Fails with the text of the step that failed, or kCancelled.
std::expected<Encoded, std::string> encode(const draw::Painter& painter, std::span<const std::int16_t> sound,
                                           const std::filesystem::path& path, bool hardware, JobProgress& progress,
                                           const EncodeHooks& hooks = {});

}  // namespace orvane::video::make
