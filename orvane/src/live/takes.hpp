#pragma once
// Keyboard takes: the recorded keys' playback switches, shared with the
// playback thread. The audio take and its savers come with keyboard takes.
#include <atomic>
#include <cstdint>
#include <memory>

namespace orvane::live {

struct TakePlaying {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(true);
};

struct Takes {
  bool take_loop = false;
  std::shared_ptr<std::atomic<std::uint8_t>> take_channel = std::make_shared<std::atomic<std::uint8_t>>(0);
  TakePlaying take_playing;
};

}  // namespace orvane::live
