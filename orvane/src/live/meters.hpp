#pragma once
// The level meters as drawn and the diagnostics the details box and the
// statistics log read.
#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "live/platform.hpp"

namespace orvane::live {

// The statistics log's header: its 36 column names, tab-joined, with a line
// feed.
extern const char* const kStatsHeader;

struct Meters {
  std::array<float, 2> peak_shown{};
  float limiting_shown = 0.0f;  // dB
  std::array<float, 2> peak_held{};
  Instant peak_held_at{};
  // Diagnostics: the statistics log, the mark of the last line (when, the
  // process's processor seconds then, the frames drawn by then), the frames
  // the window drew, the last lines (at most kSecondLines, oldest first),
  // and the dropout count the screen's count was set back to 0 at.
  std::optional<std::filesystem::path> stats_log;
  Instant diag_at{};
  double diag_cpu = 0.0;
  std::uint64_t diag_frames = 0;
  std::uint64_t frames = 0;
  std::deque<std::string> second_lines;
  std::uint64_t dropouts_base = 0;
};

inline constexpr std::size_t kSecondLines = 240;

// The process's processor seconds so far, user and system; 0 when the
// system cannot tell.
double processor_seconds() noexcept;

}  // namespace orvane::live
