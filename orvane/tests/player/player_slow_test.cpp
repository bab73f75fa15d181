// The live player singing with the voices engine in a layer mix, in real
// time on the silent output. A phrase stamped with its frames ahead of time
// gives the very take that the renderer alone, driven by hand, gives of the
// same phrase: the threads, the ring and the clock add nothing and lose
// nothing. Then a swap rings the old choir out and all sound off silences
// the new one.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "frame/params.hpp"
#include "mix/layers.hpp"
#include "player/player.hpp"
#include "renderer_rig.hpp"
#include "voices/engine/voices_engine.hpp"

namespace {

using namespace orvane::player;
using namespace std::chrono_literals;
using orvane_core::EventKind;

constexpr double kRate = 48000.0;

std::unique_ptr<orvane_core::mix::LayerMix> singer() {
  orvane_core::Params p;
  EXPECT_TRUE(p.set("voice_type", 2));
  EXPECT_TRUE(p.set("voice_language", 1));
  EXPECT_TRUE(p.set("reverb_amount", 0.2));
  auto mix = std::make_unique<orvane_core::mix::LayerMix>(kRate);
  mix->set(0, std::make_unique<orvane_core::voices::VoicesEngine>(p, kRate, orvane_core::QualityLevel::Regular, 3), {});
  return mix;
}

// Four notes from one second on, each half a second, the sustain pedal down
// over the third: (frame, channel, word).
std::vector<TimedEvent> phrase() {
  std::vector<TimedEvent> out;
  const std::uint8_t notes[] = {55, 57, 59, 62};
  for (std::uint64_t i = 0; i < 4; ++i) {
    const std::uint64_t at = 48'010 + i * 24'000;
    out.push_back({at, 0, EventKind::note_on(notes[i], static_cast<std::uint8_t>(70 + 10 * i))});
    if (i == 2) out.push_back({at + 100, 0, EventKind::sustain(127)});
    if (i == 2) out.push_back({at + 23'000, 0, EventKind::sustain(0)});
    out.push_back({at + 22'000, 0, EventKind::note_off(notes[i])});
  }
  return out;
}

struct Take {
  std::vector<float> samples;  // the pre-roll and the blocks, interleaved
  std::vector<Event> events;
  bool ended = false;
};

void add(Take& t, Rec& r) {
  if (auto* s = std::get_if<Start>(&r)) t.samples.insert(t.samples.end(), s->preroll.begin(), s->preroll.end());
  if (auto* a = std::get_if<Audio>(&r)) t.samples.insert(t.samples.end(), a->samples.begin(), a->samples.end());
  if (auto* e = std::get_if<Event>(&r)) t.events.push_back(*e);
  if (std::holds_alternative<End>(r)) t.ended = true;
}

TEST(SilentPlayerSings, TheTakeIsWhatTheRendererAloneRenders) {
  auto started = Player::start(singer(), 0.02, OutputMode::Silent, 0);
  ASSERT_TRUE(started) << started.error();
  Player& player = *started;
  ASSERT_TRUE(player.small());
  player.commands().send(capture_start(std::nullopt));
  for (const auto& e : phrase()) player.events().send(e);
  std::uint64_t most_voices = 0;
  while (player.clock()->now() < 48'010 + 4 * 24'000 + 48'000) {
    most_voices = std::max(most_voices, player.stats()->voices.load());
    std::this_thread::sleep_for(5ms);
  }
  player.commands().send(capture_stop());
  player.commands().send(capture_stop());
  Take live;
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (!live.ended && std::chrono::steady_clock::now() < give_up) {
    if (auto r = player.records().try_recv())
      add(live, *r);
    else
      std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(player.stats()->late.load(), 0u);
  started = std::unexpected(std::string());
  ASSERT_TRUE(live.ended);
  EXPECT_GE(most_voices, 1u);

  // The same phrase through a renderer driven by hand.
  orvane::test::RendererRig rig(singer());
  rig.commands.send(capture_start(std::nullopt));
  for (const auto& e : phrase()) rig.send(e.word, e.time, e.channel);
  Take alone;
  while (alone.samples.size() < live.samples.size()) {
    rig.block();
    for (auto& r : rig.drain()) add(alone, r);
  }

  ASSERT_EQ(live.events.size(), alone.events.size());
  for (std::size_t i = 0; i < live.events.size(); ++i) {
    EXPECT_EQ(live.events[i].time, alone.events[i].time) << i;
    EXPECT_EQ(live.events[i].word, alone.events[i].word) << i;
  }
  // The take starts at the player's frame 0: the first note's block is a
  // second in.
  EXPECT_EQ(live.events.front().time, 48'010u);
  std::size_t differing = 0;
  double sung = 0.0, before = 0.0;
  for (std::size_t i = 0; i < live.samples.size(); ++i) {
    differing += live.samples[i] != alone.samples[i];
    (i < 2 * 48'000 ? before : sung) += static_cast<double>(live.samples[i]) * live.samples[i];
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(before, 0.0);
  EXPECT_GT(std::sqrt(sung / static_cast<double>(live.samples.size())), 1e-3);
}

TEST(SilentPlayerSings, ASwapRingsOutAndAllSoundOffSilences) {
  auto started = Player::start(singer(), 0.02, OutputMode::Silent, 0);
  ASSERT_TRUE(started) << started.error();
  Player& player = *started;
  const auto wait_for = [&](auto&& done, std::chrono::milliseconds most) {
    const auto give_up = std::chrono::steady_clock::now() + most;
    while (!done() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
    return done();
  };
  const auto now = [&] { return player.clock()->now() + player.delay(); };
  player.events().send({now(), 0, EventKind::note_on(57, 100)});
  EXPECT_TRUE(wait_for([&] { return player.stats()->voices.load() >= 1; }, 2000ms));

  // The old choir is released by nobody: it rings on beside the new one.
  player.commands().send(SetEngine{singer()});
  player.events().send({now(), 0, EventKind::note_on(60, 100)});
  EXPECT_TRUE(
      wait_for([&] { return player.stats()->ringing.load() == 1 && player.stats()->voices.load() >= 2; }, 2000ms));

  // All sound off ends both, and the old one, idle, is dropped.
  player.panic();
  EXPECT_TRUE(
      wait_for([&] { return player.stats()->voices.load() == 0 && player.stats()->ringing.load() == 0; }, 4000ms));
  EXPECT_TRUE(player.keys()->at(player.clock()->now() + 10'000).held.none());
}

}  // namespace
