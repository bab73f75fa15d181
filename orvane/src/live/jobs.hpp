#pragma once
// The App's long jobs that outlast a frame: auto-level and the own dynamic
// range it keeps for a sound. Renders to file, part renders and videos join
// them as they come.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/channel.hpp"
#include "frame/params.hpp"
#include "live/auto_level.hpp"
#include "video/saved.hpp"

namespace orvane::live {

// A render to file's end: the message and the written file, or the error.
using RenderResult = std::expected<std::pair<std::string, std::filesystem::path>, std::string>;

// The running render to file: its result, its progress in thousandths
// (written by the job, read by the screen) and its stop flag.
struct Rendering {
  orvane_core::Receiver<RenderResult> result;
  std::shared_ptr<std::atomic<std::uint32_t>> progress;
  std::shared_ptr<std::atomic<bool>> stop;
};

struct Jobs {
  std::optional<Rendering> rendering;
  AutoLevel auto_level;
  std::optional<std::pair<orvane_core::Params, double>> kept_range;  // sound, dB
  // The running own-range watcher's answer; at most one watcher at a time.
  std::optional<orvane_core::Receiver<std::pair<orvane_core::Params, double>>> range_watch;
  // The last video saved, with the status line that announced it.
  std::optional<video::hand::Saved> saved_video;
};

}  // namespace orvane::live
