#pragma once
// Engine builds and the App's kept worker threads: the options every build
// shares, the builds still running, the gains of the latest build and of the
// installed engine per slot (slot 4 is the comparison's sound), and the
// threads the App waits for when it goes.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.hpp"
#include "frame/engine.hpp"
#include "live/platform.hpp"
#include "sound/engine_spec.hpp"

namespace orvane::live {

inline constexpr std::size_t kBuildSlots = 5;

// What a build sends back: the engine, or the build's error text.
using BuildResult = std::expected<orvane_core::EngineBox, std::string>;

// A build started and not yet picked up.
struct PendingBuild {
  orvane_core::Receiver<BuildResult> result;
  std::size_t slot = 0;  // 0..4
  Instant started{};
};

// A background thread the App keeps, with the flag it raises as it ends: a
// thread cannot be asked whether it has ended, so finished ones are told
// apart by that flag and released without waiting.
struct Worker {
  std::jthread thread;
  std::shared_ptr<const std::atomic<bool>> done;
};

// A room an installed engine brought that the mix already had, given back
// by the install on the render thread so that it is freed on the main
// thread: the render thread must not free what a room holds.
struct SpareRoom {
  std::optional<orvane_core::TakenRoom> room;
  std::atomic<bool> given{false};  // the install has run
};

// Starts a thread of ours under the name (at most 15 bytes show) that runs
// the job and then raises its done flag. A thread that cannot be started
// stops the program.
Worker start_worker(std::string name, std::move_only_function<void()> job);

struct Builds {
  sound::EngineSpec build_options;   // seed, dynamics (dB), quality
  std::vector<PendingBuild> builds;  // in the order started, at most one a slot
  std::array<bool, kBuildSlots> build_again{};
  std::vector<Worker> workers;                    // joined in list order when the App goes
  std::array<double, kBuildSlots> build_gain{};   // dB
  std::array<double, kBuildSlots> engine_gain{};  // dB
  bool keep_status = false;                       // the status line stays while builds land
  std::uint64_t builds_started = 0;               // every build since the App began
  // One a sent install, until the install closure is gone.
  std::vector<std::shared_ptr<SpareRoom>> spare_rooms;
};

}  // namespace orvane::live
