// The live path is real-time safe: through a silent player, a pedalled piano
// piece, a four-part choir and a layered choir-and-piano preset play with no
// allocation and no lock wait on the render thread and the layer workers
// after their first second, note-ons and pedal-downs included, no block
// taking more than a wide margin over its time, and an engine swap every
// second adds none. The threads the player makes before playing (the
// piano's note builders, the reaper) run in the normal class, the render
// thread in the real-time class where it may.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../../orvane-core/tests/alloc_count.hpp"
#include "base/files.hpp"
#include "console/sound_of.hpp"
#include "frame/midi.hpp"
#include "mix/layers.hpp"
#include "player/play_file.hpp"
#include "player/player.hpp"
#include "threads_named.hpp"

namespace {

using namespace std::chrono_literals;
using orvane_core::EventKind;
namespace midi = orvane_core::midi;

constexpr double kRate = 48000.0;

// A piano piece of `bars` bars of four chords, the pedal changed at every
// bar (up, then down just after the bar's first chord).
midi::Performance pedalled_piano(int bars) {
  midi::Performance p;
  const int chords[4][3] = {{48, 55, 64}, {50, 57, 65}, {52, 59, 67}, {53, 60, 69}};
  for (int b = 0; b < bars; ++b)
    for (int c = 0; c < 4; ++c) {
      const double t = b * 2.0 + c * 0.5;
      const int lift = 12 * (c % 2);
      if (c == 0) p.events.push_back({t, 0, EventKind::sustain(0)});
      for (const int n : chords[(b + c) % 4])
        p.events.push_back({t, 0, EventKind::note_on(static_cast<std::uint8_t>(n + lift), 80)});
      if (c == 0) p.events.push_back({t + 0.05, 0, EventKind::sustain(127)});
      for (const int n : chords[(b + c) % 4])
        p.events.push_back({t + 0.4, 0, EventKind::note_off(static_cast<std::uint8_t>(n + lift))});
    }
  std::stable_sort(p.events.begin(), p.events.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
  return p;
}

midi::Performance chorale() {
  const auto bytes =
      orvane_core::read_file(std::string(ORVANE_TEST_DATA) + "/../../../orvane-core/tests/data/midi/chorale.mid");
  EXPECT_TRUE(bytes.has_value());
  if (!bytes) return {};
  auto song = midi::parse(*bytes);
  EXPECT_TRUE(song.has_value());
  return song ? *song : midi::Performance{};
}

orvane_core::EngineBox sound(const orvane::sound::SoundArgs& args) {
  const auto params = orvane::console::sound_params(args);
  EXPECT_TRUE(params.has_value());
  auto engine = orvane::console::sound_engine(args, *params, kRate);
  EXPECT_TRUE(engine.has_value()) << engine.error();
  return std::move(*engine);
}

orvane::sound::SoundArgs args_of(std::string preset, orvane::sound::Quality quality = orvane::sound::Quality::Regular) {
  orvane::sound::SoundArgs a;
  a.preset = std::move(preset);
  a.quality = quality;
  return a;
}

// The choir and the piano as two layers of one mix, as a layered preset
// builds them.
orvane_core::EngineBox choir_and_piano() {
  auto mix = std::make_unique<orvane_core::mix::LayerMix>(kRate);
  mix->set(0, sound(args_of("Mixed Choir Aah")), {});
  mix->set(1, sound(args_of("default", orvane::sound::Quality::Final)), {});
  return mix;
}

struct Piece {
  const char* name;
  orvane_core::EngineBox engine;
  midi::Performance song;
  bool layered = false;
};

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

// Whether a thread of this process may take the FIFO class (tried on a
// thread of its own).
bool fifo_permitted() {
  bool ok = false;
  std::thread([&ok] {
    sched_param param{};
    param.sched_priority = 1;
    ok = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0;
  }).join();
  return ok;
}

class RealTimePath : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kCounting) GTEST_SKIP() << "allocations and locks are not counted under the sanitizers";
  }
  void TearDown() override { g_per_thread = false; }
};

