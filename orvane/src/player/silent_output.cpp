/*
 * Consumes the ring without a device: a thread calls the reader's `fill` once per cycle, discards
 * the samples and sleeps until the cycle's end, until the token or the shared flag stops it.
 */
#include "player/silent_output.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <exception>

#include "base/panic.hpp"
#include "base/thread_name.hpp"
#include "platform/priority.hpp"

namespace orvane::player {

namespace {

void drain(std::stop_token token, RingReader reader, double rate, std::shared_ptr<std::atomic<bool>> stop) {
  try {
    orvane_core::name_this_thread("orvane silent");
    (void)platform::raise_time_critical();
    std::array<float, 2 * SilentOutput::kCycleFrames> buffer{};
    const auto start = std::chrono::steady_clock::now();
    const double period = static_cast<double>(SilentOutput::kCycleFrames) / rate;
    // Cycle k ends at start + k x period, reckoned from the start each time,
    // so the pace follows the wall clock without drift.
    for (std::uint64_t k = 1; !token.stop_requested() && !stop->load(std::memory_order_relaxed); ++k) {
      reader.fill(buffer, 2);
      // At 48000 Hz a cycle is 10 ms, so the third ends 30 ms after the start. A cycle that runs
      // late finds its deadline past and does not sleep, which catches up the delay.
      std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                std::chrono::duration<double>(static_cast<double>(k) * period)));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the silent output stopped: %s\n", e.what());
  }
}

}  // namespace

SilentOutput::SilentOutput(RingReader reader, double rate, std::shared_ptr<std::atomic<bool>> stop) {
  try {
    thread_ = std::jthread(drain, std::move(reader), rate, std::move(stop));
  } catch (const std::exception& e) {
    orvane_core::panic(std::string("the silent output's thread could not be started: ") + e.what());
  }
}

// The jthread member requests the stop and joins, which can take until the current cycle's sleep
// ends.
SilentOutput::~SilentOutput() = default;

}  // namespace orvane::player
