#pragma once
// The video file's writer on FFmpeg: one H.264 picture stream and one AAC
// sound stream in an MP4. Pictures come in as NV12 frames at 30 a second,
// sound as interleaved 16-bit stereo at 48 kHz in chunks of any length; the
// sound is cut into the AAC encoder's own frames here. The file is written
// under a temporary name and moved over the target only by `finish`, so a
// failed or abandoned video leaves nothing behind.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace orvane::video::av {

inline constexpr int frames_per_second = 30;
inline constexpr int sound_rate = 48000;

// True when this FFmpeg has an H.264 encoder and the "aac" encoder.
bool encoders_present();

// The role's text, ": " and FFmpeg's message for the error code.
std::string failed(std::string_view role, int code);

class Writer {
 public:
  // Makes the file's temporary name, both encoders and the MP4 header for
  // pictures `width` × `height` (both even). With `hardware`, a VA-API H.264
  // encoder takes the pictures when its render device opens, else (as
  // without it) libx264.
  static std::expected<Writer, std::string> open(const std::filesystem::path& path, int width, int height,
                                                 bool hardware = false);

  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  ~Writer();  // without `finish`, the temporary file is removed

  // Frame `index` (its time index / 30 s): the Y plane, then the interleaved
  // U, V plane, width × height × 3 / 2 bytes.
  std::expected<void, std::string> picture(std::span<const std::uint8_t> nv12, std::int64_t index);

  // The next interleaved stereo values (left, right, ...), an even count.
  std::expected<void, std::string> sound(std::span<const std::int16_t> values);

  // Whether a hardware encoder takes the pictures.
  bool hardware() const noexcept;

  // Sends the last partial sound frame, empties both encoders, writes the
  // index and moves the file over the target.
  std::expected<void, std::string> finish();

  struct State;

 private:
  explicit Writer(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;
};

}  // namespace orvane::video::av
