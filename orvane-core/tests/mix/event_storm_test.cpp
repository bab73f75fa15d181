// Storms of events of every kind, with any payload at all (the words a
// network sender could forge), through the layer mix with singing layers: no
// event may make a sample of the output non-finite, and no velocity byte
// plays louder than 127.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "base/rng.hpp"
#include "frame/engine.hpp"
#include "frame/params.hpp"
#include "mix/layers.hpp"
#include "mix/offline.hpp"
#include "piano/engine/synth_engine.hpp"
#include "voices/engine/voices_engine.hpp"

#include "chorale.hpp"

namespace oc = orvane_core;

namespace {

constexpr double kRate = 48000.0;

// A word of any kind: random bytes, with the kinds that carry meaning drawn
// more often, and channel levels of any f32 bit pattern (not-a-number,
// infinities, 1e30) among them.
oc::EventKind storm_word(oc::SplitMix64& rng) {
  const std::uint64_t raw = rng.next();
  const double u = rng.uniform();
  if (u < 0.15) {
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              1e30f,
                              -1e30f,
                              3.4e38f,
                              -0.0f};
    return oc::EventKind::channel_level(specials[raw % 7]);
  }
  if (u < 0.25) return oc::EventKind((raw & ~std::uint64_t{0xFF}) | 7);         // any bits as a level
  if (u < 0.7) return oc::EventKind((raw & ~std::uint64_t{0xFF}) | (raw % 7));  // kinds 0..6, any payload
  return oc::EventKind(raw);                                                    // any kind at all
}

bool all_finite(const std::vector<double>& v) {
  for (const double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

}  // namespace

TEST(EventStorm, NoEventOfAnyKindMakesTheMixNonFinite) {
  for (const bool choir : {false, true}) {
    oc::SplitMix64 rng(choir ? 77 : 78);
    oc::mix::LayerMix mix(kRate);
    mix.set(0,
            std::make_unique<oc::voices::VoicesEngine>(oc::test_data::chorale_voices(choir, true), kRate,
                                                       oc::QualityLevel::Regular, 5),
            oc::mix::Routing{});
    mix.set(1,
            std::make_unique<oc::voices::VoicesEngine>(oc::test_data::chorale_voices(false, false), kRate,
                                                       oc::QualityLevel::Draft, 6),
            oc::mix::Routing{-3.0f, 20.0f, 0x00F0, 1});
    std::vector<oc::midi::Event> events;
    for (int i = 0; i < 1500; ++i) {
      const double t = 8.0 * rng.uniform();
      events.push_back({t, static_cast<std::uint8_t>(rng.next() % 16), storm_word(rng)});
    }
    std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    // Every key let go at the end, so the render can end.
    for (std::uint8_t c = 0; c < 16; ++c)
      for (std::uint8_t n = 21; n <= 108; ++n) events.push_back({8.5, c, oc::EventKind::note_off(n)});
    const auto out = oc::mix::render_offline_watched(mix, events, kRate, 1.0, nullptr, [](double) { return true; });
    ASSERT_GT(out.left.size(), static_cast<std::size_t>(8 * kRate));
    EXPECT_TRUE(all_finite(out.left)) << "choir " << choir;
    EXPECT_TRUE(all_finite(out.right)) << "choir " << choir;
  }
}

// A note on's velocity byte above 127 (a forged word) plays as 127 in both
// engines: the same samples, to the bit.
TEST(EventStorm, VelocitiesAbove127PlayAs127) {
  struct Case {
    const char* what;
    std::function<std::unique_ptr<oc::Engine>()> make;
  };
  const Case cases[] = {
      {"voices",
       []() -> std::unique_ptr<oc::Engine> {
         return std::make_unique<oc::voices::VoicesEngine>(oc::test_data::chorale_voices(false, false), kRate,
                                                           oc::QualityLevel::Draft, 6);
       }},
      {"piano",
       []() -> std::unique_ptr<oc::Engine> {
         return std::make_unique<oc::piano::engine::SynthEngine>(oc::Params{}, kRate, oc::QualityLevel::Draft, 7);
       }},
  };
  for (const Case& c : cases) {
    const auto render = [&](std::uint8_t velocity) {
      auto e = c.make();
      const std::vector<oc::midi::Event> events{{0.0, 0, oc::EventKind::note_on(60, velocity)},
                                                {0.5, 0, oc::EventKind::note_off(60)}};
      return oc::mix::render_offline_timed(*e, events, kRate, 1.0, nullptr).left;
    };
    const auto loudest = render(127);
    for (const std::uint8_t forged : {std::uint8_t{128}, std::uint8_t{200}, std::uint8_t{255}})
      EXPECT_EQ(render(forged), loudest) << c.what << " " << +forged;
    EXPECT_NE(render(100), loudest) << c.what;  // the velocity does reach the sound
  }
}
