#pragma once
// Reading finished audio files back into memory: FLAC or WAV, told apart by
// their first four bytes (never by the name), always given back as stereo f32
// at full scale +-1.0. A mono file is doubled onto both sides; a file of three
// or more channels gives its first two. Errors begin with the path.
//
// Only regular files are read (links followed): a device, a FIFO, a socket or
// a folder is refused before anything is read from it, so /dev/zero or a FIFO
// with no writer is an error line, not a hang or an exhausted memory. The
// file is read piece by piece straight into the two lists it gives back (the
// largest thing held is the result itself), and what it may give back is
// bounded before it is made: never more than its size justifies (at most
// kMostExpansion times its bytes as f32 samples, plus kExpansionAllowance:
// FLAC at the common block sizes, digital silence included, stays well under
// that, a stream forged to expand without end does not) and never more than
// the memory the process has left (base/memory.hpp). Whatever exceeds either
// is one error sentence.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::files::audio {

// The bound on what a file may decode to: f32 bytes of the stereo result per
// byte of the file, and an allowance on top.
inline constexpr std::uint64_t kMostExpansion = 4096;
inline constexpr std::uint64_t kExpansionAllowance = std::uint64_t{256} << 20;

struct Decoded {
  std::vector<float> left, right;
  std::uint32_t rate = 0;
};

struct Stereo {
  std::vector<float> left, right;
  double rate = 0;
};

// The file's own samples at its own rate.
std::expected<Stereo, std::string> read_audio_file(const std::filesystem::path& path);

// The file's samples at `rate`, by Catmull-Rom interpolation when the file's
// rate differs (no low-pass, no dither). Left and right of equal length. The
// resampled length is bounded as a decoded file's is.
std::expected<std::pair<std::vector<float>, std::vector<float>>, std::string> load_audio(
    const std::filesystem::path& path, std::uint32_t rate);

// The reader behind both: a regular file, its format sniffed, decoded.
std::expected<Decoded, std::string> decode(const std::filesystem::path& path);

// The two readers on a file's bytes held in memory; errors without the path.
// `flac` may repair the STREAMINFO block size fields in `bytes` for a second
// attempt.
std::expected<Decoded, std::string> flac(std::string& bytes);
std::expected<Decoded, std::string> wav(std::string_view bytes);

// The resampler of load_audio, on the two channels of equal length.
std::pair<std::vector<float>, std::vector<float>> resample(std::span<const float> left, std::span<const float> right,
                                                           std::uint32_t from, std::uint32_t to);

// The number of frames resample gives (0 for two frames or fewer).
std::uint64_t resampled_frames(std::uint64_t frames, std::uint32_t from, std::uint32_t to);

}  // namespace orvane::files::audio
