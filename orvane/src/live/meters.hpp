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
  // Diagnostics.
  std::optional<std::filesystem::path> stats_log;
  double cpu_at_start = 0.0;  // the process's processor seconds when it started
  Instant started_at{};
  std::uint64_t frames = 0;  // frames the window drew
  std::deque<std::string> second_lines;
  std::uint64_t dropouts_base = 0;
  std::optional<std::string> host_name;
};

}  // namespace orvane::live
