// A render thread that ends on an engine's error: the player's Stats say
// why at once, a watcher waiting on them wakes within a second, and the
// player is still dropped cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "frame/engine.hpp"
#include "player/player.hpp"
#include "player/stats.hpp"

namespace {

using namespace orvane::player;
using namespace std::chrono_literals;

// Silence for a few blocks, then the error `fail` throws.
class Failing final : public orvane_core::Engine {
 public:
  Failing(int blocks, std::function<void()> fail) : left_(blocks), fail_(std::move(fail)) {}
  void event(std::size_t, orvane_core::EventKind) override {}
  void process(std::span<float> left, std::span<float> right) override { render(left, right); }
  void process_piece(std::span<float> left, std::span<float> right) override { render(left, right); }
  bool idle() const override { return false; }
  std::size_t active_voices() const override { return 1; }

 private:
  void render(std::span<float> left, std::span<float> right) {
    // The old value is tested, so with 20 blocks the first 20 calls see 20 down to 1 and give
    // silence, and the 21st sees 0 and calls `fail_`. Whole blocks and pieces draw on the same
    // count. A `fail_` that returns falls through to silence.
    if (left_-- <= 0) fail_();
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
  }
  int left_;
  std::function<void()> fail_;
};

}  // namespace

TEST(RenderFailure, EndsTheWaitWithinASecondAndSaysWhy) {
  struct Case {
    const char* what;
    std::function<void()> fail;
    std::string says;
  };
  // `throw 7` carries no `what()`, so a fixed text is expected for it. The 400-character reason
  // must come back cut to its first 159.
  const Case cases[] = {
      {"memory ran out", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
      {"an error of its own", [] { throw std::runtime_error("the engine broke"); }, "the engine broke"},
      {"something not an exception", [] { throw 7; }, "an unknown error"},
      {"a reason longer than the record", [] { throw std::runtime_error(std::string(400, 'x')); },
       std::string(159, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own player, destroyed at the end of its pass after its render thread has
    // failed.
    auto player = Player::start(std::make_unique<Failing>(20, c.fail), 0.02, OutputMode::Silent, 0);
    ASSERT_TRUE(player) << player.error();
    const auto start = std::chrono::steady_clock::now();
    // Ten seconds is only the ceiling: a wait that missed the failure would run to it and break
    // the one-second bound below.
    const auto why = sleep_unless_stopped(*player->stats(), 10s);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(why.has_value());
    EXPECT_EQ(*why, c.says);
    EXPECT_LT(waited, 1s);
    EXPECT_EQ(player->stats()->render_stopped(), c.says);  // and stays said
  }
}

TEST(RenderFailure, AWaitOnARunningPlayerLastsItsTime) {
  // The count is far beyond what 100 ms can use up, and the empty function throws nothing even at
  // zero.
  auto player = Player::start(std::make_unique<Failing>(1 << 30, [] {}), 0.02, OutputMode::Silent, 0);
  ASSERT_TRUE(player) << player.error();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(sleep_unless_stopped(*player->stats(), 100ms).has_value());
  // Only a lower bound is checked, so waking late still passes.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_FALSE(player->stats()->render_stopped().has_value());
}
