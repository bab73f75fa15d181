// The live path is real-time safe: through a silent player an engine swap
// every second adds no allocation and no lock wait on the render thread. The
// threads the player makes before playing (the piano's note builders, the
// reaper) run in the normal class.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../../orvane-core/tests/alloc_count.hpp"
#include "console/sound_of.hpp"
#include "player/player.hpp"
#include "threads_named.hpp"

namespace {

using namespace std::chrono_literals;
using orvane_core::EventKind;

constexpr double kRate = 48000.0;

orvane_core::EngineBox sound(const orvane::sound::SoundArgs& args) {
  const auto params = orvane::console::sound_params(args);
  EXPECT_TRUE(params.has_value());
  auto engine = orvane::console::sound_engine(args, *params, kRate);
  EXPECT_TRUE(engine.has_value()) << engine.error();
  return std::move(*engine);
}

orvane::sound::SoundArgs args_of(std::string preset) {
  orvane::sound::SoundArgs a;
  a.preset = std::move(preset);
  a.quality = orvane::sound::Quality::Regular;
  return a;
}

// The counts of the render side: the render thread and the layer workers.
struct RenderSide {
  Counted render, layers;
};
RenderSide render_side() { return {counted_for("orvane render"), counted_for("orvane layer*")}; }

// The scheduling class of a thread (field 41 of its stat line): 0 normal,
// 1 FIFO, 2 round robin; -1 when it is gone.
int policy_of(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return -1;
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 41 && rest >> field; ++i) {
  }
  return std::stoi(field);
}

class RealTimePath : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kCounting) GTEST_SKIP() << "allocations and locks are not counted under the sanitizers";
  }
  void TearDown() override { g_per_thread = false; }
};

// The swap alone, nothing playing: the new engine moves in, the old one goes
// to the reaper. (A note the new engine was not told of ahead is built where
// it starts, which the pieces above count.)
TEST_F(RealTimePath, EngineSwapsAddNothingAndTheReaperDestroysThem) {
  const orvane::sound::SoundArgs piano = args_of("default");
  auto player = orvane::player::Player::start(sound(piano), 0.1, orvane::player::OutputMode::Silent, 0);
  ASSERT_TRUE(player.has_value()) << player.error();
  std::this_thread::sleep_for(1s);
  for (int s = 0; s < 10; ++s) {
    // Built here, before the second is counted.
    auto next = sound(piano);
    reset_thread_counts();
    g_per_thread = true;
    player->set_engine(std::move(next));
    std::this_thread::sleep_for(1s);
    g_per_thread = false;
    const RenderSide seen = render_side();
    EXPECT_EQ(seen.render.allocations, 0) << "swap " << s;
    EXPECT_EQ(seen.render.lock_waits, 0) << "swap " << s;
  }
  // The swapped-out engines went to the reaper, quiet ones at once.
  EXPECT_GE(player->reaped(), 9u);
  // The builders and the reaper run in the normal class.
  for (const char* name : {"orvane reaper", "orvane ahead 0", "orvane ahead 3"}) {
    const auto tids = orvane::test::threads_named(name);
    ASSERT_FALSE(tids.empty()) << name;
    for (const pid_t t : tids) EXPECT_EQ(policy_of(t), 0) << name;
  }
}

}  // namespace
