// The clip engine in a silent live player, as the compare screen runs it: a
// 0.1 s render-ahead delay (so whole blocks, never pieces) while this thread
// steers it through the shared cells only, for the thread sanitizer to
// watch where the two threads meet.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "clips/clip_engine.hpp"
#include "player/player.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::clips::Clip;
using orvane::clips::ClipCells;
using orvane::clips::ClipEngine;
using orvane::clips::kNoFrame;

// Waits until `done` answers true or two seconds have passed.
template <class Done>
bool soon(Done done) {
  const auto give_up = std::chrono::steady_clock::now() + 2s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(ClipEnginePlayed, TheCellsSteerItInAPlayer) {
  std::vector<Clip> clips;
  for (int v = 0; v < 3; ++v)
    clips.push_back({std::vector<float>(96000, 0.1f * static_cast<float>(v)), std::vector<float>(96000, 0.0f)});
  auto cells = std::make_shared<ClipCells>();
  auto player = orvane::player::Player::start(std::make_unique<ClipEngine>(std::move(clips), cells, 24000), 0.1,
                                              orvane::player::OutputMode::Silent, 0);
  ASSERT_TRUE(player) << player.error();
  // It plays: the head moves.
  EXPECT_TRUE(soon([&] { return cells->position.load(std::memory_order_relaxed) > 0; }));
  for (std::uint64_t round = 0; round < 40; ++round) {
    cells->version.store(round % 4, std::memory_order_relaxed);
    cells->origin.store(round % 3 == 0 ? kNoFrame : 1000 * round, std::memory_order_relaxed);
    cells->seek.store(500 * round, std::memory_order_relaxed);
    // Each jump is taken once, at a block.
    ASSERT_TRUE(soon([&] { return cells->seek.load(std::memory_order_relaxed) == kNoFrame; })) << round;
  }
  // Paused, it stands still.
  cells->paused.store(true, std::memory_order_relaxed);
  std::this_thread::sleep_for(100ms);
  const auto stood = cells->position.load(std::memory_order_relaxed);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(cells->position.load(std::memory_order_relaxed), stood);
  cells->paused.store(false, std::memory_order_relaxed);
  EXPECT_TRUE(soon([&] { return cells->position.load(std::memory_order_relaxed) != stood; }));
}

}  // namespace
