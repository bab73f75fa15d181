#pragma once
// One part of the composing program's song rendered offline with the band
// heard now, optionally brought to a band level through the live output
// limiter, and written as a 32-bit float stereo WAV file. The job runs on a
// thread of its own and answers the asker itself.
#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "live/app.hpp"
#include "osc/asks.hpp"
#include "sound/engine_spec.hpp"
#include "sound/touch.hpp"

namespace orvane::live {

struct PartRender {
  osc::RenderAsk ask;
  HeardLayers heard;
  double rate = 48000.0;
  std::optional<sound::Touch> touch;
  sound::EngineSpec build_options;
};

// The render and the written file: the answer's message ("12.3 s, 2
// layers", with the band level when a gain was asked), or the error text.
std::expected<std::string, std::string> render_part(const PartRender& job);

// Runs `render_part` on a worker; clears `busy` and then answers "done" or
// "error" to the asker.
Worker render_part_in_background(PartRender job, std::shared_ptr<std::atomic<bool>> busy);

}  // namespace orvane::live
