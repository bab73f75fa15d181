#pragma once
// The render's audio file: FLAC (24 bits, or 16 for s16) when the output's
// name ends in ".flac" in any case, else WAV as 32-bit floats or 24- or
// 16-bit integers. Both go through the never-half-written file helper.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "frame/render.hpp"

namespace orvane::console {

// The sample format of the written file, in the order --format lists them.
enum class Format { F32, S24, S16 };

// True when the text after the last "." of the file name (a dot that is not
// the name's first character) is "flac" in any letter case.
bool is_flac_name(const std::filesystem::path& path);

// The same for "wav": the two names the render writes under.
bool is_wav_name(const std::filesystem::path& path);

// Whether the file will hold integers (FLAC, or an integer WAV).
bool holds_integers(const std::filesystem::path& path, Format format);

// Bytes per stereo frame as written: FLAC counts as its integer width, an
// upper bound of what it stores.
std::uint32_t bytes_per_frame(const std::filesystem::path& path, Format format);

// The largest frame count a WAV file of that format can hold (its 32-bit
// sizes); FLAC has no such bound that a render reaches.
std::uint64_t most_frames(const std::filesystem::path& path, Format format);

// Writes the take. The error is the writer's own text.
std::expected<void, std::string> write_take(const std::filesystem::path& path,
                                            const orvane_core::render::Rendered& take, Format format);

// 20 log10 of the largest magnitude of both channels (not-a-number samples
// passed over); minus infinity for silence.
double peak_dbfs(std::span<const float> left, std::span<const float> right);

}  // namespace orvane::console
