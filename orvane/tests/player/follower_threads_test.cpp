// The follower's thread: a song position running with the wall clock
// reaches the sink in order, and dropping the sender mid-note silences the
// port before the drop returns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "player/follower.hpp"

namespace {

using namespace std::chrono_literals;
using namespace orvane::player;
using midiout::FileMessage;
using midiout::Sender;

// A scripted song is played through a real sender thread into a sink that only writes down what it
// gets. TapeSink and the test share one Tape, so the record outlives the sink, which the sender
// owns and takes with it when dropped. The mutex covers the time when the thread appends while the
// test polls size(). Each test closes an inner block to drop the sender, and checks the tape
// afterwards.
struct Tape {
  std::mutex mutex;
  std::vector<std::uint32_t> sent;
  std::size_t size() {
    std::lock_guard lock(mutex);
    return sent.size();
  }
};

struct TapeSink final : Sink {
  explicit TapeSink(std::shared_ptr<Tape> t) : tape(std::move(t)) {}
  void send(std::uint32_t m) override {
    std::lock_guard lock(tape->mutex);
    tape->sent.push_back(m);
  }
  std::shared_ptr<Tape> tape;
};

// Lowest byte first, as the sink receives it: pack(0x90, 60, 90) gives 0x5A3C90.
std::uint32_t pack(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  return std::uint32_t{a} | (std::uint32_t{b} << 8) | (std::uint32_t{c} << 16);
}

TEST(SenderThreads, FollowsARunningSongAndSilencesWhenDropped) {
  // The last event is due at 30 s, far beyond the test's run, so the final note off for 62 can
  // only come from the drop.
  const std::vector<FileMessage> song{{0.20, {0x90, 60, 90}},
                                      {0.25, {0xB0, 64, 127}},
                                      {0.30, {0x90, 62, 80}},
                                      {0.35, {0x80, 60, 0}},
                                      {30.0, {0x80, 62, 0}}};
  auto tape = std::make_shared<Tape>();
  const auto t0 = std::chrono::steady_clock::now();
  {
    auto sender = Sender::start(song, std::make_unique<TapeSink>(tape), [t0]() -> std::optional<double> {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
    // Gives up after about 5 s. The fourth message is due at 0.35 s and the fifth at 30 s, so the
    // count rests at 4 in between.
    for (int i = 0; i < 5000 && tape->size() < 4; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(tape->size(), 4u);
  }
  // Dropped while 62 sounds and the pedal is down.
  EXPECT_EQ(tape->sent, (std::vector<std::uint32_t>{pack(0x90, 60, 90), pack(0xB0, 64, 127), pack(0x90, 62, 80),
                                                    pack(0x80, 60, 0), pack(0x80, 62, 0), pack(0xB0, 64, 0)}));
}

TEST(SenderThreads, NothingLeavesWhileTheFileDoesNotPlayHere) {
  auto tape = std::make_shared<Tape>();
  {
    auto sender = Sender::start({{0.0, {0x90, 60, 90}}}, std::make_unique<TapeSink>(tape),
                                []() -> std::optional<double> { return std::nullopt; });
    // The note at 0.0 would be due at once if the position were known, so 100 ms leaves ample room
    // for a wrong send to show.
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(tape->size(), 0u);
}

}  // namespace
