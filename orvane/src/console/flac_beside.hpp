#pragma once
// A FLAC file encoded on a thread of its own while the render goes on, for
// a render whose samples no later step changes: each block goes to the
// encoder as soon as it is sure to stay in the take (before the take's
// sounding end, or its least length), so that when the last block is
// rendered only the tail is left to encode. The file is the one the take
// would be written as afterwards, byte for byte.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <thread>

namespace orvane::console {

class FlacBeside {
 public:
  // Starts the encoder for a file at `path` of `bits` bits (16 or 24).
  FlacBeside(std::filesystem::path path, std::uint32_t rate, std::uint32_t bits);
  // Without `finish`, no file is written (the temporary one goes).
  ~FlacBeside();
  FlacBeside(const FlacBeside&) = delete;
  FlacBeside& operator=(const FlacBeside&) = delete;

  // The render thread's next frames; the first `sure` frames of the take so
  // far are sure to stay in it.
  void add(std::span<const float> left, std::span<const float> right, std::uint64_t sure);
  // The take ends at `frames`: the rest is encoded and the file put in
  // place. The error is the writer's own text.
  std::expected<void, std::string> finish(std::uint64_t frames);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<float> left_, right_;  // frames [taken_, added_)
  std::uint64_t taken_ = 0, added_ = 0, sure_ = 0;
  std::uint64_t end_ = 0;
  bool ended_ = false, dropped_ = false;
  std::expected<void, std::string> result_;
  std::thread thread_;
};

}  // namespace orvane::console