TEST_F(RealTimePath, PiecesPlayWithoutAllocationsOrLockWaits) {
  std::vector<Piece> pieces;
  pieces.push_back(
      {"pedalled piano", sound(args_of("default", orvane::sound::Quality::Final)), pedalled_piano(4), false});
  pieces.push_back({"four-part choir", sound(args_of("Mixed Choir Aah")), chorale(), false});
  pieces.push_back({"layered choir and piano", choir_and_piano(), chorale(), true});
  for (Piece& piece : pieces) {
    SCOPED_TRACE(piece.name);
    auto player = orvane::player::Player::start(std::move(piece.engine), 0.1, orvane::player::OutputMode::Silent, 0);
    ASSERT_TRUE(player.has_value()) << player.error();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    (void)orvane::player::play_file(*player, piece.song, stop, done);
    std::this_thread::sleep_for(1s);
    reset_thread_counts();
    g_per_thread = true;
    const std::uint64_t from = player->stats()->rendered.load();
    std::uint64_t most_voices = 0;
    double worst_block = 0.0;  // of the whole block's time, from the once-a-second reports
    for (int i = 0; i < 60; ++i) {
      std::this_thread::sleep_for(100ms);
      most_voices = std::max(most_voices, player->stats()->voices.load());
      std::lock_guard lock(player->stats()->report_mutex);
      if (const auto& r = player->stats()->report) worst_block = std::max(worst_block, r->worst_load);
    }
    const RenderSide seen = render_side();
    // What was counted was played: six seconds rendered, notes sounding.
    EXPECT_GT(player->stats()->rendered.load() - from, static_cast<std::uint64_t>(5.5 * kRate));
    EXPECT_GT(most_voices, 0u);
    std::printf("%s: render thread %ld allocations, %ld frees, %ld lock waits; layer workers %ld, %ld, %ld\n",
                piece.name, seen.render.allocations, seen.render.frees, seen.render.lock_waits, seen.layers.allocations,
                seen.layers.frees, seen.layers.lock_waits);
    // Only a wide margin here (the benchmarks print the slowest block): no
    // block takes four times its own time.
    std::printf("%s: slowest block %.2f of its time\n", piece.name, worst_block);
    EXPECT_LT(worst_block, 4.0);
    EXPECT_EQ(orvane::test::threads_named("orvane render").size(), 1u);
    EXPECT_EQ(seen.render.allocations, 0);
    EXPECT_EQ(seen.render.frees, 0);
    EXPECT_EQ(seen.render.lock_waits, 0);
    EXPECT_EQ(seen.layers.allocations, 0);
    EXPECT_EQ(seen.layers.frees, 0);
    EXPECT_EQ(seen.layers.lock_waits, 0);
    if (piece.layered) {
      // The counter sees the render thread: one allocation made there on
      // purpose is counted.
      player->layers([](orvane_core::mix::LayerMix&) { ::operator delete(::operator new(8)); });
      std::this_thread::sleep_for(200ms);
      EXPECT_EQ(render_side().render.allocations, 1);
    }
    g_per_thread = false;
    stop->store(true);
    for (int i = 0; i < 100 && !done->load(); ++i) std::this_thread::sleep_for(10ms);
  }
}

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
    EXPECT_EQ(seen.render.frees, 0) << "swap " << s;
    EXPECT_EQ(seen.render.lock_waits, 0) << "swap " << s;
  }
  // The swapped-out engines went to the reaper, quiet ones at once.
  EXPECT_GE(player->reaped(), 9u);
  // The builders and the reaper run in the normal class, the render thread
  // in the real-time one where this process may take it.
  for (const char* name : {"orvane reaper", "orvane ahead 0", "orvane ahead 3"}) {
    const auto tids = orvane::test::threads_named(name);
    ASSERT_FALSE(tids.empty()) << name;
    for (const pid_t t : tids) EXPECT_EQ(policy_of(t), 0) << name;
  }
  const auto render = orvane::test::threads_named("orvane render");
  ASSERT_EQ(render.size(), 1u);
  EXPECT_EQ(policy_of(render[0]), fifo_permitted() ? 1 : 0);
}

}  // namespace
