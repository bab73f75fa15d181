#pragma once
// The App's long jobs that outlast a frame: the render to file, auto-level
// and the own dynamic range it keeps for a sound, and the video job with the
// video dialog kept while it runs, the video asked for at start-up and the
// last saved video.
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
#include "live/platform.hpp"
#include "video/job.hpp"
#include "video/request.hpp"
#include "video/video_box.hpp"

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

// The one running video job: the video maker's handle (its result channel,
// reply address, shared progress, thread, ended flag and last news) and
// what the App adds to it.
struct VideoJob {
  video::hand::Running running;
  Instant started;  // by the App's clock: the time left counts from here
  // Started by the dialog's Make; else the composing program's (an OSC ask
  // or the command line), whose progress the status line shows.
  bool window = false;
};

struct Jobs {
  std::optional<Rendering> rendering;
  AutoLevel auto_level;
  std::optional<std::pair<orvane_core::Params, double>> kept_range;  // sound, dB
  // The running own-range watcher's answer; at most one watcher at a time.
  std::optional<orvane_core::Receiver<std::pair<orvane_core::Params, double>>> range_watch;
  std::optional<VideoJob> video_job;
  // The video dialog's box while the dialog is closed during its job.
  std::shared_ptr<video::hand::VideoBox> kept_video_box;
  // The command line's video, opened by the first frame.
  std::optional<video::hand::Request> start_video_request;
  // The last video saved, with the status line that announced it.
  std::optional<video::hand::Saved> saved_video;
};

}  // namespace orvane::live
