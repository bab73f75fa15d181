// Floods of live notes from sixteen threads at once, one a channel, read
// from MIDI bytes as the MIDI input reads them, with a third of the note
// offs never sent; then on every channel the sustain up and "all notes off":
// the recording engine heard every event, in each sender's order, and once
// it has rung out nothing sounds.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/rng.hpp"
#include "player/midi_in.hpp"
#include "player/player.hpp"
#include "test_engines.hpp"

namespace {

using namespace orvane::player;
using namespace std::chrono_literals;
using orvane::test::ProbeLog;
using orvane::test::ProbeSettings;
using orvane_core::EventKind;

}  // namespace

TEST(LiveFlood, AllNotesOffOnEveryChannelLeavesNothingSounding) {
  constexpr int kRounds = 5;
  constexpr int kNotes = 200;  // a channel, a round
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    auto log = std::make_shared<ProbeLog>();
    log->heard.reserve(16 * (2 * kNotes + 200));
    auto player = Player::start(orvane::test::probe(log, ProbeSettings{.never_idle = false, .sines = true}), 0.02,
                                OutputMode::Silent, 0);
    ASSERT_TRUE(player) << player.error();
    const auto stamp = [&] { return player->clock()->now() + player->delay(); };
    std::array<std::size_t, 16> sent{};
    {
      std::vector<std::jthread> hands;
      for (std::uint8_t c = 0; c < 16; ++c)
        hands.emplace_back([&, c] {
          orvane_core::SplitMix64 r(static_cast<std::uint64_t>(round) * 16 + c);
          std::vector<EventKind> words;
          const auto play = [&](std::array<std::uint8_t, 3> bytes) {
            parse_midi(bytes, words);
            for (const EventKind w : words) {
              player->events().send({stamp(), c, w});
              ++sent[c];
            }
          };
          play({static_cast<std::uint8_t>(0xB0 | c), 64, 127});
          for (int i = 0; i < kNotes; ++i) {
            const auto note = static_cast<std::uint8_t>(48 + r.uniform() * 24);
            play({static_cast<std::uint8_t>(0x90 | c), note, static_cast<std::uint8_t>(1 + r.uniform() * 126)});
            if (r.uniform() < 0.67) play({static_cast<std::uint8_t>(0x80 | c), note, 0});
          }
          play({static_cast<std::uint8_t>(0xB0 | c), 64, 0});
          play({static_cast<std::uint8_t>(0xB0 | c), 123, 0});
        });
    }
    // Rung out: every voice gone once half a second past the last event has
    // been rendered (a released note falls silent within a third of one).
    const std::uint64_t last = stamp() + 24000;
    const auto until = std::chrono::steady_clock::now() + 20s;  // a bound for slow builds, not a speed
    while (std::chrono::steady_clock::now() < until &&
           (player->stats()->rendered.load() < last || player->stats()->voices.load() != 0))
      std::this_thread::sleep_for(10ms);
    EXPECT_GE(player->stats()->rendered.load(), last);
    EXPECT_EQ(player->stats()->voices.load(), 0u);
    player = std::unexpected(std::string());  // its threads end: the log is the test's again

    // Every event heard, each channel's in the order it was sent, and no key
    // of any channel left down after its all notes off.
    std::size_t total = 0;
    for (const std::size_t n : sent) total += n;
    ASSERT_EQ(log->heard.size(), total);
    std::array<std::bitset<128>, 16> down{};
    std::array<std::size_t, 16> seen{};
    for (const auto& h : log->heard) {
      const std::uint8_t c = h.channel & 0x0F;
      ++seen[c];
      if (h.word.is_press()) down[c].set(h.word.note());
      if (h.word.is_release()) down[c].reset(h.word.note());
    }
    for (std::uint8_t c = 0; c < 16; ++c) {
      EXPECT_EQ(seen[c], sent[c]) << +c;
      EXPECT_TRUE(down[c].none()) << "channel " << +c;
    }
  }
}
