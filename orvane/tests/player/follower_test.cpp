// The MIDI-out follower stepped by hand: when it locks on, what a seek sends
// (the silence, the wait, the pedals in force, the messages), a message at
// the lock-on position, repeated note-ons, the velocity shaping, and what
// silence puts back.
#include <gtest/gtest.h>

#include <cmath>

#include "player/fake_midi_port.hpp"
#include "player/follower.hpp"

namespace {

using namespace orvane::player;
using midiout::FileMessage;
using midiout::Follower;
using Msg = std::array<std::uint8_t, 3>;

// Keeps each message with the follower's wall time when it left.
struct Tape {
  std::vector<std::pair<double, Msg>> sent;
  double now = 0.0;
  std::vector<Msg> since(std::size_t from) const {
    std::vector<Msg> out;
    for (std::size_t i = from; i < sent.size(); ++i) out.push_back(sent[i].second);
    return out;
  }
};

struct TapeSink final : Sink {
  explicit TapeSink(Tape& t) : tape(t) {}
  void send(std::uint32_t m) override {
    tape.sent.push_back(
        {tape.now,
         {static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(m >> 8), static_cast<std::uint8_t>(m >> 16)}});
  }
  Tape& tape;
};

// Steps once a millisecond for `seconds`, the song running with the wall
// clock from `song` on.
void run(Follower& f, Tape& tape, double song, double seconds) {
  const double start = tape.now;
  for (int i = 0; i <= static_cast<int>(std::lround(seconds * 1000)); ++i) {
    tape.now = start + i * 0.001;
    f.step(true, song + i * 0.001, tape.now);
  }
  tape.now += 0.001;
}

TEST(Follower, ASeekWhileLockedSilencesWaitsChasesThePedalsAndGoesOn) {
  const std::vector<FileMessage> song{
      {0.5, {0xB0, 64, 100}},     {0.6, {0xB1, 67, 90}}, {1.0, {0x90, 60, 80}}, {1.1, {0xE2, 0x12, 0x50}},
      {1.15, {0xE2, 0x7F, 0x60}}, {1.2, {0xB3, 11, 40}}, {1.3, {0xB3, 1, 50}},  {2.0, {0xB1, 67, 0}},
      {3.05, {0x90, 61, 70}},     {3.1, {0x90, 62, 70}},
  };
  Tape tape;
  Follower f(song, std::make_unique<TapeSink>(tape));
  run(f, tape, 0.9, 0.5);  // locks on at 0.96 s of song, plays to 1.4 s
  ASSERT_TRUE(f.locked());
  EXPECT_EQ(tape.since(0), (std::vector<Msg>{{0xB0, 64, 100},
                                             {0xB1, 67, 90},
                                             {0x90, 60, 80},
                                             {0xE2, 0x12, 0x50},
                                             {0xE2, 0x7F, 0x60},
                                             {0xB3, 11, 40},
                                             {0xB3, 1, 50}}));
  const std::size_t before = tape.sent.size();
  const double jumped_at = tape.now;
  run(f, tape, 3.0, 0.2);
  // Everything sounding ends and everything moved goes back: one centred bend
  // for the channel, expression up, the rest at 0.
  EXPECT_EQ(tape.since(before), (std::vector<Msg>{{0x80, 60, 0},
                                                  {0xB0, 64, 0},
                                                  {0xB1, 67, 0},
                                                  {0xE2, 0x00, 0x40},
                                                  {0xB3, 11, 127},
                                                  {0xB3, 1, 0},
                                                  {0xB0, 64, 100},
                                                  {0xB1, 67, 0},
                                                  {0x90, 62, 70}}));
  const auto& chase = tape.sent[before + 6];
  // 60 ms of nothing; a note begun before the new spot is not sounded.
  EXPECT_EQ(tape.sent[before].first, jumped_at);
  EXPECT_GT(chase.first - jumped_at, 0.0595);
  EXPECT_NEAR(tape.sent.back().first - chase.first, 0.04, 0.0015);
}

TEST(Follower, AMessageAtTheLockOnPositionLeavesOnTheNextStep) {
  Tape tape;
  Follower f({{1.0, {0xB0, 64, 127}}, {1.0, {0x90, 60, 90}}}, std::make_unique<TapeSink>(tape));
  f.step(true, 0.93, 0.0);
  EXPECT_TRUE(f.pending());
  f.step(true, 1.0, 0.07);
  ASSERT_TRUE(f.locked());
  EXPECT_TRUE(tape.sent.empty());  // not by the chase
  f.step(true, 1.001, 0.071);
  EXPECT_EQ(tape.since(0), (std::vector<Msg>{{0xB0, 64, 127}, {0x90, 60, 90}}));
}

TEST(Follower, TwoNoteOnsAndOneOffLeaveOneNoteToEnd) {
  Tape tape;
  Follower f({}, std::make_unique<TapeSink>(tape));
  f.send({0x93, 60, 90});
  f.send({0x93, 60, 91});
  f.send({0x83, 60, 0});
  EXPECT_EQ(f.sounding().size(), 1u);
  const auto before = tape.sent.size();
  f.silence();
  EXPECT_EQ(tape.since(before), (std::vector<Msg>{{0x83, 60, 0}}));
}

TEST(Follower, StoppingEndsWhatSoundsAndGoesIdle) {
  Tape tape;
  Follower f({{0.1, {0x90, 60, 90}}}, std::make_unique<TapeSink>(tape));
  run(f, tape, 0.0, 0.2);
  ASSERT_TRUE(f.locked());
  f.step(false, 0.0, tape.now);
  EXPECT_FALSE(f.locked());
  EXPECT_FALSE(f.pending());
  EXPECT_EQ(tape.since(0), (std::vector<Msg>{{0x90, 60, 90}, {0x80, 60, 0}}));
}

TEST(Shaped, NoteOnsTakeTheTableOnlyWhenItShapesEveryNote) {
  struct Case {
    bool all_notes;
    Msg in;
    Msg out;
  };
  const Case cases[] = {
      {true, {0x90, 60, 64}, {0x90, 60, 100}},
      {false, {0x90, 60, 64}, {0x90, 60, 64}},
      {true, {0x90, 60, 0}, {0x90, 60, 0}},  // a zero velocity is a note-off
      {true, {0xB0, 64, 64}, {0xB0, 64, 64}},
  };
  for (const auto& c : cases) {
    auto port = std::make_unique<orvane::test::FakePort>();
    const auto sent = port->sent;
    auto velocity = std::make_shared<VelocityMap>();
    velocity->table[64].store(100);
    velocity->all_notes.store(c.all_notes);
    Follower f({}, std::make_unique<Shaped>(std::move(port), velocity));
    f.send(c.in);
    ASSERT_EQ(sent->size(), 1u);
    EXPECT_EQ(sent->front(), orvane::test::Bytes(c.out.begin(), c.out.end()));
    const bool shaped = c.out[2] != c.in[2];
    EXPECT_EQ(velocity->last.load(), shaped ? (1u << 16) | (64u << 8) | 100u : 0u);
  }
}

}  // namespace
