#pragma once
// The render command's take: the song's f32 samples as the offline driver
// hands them over, held once. While the take is no longer than this machine
// holds comfortably (`memory_frames`) it stays in memory; beyond that every
// frame moves to an unnamed temporary file in the output's folder, so the
// memory a render needs stops growing with the song. The file has no name
// (nothing is left behind, whatever ends the program) and goes with the take.
//
// Each step after the render (finishing, normalizing, levelling, writing)
// walks the take in chunks; the steps that need the whole take at once take
// it out with `whole` and give it back with `keep`.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "frame/render.hpp"

namespace orvane::console {

class Take {
 public:
  // Frames in a chunk of the temporary file (planar: a chunk's left
  // samples, then its right).
  static constexpr std::uint64_t kChunk = 65536;

  // The frames a take keeps in memory before it moves to a file: 96 MiB of
  // samples (4.4 minutes at 48 kHz), or a sixteenth of the machine's memory
  // when that is less.
  static std::uint64_t memory_frames_here();
  // The most memory a take of `frames` frames holds, in bytes: its samples
  // up to the memory bound, or the file's chunk buffers beyond it.
  static std::uint64_t bytes_for(std::uint64_t frames, std::uint64_t memory_frames);

  // An empty take whose file, when it needs one, goes in `folder`.
  Take(std::filesystem::path folder, std::uint64_t memory_frames);
  Take(Take&& other) noexcept;
  Take& operator=(Take&& other) noexcept;
  Take(const Take&) = delete;
  Take& operator=(const Take&) = delete;
  ~Take();

  // Room in memory for a take of up to `frames` frames (as much of it as
  // stays in memory), so that growing never holds two copies at once.
  void reserve(std::uint64_t frames);

  // Appends frames (both channels the same length). A file that cannot be
  // made keeps the take in memory; a failed write is remembered and
  // reported by `error`.
  void append(std::span<const float> left, std::span<const float> right);

  std::uint64_t frames() const noexcept { return frames_; }
  bool spilled() const noexcept { return fd_ >= 0; }
  // The first failure of the temporary file, empty when there was none.
  const std::string& error() const noexcept { return error_; }

  // One past the last frame where either channel exceeds -90 dBFS (a sample
  // that is not a number counts as sound).
  std::uint64_t sounding_end() const noexcept { return sounding_end_; }
  // Cuts the take to its sounding end, but never below `least` frames.
  void cut(std::uint64_t least);

  // Each chunk of frames [0, frames) in order, the chunk starting at frame
  // `at`; `change` may change the samples, `read` only reads them.
  using Visit = std::function<void(std::span<float> left, std::span<float> right, std::uint64_t at)>;
  using Look = std::function<void(std::span<const float> left, std::span<const float> right, std::uint64_t at)>;
  std::expected<void, std::string> change(const Visit& visit);
  std::expected<void, std::string> read(const Look& look) const;
  // Frames [at, at + left.size()) into the two buffers (of equal length).
  std::expected<void, std::string> copy_out(std::uint64_t at, std::span<float> left, std::span<float> right) const;

  // Frames from `at` on replaced by the two buffers' (of equal length).
  std::expected<void, std::string> copy_in(std::uint64_t at, std::span<const float> left, std::span<const float> right);

  // The whole take as a finished render (moved out of memory, or read from
  // the file); `keep` takes a finished render's samples back, as long as it
  // now is.
  std::expected<orvane_core::render::Rendered, std::string> whole();
  void keep(orvane_core::render::Rendered&& take);

  // The largest magnitude of both channels in dBFS (not-a-number samples
  // passed over), minus infinity for silence.
  std::expected<double, std::string> peak_db() const;

 private:
  void spill();
  void flush_pending();
  void close_file() noexcept;
  std::expected<void, std::string> read_chunk(std::uint64_t chunk, std::span<float> left, std::span<float> right) const;
  std::expected<void, std::string> write_chunk(std::uint64_t chunk, std::span<const float> left,
                                               std::span<const float> right);

  std::filesystem::path folder_;
  std::uint64_t memory_frames_ = 0;
  std::uint64_t frames_ = 0;
  std::uint64_t sounding_end_ = 0;
  std::vector<float> left_, right_;  // in memory: the take; spilled: the chunk being filled
  int fd_ = -1;
  std::string error_;
};

}  // namespace orvane::console
