#pragma once
// The silent output: a thread that drains the ring in 480-frame cycles paced
// by the wall clock, so the render thread and the audio clock run as they
// would on a device while nothing reaches one.
#include <atomic>
#include <memory>
#include <thread>

#include "player/output.hpp"

namespace orvane::player {

class SilentOutput final : public OutputSide {
 public:
  static constexpr std::size_t kCycleFrames = 480;

  // Runs until `stop` is set or the output is destroyed.
  SilentOutput(RingReader reader, double rate, std::shared_ptr<std::atomic<bool>> stop);
  ~SilentOutput() override;

 private:
  std::jthread thread_;
};

}  // namespace orvane::player
