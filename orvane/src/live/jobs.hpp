#pragma once
// The App's long jobs that outlast a frame: auto-level and the own dynamic
// range it keeps for a sound. Renders to file, part renders and videos join
// them as they come.
#include <optional>
#include <utility>

#include "base/channel.hpp"
#include "frame/params.hpp"
#include "live/auto_level.hpp"

namespace orvane::live {

struct Jobs {
  AutoLevel auto_level;
  std::optional<std::pair<orvane_core::Params, double>> kept_range;  // sound, dB
  // The running own-range watcher's answer; at most one watcher at a time.
  std::optional<orvane_core::Receiver<std::pair<orvane_core::Params, double>>> range_watch;
};

}  // namespace orvane::live
