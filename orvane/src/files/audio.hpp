#pragma once
// Reading finished audio files back into memory: FLAC or WAV, told apart by
// their first four bytes (never by the name), always given back as stereo f32
// at full scale +-1.0. A mono file is doubled onto both sides; a file of three
// or more channels gives its first two. Errors begin with the path.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::files::audio {

struct Decoded {
  std::vector<float> interleaved;  // left, right, left, right, ...
  std::uint32_t rate = 0;
};

struct Stereo {
  std::vector<float> left, right;
  double rate = 0;
};

// The file's own samples at its own rate.
std::expected<Stereo, std::string> read_audio_file(const std::filesystem::path& path);

// The file's samples at `rate`, by Catmull-Rom interpolation when the file's
// rate differs (no low-pass, no dither). Left and right of equal length.
std::expected<std::pair<std::vector<float>, std::vector<float>>, std::string> load_audio(
    const std::filesystem::path& path, std::uint32_t rate);

// The reader behind both: whole file read, format sniffed, decoded.
std::expected<Decoded, std::string> decode(const std::filesystem::path& path);

// The two readers on a file's bytes; errors without the path. `flac` may
// repair the STREAMINFO block size fields in `bytes` for a second attempt.
std::expected<Decoded, std::string> flac(std::string& bytes);
std::expected<Decoded, std::string> wav(std::string_view bytes);

// Interleaved samples of any channel count to interleaved stereo.
std::vector<float> stereo(std::vector<float> samples, std::size_t channels);

// The resampler of load_audio, on interleaved stereo frames.
std::pair<std::vector<float>, std::vector<float>> resample(const std::vector<float>& interleaved, std::uint32_t from,
                                                           std::uint32_t to);

}  // namespace orvane::files::audio
