#pragma once
// FLAC writing: one finished stereo take as a FLAC file, 24 bits from the
// live app (renders and keyboard takes), 16 or 24 from the console program.
//
// The file holds exactly one metadata block, STREAMINFO (marked last), with
// 4096 as both block sizes, the bit depth, two channels, the take's rate, the
// frame count and the MD5 signature of the samples, then frames of 4096
// samples per channel, the last holding the remainder. The encoder runs on
// the caller's thread with fixed settings: mid/side allowed, linear
// prediction up to order 10 at 15 bits of precision over a Tukey(0.4) window,
// no precision or exhaustive search; its other choices are its own.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "frame/render.hpp"

namespace orvane::files {

// Fills `left` and `right` (of equal length) with the take's frames from
// frame `at` on; an error ends the writing with its text.
using FrameSource =
    std::function<std::expected<void, std::string>(std::uint64_t at, std::span<float> left, std::span<float> right)>;

// Writes `frames` frames that `source` gives, in order and a chunk at a time,
// at `bits` bits per sample, 16 or 24. The stream goes straight to the file
// through the one never-half-written helper (neither the integers nor the
// encoded stream are ever held whole): the path afterwards holds its old
// bytes or the whole new file, and no temporary file stays behind. Makes no
// folders. Errors: "FLAC config: " or "FLAC encoding failed: " and the
// encoder's description, the source's text, or the system's message and code
// alone, as in "No such file or directory (os error 2)". Safe to call from
// several threads at once for different paths; never from the render thread
// (it allocates and blocks).
std::expected<void, std::string> write_flac_from(const std::filesystem::path& path, std::uint64_t frames,
                                                 std::uint32_t rate, std::uint32_t bits, const FrameSource& source);

// Fills up to left.size() frames of `left` and `right` (of equal length)
// with the next frames of a take and answers how many; 0 ends the take, and
// an error ends the writing with its text.
using FramePull = std::function<std::expected<std::size_t, std::string>(std::span<float> left, std::span<float> right)>;

// The same file as write_flac_from, for frames whose count is known only
// once `pull` has given them all (a take still being rendered): the same
// bytes for the same frames.
std::expected<void, std::string> write_flac_pulled(const std::filesystem::path& path, std::uint32_t rate,
                                                   std::uint32_t bits, const FramePull& pull);

// The first min(left, right) frames of the take (samples beyond the shorter
// channel are dropped), as write_flac_from writes them.
std::expected<void, std::string> write_flac(const std::filesystem::path& path,
                                            const orvane_core::render::Rendered& take, std::uint32_t bits = 24);

namespace detail {

// The integers the file holds, interleaved left, right: each sample kept to
// -1..+1 (a sample that is not a number stays one), multiplied in f32 by
// 2^(bits-1) - 1, rounded to the nearest integer with halves away from zero,
// and 0 for a sample that is not a number. `out` holds 2 * frames values.
// The AVX2 form takes four frames at a time and gives the same integers.
void flac_samples_with(const float* left, const float* right, std::size_t frames, std::uint32_t bits, bool avx2,
                       std::span<std::int32_t> out);

}  // namespace detail

}  // namespace orvane::files
