#pragma once
// Engine builds and the App's kept worker threads: the options every build
// shares, the gains of the latest build and of the installed engine per slot
// (slot 4 is the comparison's sound), and the threads the App waits for when
// it goes.
#include <array>
#include <thread>
#include <vector>

#include "sound/engine_spec.hpp"

namespace orvane::live {

inline constexpr std::size_t kBuildSlots = 5;

struct Builds {
  sound::EngineSpec build_options;  // seed, dynamics (dB), quality
  std::array<bool, kBuildSlots> build_again{};
  std::vector<std::jthread> workers;              // joined in list order when the App goes
  std::array<double, kBuildSlots> build_gain{};   // dB
  std::array<double, kBuildSlots> engine_gain{};  // dB
  bool keep_status = false;                       // the status line stays while builds land
};

}  // namespace orvane::live
