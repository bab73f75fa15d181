#pragma once
// The two JSON files a render can leave beside its audio: the render report
// (what was rendered, with which sound, what came out, how long it took;
// pretty, members in their own fixed order) and the load report (what each
// block of 1024 frames cost to compute: the load the live player would see;
// compact, members in byte order of their keys). Neither ends with a line
// break. Turning either into text cannot fail: non-finite numbers are null.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "mix/offline.hpp"

namespace orvane::console {

struct VaryFacts {
  std::uint8_t strength = 0;  // 1..100
  std::uint64_t seed = 0;
  double trim_db = 0.0;  // the gain that held the varied take at the preset's loudness
};

struct Report {
  std::string input;  // paths as typed, shown as text
  std::string output;
  std::string preset;   // the --preset text; "default" when not given
  std::string quality;  // "draft", "regular" or "final"
  std::uint32_t sample_rate = 0;
  std::vector<std::pair<std::string, double>> params;  // registry order
  std::uint64_t notes = 0;
  std::uint64_t oscillators = 0;
  double duration_seconds = 0.0;
  double peak_dbfs = 0.0;  // minus infinity for silence, written null
  double render_seconds = 0.0;
  double realtime_factor = 0.0;
  std::optional<double> normalized_gain_db;  // always written; null when absent
  std::optional<VaryFacts> vary;             // left out when absent
  std::vector<std::string> warnings;
};

std::string report_text(const Report& report);

// block_seconds is 1024 / rate (null when not finite); one object per block.
std::string load_report_text(std::span<const orvane_core::mix::BlockCost> blocks, double rate);

}  // namespace orvane::console
